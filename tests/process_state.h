// What a process of a test is doing, read from /proc: for waiting until a
// program has handled what it was sent, instead of sleeping a while.
//
// Principles of operation. A process that has handled everything sleeps in
// its poll with no time limit; its voluntary context switches count how
// often it went to sleep. A count taken while it idles, before a test sends
// something, then a later count above it with the process asleep in its
// poll again, proves the process woke for what was sent and handled it (a
// write to a pseudo-terminal reaches the other side a moment later, from a
// kernel worker: a process asleep just after the write proves nothing).
// Terminate ends a child the test started.
#pragma once
#include <signal.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace process_state {

// Ends a child with SIGTERM and reaps it; its wait status, or -1 when pid
// names none (0 or below). pid becomes -1.
inline int Terminate(pid_t& pid) {
  if (pid <= 0) return -1;
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  pid = -1;
  return status;
}

// How often the process has gone to sleep of its own accord; -1 when it is gone.
inline long Sleeps(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  const std::string key = "voluntary_ctxt_switches:";
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + key.size());
  }
  return -1;
}

// The system call the process is blocked in; -1 while it runs or is gone.
inline long BlockedIn(pid_t pid) {
  std::ifstream call("/proc/" + std::to_string(pid) + "/syscall");
  long number = -1;
  return (call >> number) ? number : -1;
}

// Whether the process sleeps in ppoll with no time limit: it has nothing
// to do until something comes.
inline bool IdleInPoll(pid_t pid) {
  std::ifstream call("/proc/" + std::to_string(pid) + "/syscall");
  long number = -1;
  std::string fds, count, timeout;
  return (call >> number >> fds >> count >> timeout) && number == SYS_ppoll && timeout == "0x0";
}

// Waits up to timeoutMs until the process idles in its poll twice in a row
// 20 ms apart without having woken between: its Sleeps count then (the
// mark for SettledSince), or -1 when it never came to rest.
inline long WaitIdle(pid_t pid, int timeoutMs = 5000) {
  if (pid <= 0) return -1;
  for (int waited = 0; waited < timeoutMs; waited += 20) {
    long sleeps = Sleeps(pid);
    bool idle = IdleInPoll(pid);
    usleep(20000);
    if (idle && IdleInPoll(pid) && Sleeps(pid) == sleeps) return sleeps;
  }
  return -1;
}

// Waits up to timeoutMs until the process has slept since `since` (taken
// by WaitIdle before the test sent something) and sleeps in its poll again:
// it woke for what was sent and handled it. False when it did not.
inline bool SettledSince(pid_t pid, long since, int timeoutMs = 5000) {
  if (pid <= 0 || since < 0) return false;
  for (int waited = 0; waited < timeoutMs; ++waited) {
    if (Sleeps(pid) > since && BlockedIn(pid) == SYS_ppoll) return true;
    usleep(1000);
  }
  return false;
}

}  // namespace process_state
