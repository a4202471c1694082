/*
 * Checks AskForPromptWakeups on the running kernel. The first test holds on any kernel: the timer
 * slack must read back as 1, and the answer must match the slice read back. The second test forks
 * a child and reads its exit status.
 */
#include "pc/prompt_wakeups.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace pc {
namespace {

TEST(PromptWakeups, TimersLoseTheirSlackAndTheAnswerSaysWhetherTheSliceIsShort) {
  bool shortSlice = AskForPromptWakeups();
  EXPECT_EQ(prctl(PR_GET_TIMERSLACK, 0UL, 0UL, 0UL, 0UL), 1);
  EXPECT_EQ(shortSlice, SchedulerSliceNs() == kPromptSliceNs);
}

TEST(PromptWakeups, AChildStartsWithTheDefaultSlice) {
  if (!AskForPromptWakeups()) GTEST_SKIP() << "this kernel keeps no slice of a process's own";
  pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child exits with 1 when it kept the short slice, so the parent's check on status 0 fails.
  if (child == 0) _exit(SchedulerSliceNs() == kPromptSliceNs ? 1 : 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the child kept the short slice";
}

}  // namespace
}  // namespace pc
