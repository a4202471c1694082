// Fuzz target: kestrel serving its line, with the input as everything the
// caller types (noise, editing keys, long lines, the launch command).
//
// Each run gives kestrel a fresh line (one end of a socket pair, wired as
// PLOVER_COM1=fd:N, as kestrel lends it to its child) and runs kestrel in a
// thread of its own: the target writes the input, waits until kestrel has
// read all of it and its echo has stopped, then ends it with SIGTERM as a
// user would. kestrel's program is one that cannot be started, so a
// recognised launch command shows as "Unable to start PLOVER" on the line.
//
// Properties checked: no crash or sanitizer report; kestrel reads the whole
// input and ends promptly on SIGTERM; a launch is only ever made from a
// line whose bytes hold "PLOVER HOST" (any case) in order, since editing
// only takes characters away; what kestrel writes on its own terminal is
// printable text only, whatever came on the line.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "kestrel/kestrel.h"

namespace {

// kestrel's answer to a launch it could not make, on a line of its own: a
// caller who types the same words has them echoed after the prompt.
constexpr std::string_view kLaunchFailed = "\r\nUnable to start PLOVER\r\n";
constexpr std::string_view kLaunchWord = "PLOVERHOST";
constexpr int kQuietMs = 2;
constexpr int kMostWaitMs = 5000;

int terminalCapture = -1;  // kestrel's standard output during a run

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "kestrel_line_fuzz: %s\n", what.c_str());
  std::abort();
}

uint64_t NowMs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
}

void* RunKestrel(void*) {
  kestrel::Options options;
  options.port = 1;
  options.program = "/nonexistent/plover-for-kestrel-fuzzing";
  kestrel::Run(options);
  return nullptr;
}

// Reads what kestrel sent back while the line has something; true when it
// read anything.
bool TakeEcho(int fd, std::string& echo, int waitMs) {
  pollfd p = {fd, POLLIN, 0};
  if (poll(&p, 1, waitMs) <= 0) return false;
  char buffer[4096];
  ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
  if (n <= 0) return false;
  echo.append(buffer, static_cast<size_t>(n));
  return true;
}

int Unread(int fd) {
  int count = 0;
  ioctl(fd, FIONREAD, &count);
  return count;
}

// The lines the caller finished with a carriage return whose bytes hold the
// launch command's letters in order (ignoring case): the most launches the
// input can have made.
int PossibleLaunches(std::string_view typed) {
  int possible = 0;
  size_t matched = 0;
  for (char c : typed) {
    if (c == '\r') {
      if (matched == kLaunchWord.size()) ++possible;
      matched = 0;
      continue;
    }
    char upper = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    if (matched < kLaunchWord.size() && upper == kLaunchWord[matched]) ++matched;
  }
  return possible;
}

int Count(std::string_view text, std::string_view what) {
  int count = 0;
  for (size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) {
    ++count;
  }
  return count;
}

std::string TakeTerminalOutput() {
  std::fflush(stdout);
  std::string text;
  off_t size = lseek(terminalCapture, 0, SEEK_END);
  if (size > 0) {
    text.resize(static_cast<size_t>(size));
    if (pread(terminalCapture, text.data(), text.size(), 0) != size) text.clear();
  }
  if (ftruncate(terminalCapture, 0) != 0) Fail("cannot empty the terminal capture");
  lseek(terminalCapture, 0, SEEK_SET);
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // kestrel takes these as requests through its signalfd; blocked here,
  // every thread has them blocked, so the SIGTERM aimed at kestrel's thread
  // waits for it and never ends the fuzzer.
  sigset_t handled;
  sigemptyset(&handled);
  for (int s : {SIGTERM, SIGINT, SIGHUP, SIGCHLD}) sigaddset(&handled, s);
  pthread_sigmask(SIG_BLOCK, &handled, nullptr);
  signal(SIGPIPE, SIG_IGN);
  terminalCapture = memfd_create("kestrel-terminal", MFD_CLOEXEC);
  if (terminalCapture < 0 || dup2(terminalCapture, STDOUT_FILENO) < 0) {
    Fail("cannot capture standard output");
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) Fail("socketpair failed");
  int caller = pair[0];
  int line = pair[1];
  setenv("PLOVER_COM1", ("fd:" + std::to_string(line)).c_str(), 1);
  std::string_view typed(reinterpret_cast<const char*>(data), size);
  if (send(caller, data, size, MSG_DONTWAIT) != static_cast<ssize_t>(size)) {
    Fail("the line did not take the input");
  }

  pthread_t thread;
  if (pthread_create(&thread, nullptr, RunKestrel, nullptr) != 0) Fail("no thread");
  std::string echo;
  uint64_t giveUpMs = NowMs() + kMostWaitMs;
  for (;;) {
    bool more = TakeEcho(caller, echo, kQuietMs);
    if (!more && Unread(line) == 0) break;
    if (NowMs() > giveUpMs) Fail("kestrel stopped reading its line");
  }
  pthread_kill(thread, SIGTERM);
  timespec deadline;
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += kMostWaitMs / 1000;
  if (pthread_timedjoin_np(thread, nullptr, &deadline) != 0) Fail("kestrel did not end on SIGTERM");
  while (TakeEcho(caller, echo, 0)) {
  }
  close(caller);

  int launches = Count(echo, kLaunchFailed);
  if (launches > PossibleLaunches(typed)) Fail("a launch from a line without the launch command");
  for (char c : TakeTerminalOutput()) {
    auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 || byte >= 0x7F) && byte != '\n') {
      Fail("a byte from the line reached kestrel's terminal unescaped");
    }
  }
  return 0;
}
