// The rig itself: whatever a test leaves running is ended, and a program
// that will not end fails its test.
#include "tests/harness.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

using e2e::Rig;

// A window whose program and its child ignore the hang-up and SIGTERM.
constexpr const char* kStubborn = "trap '' HUP TERM; sleep 100000 & wait";

bool AllGone(const std::vector<pid_t>& pids) {
  for (pid_t pid : pids)
    if (kill(pid, 0) == 0) return false;
  return true;
}

TEST(RigEnds, AProgramThatWillNotEndIsKilledAndFailsItsTest) {
  std::vector<pid_t> pids;
  EXPECT_NONFATAL_FAILURE(
      {
        Rig rig;
        rig.endBoundMs = 500;
        rig.StartWindow("stubborn", rig.scratch, kStubborn);
        e2e::WaitUntil([&] { return rig.Processes().size() >= 5; }, 10000);
        pids = rig.Processes();
      },
      "still running 500 ms after the test let it go");
  EXPECT_GE(pids.size(), 5u);  // cable, tmux, idle window, the shell and its sleep
  EXPECT_TRUE(e2e::WaitUntil([&] { return AllGone(pids); }, 5000));
}

TEST(RigEnds, WhatATestBinaryThatDiedLeftIsEndedAndItsScratchFolderRemoved) {
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  std::fflush(nullptr);
  pid_t child = fork();
  ASSERT_GE(child, 0) << "fork failed";
  if (child == 0) {
    // A test binary that dies in the middle of its test, its Rig never destroyed.
    auto* rig = new Rig;
    rig->StartHost();
    rig->WaitFor("host", "COM1");
    std::string said = rig->scratch + "\n";
    for (pid_t pid : rig->Processes()) said += std::to_string(pid) + "\n";
    if (write(report[1], said.data(), said.size()) < 0) _exit(1);
    raise(SIGKILL);
  }
  close(report[1]);
  std::string said;
  char chunk[256];
  for (ssize_t n; (n = read(report[0], chunk, sizeof chunk)) > 0;)
    said.append(chunk, static_cast<size_t>(n));
  close(report[0]);
  waitpid(child, nullptr, 0);
  std::vector<std::string> lines;
  for (size_t start = 0, end; (end = said.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(said.substr(start, end - start));
  ASSERT_GE(lines.size(), 4u) << said;  // the folder, the cable, tmux, kestrel's window
  std::vector<pid_t> pids;
  for (size_t i = 1; i < lines.size(); ++i) pids.push_back(std::stoi(lines[i]));
  EXPECT_TRUE(e2e::WaitUntil([&] { return AllGone(pids); }, 10000));
  EXPECT_TRUE(e2e::WaitUntil([&] { return !e2e::FileExists(lines[0]); }, 10000)) << lines[0];
}

}  // namespace
