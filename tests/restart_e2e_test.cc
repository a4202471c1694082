// A host that serves caller after caller: one kestrel, REMOTE sessions one
// after another on the same cable.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "tests/harness.h"

namespace {

using e2e::Rig;

constexpr const char* kTitle = e2e::kTransferWindowTitle;
constexpr int kSessions = 4;
constexpr useconds_t kRestartDelayUs = 300'000;

// The HOST closes its port and pauses 3 s before it hands the line back;
// the next REMOTE's launch command comes during that pause and must wait in
// the line for kestrel, not be swallowed by the closed port (the virtual PC
// leaves a closed port's line alone: ReceivePath tests), nor go with the
// line the cable drops when the last REMOTE left (nullmodem's
// ANewCallersFirstBytesReachTheNextOpenerWhileTheOtherCarrierIsDropping);
// kestrel serves the fresh line only once the HOST that gave the port back
// has ended, so the command launches the next HOST.
TEST(Restart, FourRemoteSessionsInARowEachStartedRightAfterTheLastQuitAllReachTheWindow) {
  auto rig = std::make_unique<Rig>();
  rig->StartHost();
  ASSERT_TRUE(rig->WaitFor("host", "COM1")) << rig->Screen("host");
  for (int session = 1; session <= kSessions; ++session) {
    SCOPED_TRACE("session " + std::to_string(session));
    std::string window = "remote" + std::to_string(session);
    rig->StartWindow(window, rig->remoteDir,
                     "env PLOVER_COM1='" + rig->linkB + "' '" + e2e::BinPath("plover") + "'");
    ASSERT_TRUE(rig->WaitFor(window, kTitle, 30000)) << rig->Screen(window) << rig->Screen("host");
    ASSERT_TRUE(rig->WaitFor("host", kTitle, 30000)) << rig->Screen("host");
    rig->Keys(window, {"Escape"});
    ASSERT_TRUE(rig->WaitFor(window, "Do you wish to Quit (Y/N/Q)", 10000)) << rig->Screen(window);
    rig->Type(window, "q");
    ASSERT_TRUE(rig->WaitDead(window, 20000)) << rig->Screen(window);
    EXPECT_EQ(rig->DeadStatus(window), 0);
    usleep(kRestartDelayUs);  // the user's pause before the next start, not a wait
  }
  // The last HOST hands the line back as well, after a quit, not a lost
  // carrier: the cable drops it only once the quit has been taken.
  EXPECT_TRUE(rig->WaitGone("host", kTitle, 20000)) << rig->Screen("host");
  EXPECT_TRUE(rig->WaitFor("host", "plover ended (exit code 0)", 10000)) << rig->Screen("host");
}

}  // namespace
