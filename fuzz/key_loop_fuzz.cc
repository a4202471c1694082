// Fuzz target: plover as a whole program from its start, with the far end
// of the line and this end's keyboard played by the input: the start-up
// exchange, the line decoder and the key loop, the form, the quit dialog
// and whatever transfer the two ends start (its paths come from the form,
// so the far end names the files).
//
// The first input byte picks the role (REMOTE, HOST, or a word that is
// neither: straight into the window); the rest is a PeerScript. The HOST
// takes its port from a KESTREL whose answers wait on the channel already.
//
// Properties checked: no crash or sanitizer report; no file created,
// changed or removed outside the scratch drives; once the far end has gone
// quiet the cable is pulled, and the program ends within the carrier's
// grace and its own shortest pauses.
#include <dirent.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <stdexcept>
#include <string>

#include "control/startup.h"
#include "fuzz/fresh_program.h"
#include "fuzz/peer_script.h"
#include "fuzz/scratch_drives.h"
#include "pc/kestrel_service.h"
#include "pc/process.h"
#include "pc/testing.h"

namespace {

constexpr int kPort = 1;
// The far end quiet this long: the caller has gone, the cable is pulled.
constexpr uint64_t kQuietBeforeCableMs = 5'000;
// Carrier grace (1 s), a failure message's pause (3 s) and slack.
constexpr uint64_t kEndAfterCableMs = 10'000;

constexpr const char* kRoles[] = {"REMOTE", "HOST", "WINDOW"};

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "key_loop_fuzz: %s (virtual time %llu ms)\n", what.c_str(),
               static_cast<unsigned long long>(pc::test::NowMs()));
  std::abort();
}

std::set<int> OpenDescriptors() {
  std::set<int> fds;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (dirent* entry = readdir(dir)) {
      if (entry->d_name[0] != '.') fds.insert(atoi(entry->d_name));
    }
    closedir(dir);
  }
  return fds;
}

// A process that ends closes its descriptors; a run that ends by an
// exception in mid-operation cannot, so the target does it.
void CloseDescriptorsOpenedSince(const std::set<int>& before) {
  for (int fd : OpenDescriptors()) {
    if (before.count(fd) == 0) close(fd);
  }
}

// A KESTREL that has answered already: the port (COM1) for the take and
// "installed" for the return wait on the channel. Returns kestrel's end.
int PrepareKestrelChannel() {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) Fail("socketpair failed");
  const uint8_t answers[] = {static_cast<uint8_t>(kPort), 0x80};
  if (write(pair[0], answers, sizeof answers) != sizeof answers) Fail("channel write failed");
  setenv(pc::kKestrelFdVariable, std::to_string(pair[1]).c_str(), 1);
  return pair[0];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  fuzz::SetUpScratchDrives();
  std::set<int> descriptors = OpenDescriptors();
  fuzz::EnterDriveC();
  fuzz::StartFreshPlover();

  const char* role = kRoles[data[0] % 3];
  static char program[] = "plover";
  char roleWord[16];
  std::snprintf(roleWord, sizeof roleWord, "%s", role);
  char* argv[] = {program, roleWord, nullptr};
  pc::SetCommandLine(2, argv);
  unsetenv(pc::kKestrelFdVariable);
  if (data[0] % 3 == 1) PrepareKestrelChannel();

  fuzz::PeerScript script(data + 1, size - 1);
  uint64_t cablePulledMs = 0;
  script.onClockAdvance = [&script, &cablePulledMs](uint64_t nowMs) -> uint64_t {
    if (!script.CablePulled()) {
      uint64_t quietMs = script.QuietForMs();
      if (quietMs < kQuietBeforeCableMs) return nowMs + (kQuietBeforeCableMs - quietMs);
      script.PullCable();
      cablePulledMs = nowMs;
    }
    if (nowMs > cablePulledMs + kEndAfterCableMs) Fail("still running after the cable was pulled");
    return cablePulledMs + kEndAfterCableMs + 1;
  };
  script.Attach(kPort);

  try {
    control::RunPlover();
  } catch (const pc::test::ProcessEnded&) {
    // Every way out of plover ends the process.
  } catch (const std::logic_error&) {
    // The program waits for a key at this end that the script never
    // presses (the headless keyboard cannot block).
  }

  std::string disturbed = fuzz::OutsideDisturbed();
  if (!disturbed.empty()) Fail(disturbed);
  unsetenv(pc::kKestrelFdVariable);
  // The machine lets go of what it holds (the drives, the lines) before the
  // rest is closed: closed behind its back, its descriptor numbers would be
  // closed again by the next run's reset, by then perhaps that run's way
  // back out of drive C:.
  pc::test::Reset();
  CloseDescriptorsOpenedSince(descriptors);
  fuzz::ClearDrives();
  fuzz::LeaveDriveC();
  return 0;
}
