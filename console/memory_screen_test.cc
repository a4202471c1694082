// The screen kept in memory for a run without a window.
#include <gtest/gtest.h>

#include <string>

#include "console/console.h"
#include "pc/testing.h"

namespace console {
namespace {

class MemoryScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    pc::test::Reset();
    test::UseHeadless();
    KeepScreenInMemory();
  }
  void TearDown() override { test::UseHeadless(); }
};

// Text written before the first ClearScreen goes to standard error, with LineBreak as a newline,
// and nothing reaches standard output. Text written after the clear shows only in the screen's row
// 1.
TEST_F(MemoryScreen, LinesBeforeTheFirstClearGoToStandardErrorNotOutput) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  WriteText("Unable to load HOST PLOVER");
  LineBreak();
  ClearScreen();
  WriteText("in the window only");
  LineBreak();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unable to load HOST PLOVER\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(ScreenRow(1).substr(0, 18), "in the window only");
}

// A global, so the lambda needs no capture. The test resets it first, because a repeated run would
// otherwise start from an old count.
int watcherCalls = 0;

TEST_F(MemoryScreen, AnEmptyKeyboardAsksTheWatcherWhoseKeysAreReadLikeTypedOnes) {
  watcherCalls = 0;
  SetKeyboardWatcher([] {
    // The string is built with an explicit length of 2 because its first character is NUL, which
    // would end a plain C string.
    if (++watcherCalls == 2) QueueKeys(std::string("\0\x1F", 2));
  });
  // The queue is empty, so the watcher is asked once. Its first call queues nothing, so no key is
  // waiting; the second call queues the two codes.
  EXPECT_FALSE(KeyWaiting());
  EXPECT_EQ(watcherCalls, 1);
  ASSERT_TRUE(KeyWaiting());
  EXPECT_EQ(KeysQueued(), 2);
  EXPECT_EQ(ReadKey(), 0x00);
  // A key is waiting: the watcher is not asked.
  EXPECT_TRUE(KeyWaiting());
  EXPECT_EQ(watcherCalls, 2);
  EXPECT_EQ(ReadKey(), 0x1F);
  EXPECT_EQ(KeysQueued(), 0);
}

}  // namespace
}  // namespace console
