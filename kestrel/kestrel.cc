#include "kestrel/kestrel.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dos/drive.h"
#include "kestrel/console.h"
#include "pc/kestrel_service.h"
#include "pc/line.h"
#include "pc/process.h"

extern char** environ;

namespace kestrel {

namespace {

constexpr uint8_t kUnknownRequest = 0xFF;
constexpr int kReopenEveryMs = 2000;
// Bytes served from the line per wake-up: a caller that floods the line
// cannot keep kestrel from its signals.
constexpr int kBytesPerWake = 512;
// A child asked to end runs its exit procedure, which at the HOST end waits
// three seconds before it gives the port back.
constexpr int kChildEndGraceMs = 8000;
// A HOST that died holding the call: the line stays down this long (DTR
// low, or the pty closed, so the caller's carrier drops), as a modem hangs
// up, before the next caller is served.
constexpr int kHangUpMs = 1500;
// The one line a caller gets who rings while the line is taken.
constexpr const char* kBusyLine = "busy: another caller is connected\r\n";
// Puts a terminal a dead full-screen program left behind back into shape:
// colours and attributes reset, the cursor shown, the keypad's normal
// mode, the normal screen again.
constexpr const char* kTerminalReset = "\x1b[0m\x1b[?25h\x1b[?1l\x1b>\x1b[?1049l";

uint64_t NowMs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
}

struct Kestrel {
  int port = 1;
  std::string wiring;
  std::string program;
  pc::Line line;
  bool lineOpen = false;
  uint64_t reopenAtMs = 0;
  LineEditor editor;
  pid_t child = -1;
  int channel = -1;   // kestrel's end of the child's channel
  bool lent = false;  // the child has taken the port
  bool stopping = false;
  uint64_t killAtMs = 0;
  sigset_t originalMask;
  // kestrel's terminal as it was at start, put back after a HOST that died
  // in the middle of its screen.
  termios terminalMode;
  bool terminalSaved = false;
  bool stdoutIsTerminal = false;
  // listen: a caller waits on the socket while the last one's connection
  // has hung up; answered once the line is served again.
  bool callerQueued = false;
  // Lines for the terminal, held back while a child has the screen.
  std::vector<std::string> heldMessages;
  // What the line was opened through, and whether it was a pty whose
  // other side has closed since (pc::LeadsToClosedPty).
  pc::PtyOrigin origin;
  bool ptyClosed = false;
  bool closedPtySaid = false;
};

// A line of kestrel's own, from column 1 wherever the cursor was left.
void PrintLine(const Kestrel& k, const char* text) {
  std::printf("%skestrel: %s\n", k.stdoutIsTerminal ? "\r" : "", text);
  std::fflush(stdout);
}

void Say(Kestrel& k, const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (k.child > 0) {
    k.heldMessages.push_back(text);
    return;
  }
  PrintLine(k, text);
}

void ShowHeldMessages(Kestrel& k) {
  for (const std::string& text : k.heldMessages) PrintLine(k, text.c_str());
  k.heldMessages.clear();
}

// What the line takes at once goes; the rest is dropped: a caller that
// does not read must not block kestrel.
void Send(Kestrel& k, std::string_view text) {
  if (!k.lineOpen || text.empty()) return;
  pc::LineWriteSome(k.line, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

void Prompt(Kestrel& k) {
  Clear(k.editor);
  Send(k, std::string("\r\n") + kPrompt);
}

bool OpenTheLine(Kestrel& k, bool first) {
  if (k.ptyClosed && pc::LeadsToClosedPty(k.wiring, k.origin)) {
    if (!k.closedPtySaid)
      Say(k, "COM%d: %s names the pty that closed; waiting for a new line there", k.port,
          k.wiring.c_str());
    k.closedPtySaid = true;
    k.reopenAtMs = NowMs() + kReopenEveryMs;
    return false;
  }
  std::string reason;
  if (!pc::OpenLine(k.line, k.wiring, reason)) {
    if (first) {
      reason += pc::WiringAdvice(k.port, reason);
      std::fprintf(stderr, "kestrel: cannot open COM%d (%s): %s\n", k.port, k.wiring.c_str(),
                   reason.c_str());
    }
    k.reopenAtMs = NowMs() + kReopenEveryMs;
    return false;
  }
  k.lineOpen = true;
  k.origin = pc::OriginOf(k.line);
  k.ptyClosed = false;
  k.closedPtySaid = false;
  k.line.keepsListening = true;
  k.callerQueued = false;
  // DTR up again after a hang-up (where the device has modem lines).
  pc::LineSetModemControl(k.line, true, true);
  Say(k, "waiting on COM%d (%s)", k.port, k.wiring.c_str());
  Prompt(k);
  return true;
}

// The caller has gone. The line is opened again at once (a cable that
// raised a fresh line, a listen for the next call), then every two seconds;
// a pty, whose number the kernel hands on once it has closed, only through
// a link made anew (OpenTheLine).
void HangUp(Kestrel& k) {
  k.callerQueued = false;
  if (k.line.kind == pc::Line::Kind::kListen) {
    // The listening socket stays: the next caller is answered on it.
    pc::LineEndCall(k.line);
    Say(k, "COM%d hung up; waiting for the next call", k.port);
    return;
  }
  pc::CloseLine(k.line);
  k.line = pc::Line();
  k.lineOpen = false;
  k.ptyClosed = k.origin.pty;  // the other side of a pty hangs up by closing it
  k.reopenAtMs = NowMs();
  Say(k, "COM%d hung up; waiting for the line to come back", k.port);
}

// The HOST ended without handing the call back (killed, crashed, failed):
// its caller would otherwise talk to kestrel's console through a dead
// form. The call is hung up as a modem does: DTR dropped and the line
// closed for kHangUpMs (a pty's closing is its DTR to the cable), or the
// connection closed; then the next caller is served.
void HangUpCall(Kestrel& k) {
  Say(k, "COM%d: hanging up the call", k.port);
  k.callerQueued = false;
  if (k.line.kind == pc::Line::Kind::kListen) {
    pc::LineEndCall(k.line);
    return;
  }
  pc::LineSetModemControl(k.line, false, false);
  pc::CloseLine(k.line);
  k.line = pc::Line();
  k.lineOpen = false;
  k.reopenAtMs = NowMs() + kHangUpMs;
}

// After a HOST that died on the screen: kestrel's terminal mode back, out
// of the full-screen state it left, the cursor at the start of a line.
void RestoreTerminal(Kestrel& k) {
  if (k.terminalSaved) tcsetattr(STDIN_FILENO, TCSANOW, &k.terminalMode);
  if (!k.stdoutIsTerminal) return;
  std::printf("%s\r", kTerminalReset);
  std::fflush(stdout);
}

// listen: a caller rings while the line is taken. Turned away with the
// busy line while the call is on; once that call has hung up, left waiting
// for the line to be served again (no more rings are looked at till then).
void AnswerRing(Kestrel& k) {
  if (pc::LineCallerGone(k.line)) {
    k.callerQueued = true;
    return;
  }
  if (pc::LineTurnAwayCaller(k.line, kBusyLine))
    Say(k, "COM%d: turned away a caller (busy)", k.port);
}

// The environment of the child: kestrel's own, with the channel and the
// port's wiring replaced by the inherited descriptors.
std::vector<std::string> ChildEnvironment(const Kestrel& k, int childChannel) {
  std::string channelVariable = std::string(pc::kKestrelFdVariable) + "=";
  std::string portVariable = "PLOVER_COM" + std::to_string(k.port) + "=";
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry = *e;
    if (entry.rfind(channelVariable, 0) == 0 || entry.rfind(portVariable, 0) == 0) continue;
    env.emplace_back(entry);
  }
  env.push_back(channelVariable + std::to_string(childChannel));
  env.push_back(portVariable + pc::InheritedWiring(k.line));
  return env;
}

// Starts `program HOST` with the line and a channel; false (and said why)
// when it could not be started.
bool Launch(Kestrel& k) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    Say(k, "cannot make the channel: %s", std::strerror(errno));
    return false;
  }
  int report[2];  // the exec's errno, if it fails
  if (pipe2(report, O_CLOEXEC) != 0) {
    Say(k, "cannot start %s: %s", k.program.c_str(), std::strerror(errno));
    close(pair[0]);
    close(pair[1]);
    return false;
  }
  std::vector<std::string> env = ChildEnvironment(k, pair[1]);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string hostWord = "HOST";
  char* argv[] = {k.program.data(), hostWord.data(), nullptr};

  std::fflush(nullptr);
  pid_t pid = fork();
  int forkError = errno;
  if (pid == 0) {
    // The channel's end and the line survive the exec; nothing else does.
    fcntl(pair[1], F_SETFD, 0);
    fcntl(k.line.fd, F_SETFD, 0);
    signal(SIGPIPE, SIG_DFL);
    sigprocmask(SIG_SETMASK, &k.originalMask, nullptr);
    execve(k.program.c_str(), argv, envp.data());
    int error = errno;
    ssize_t ignored = write(report[1], &error, sizeof error);
    (void)ignored;
    _exit(127);
  }
  close(pair[1]);
  close(report[1]);
  int error = 0;
  ssize_t got = pid > 0 ? read(report[0], &error, sizeof error) : -1;
  close(report[0]);
  if (pid < 0 || got > 0) {
    if (pid > 0) waitpid(pid, nullptr, 0);
    Say(k, "cannot start %s: %s", k.program.c_str(), std::strerror(pid < 0 ? forkError : error));
    close(pair[0]);
    return false;
  }
  k.channel = pair[0];
  Say(k, "launched %s HOST (pid %d)", k.program.c_str(), static_cast<int>(pid));
  k.child = pid;
  return true;
}

// The line was finished with a carriage return.
void Judge(Kestrel& k) {
  std::string_view typed(k.editor.chars, static_cast<size_t>(k.editor.length));
  switch (JudgeEditor(k.editor)) {
    case Verdict::kEmpty:
      Prompt(k);
      break;
    case Verdict::kLaunch:
      Clear(k.editor);
      if (k.child > 0) {
        Send(k, "PLOVER is running already\r\n");
        Prompt(k);
      } else if (Launch(k)) {
        k.lent = true;  // until the child gives the port back or ends
      } else {
        Send(k, "Unable to start PLOVER\r\n");
        Prompt(k);
      }
      break;
    case Verdict::kRefused:
      Say(k, "refused \"%s\"", Printable(typed).c_str());
      Send(k, std::string(kRefusal) + "\r\n");
      Prompt(k);
      break;
    case Verdict::kTooLong:
      Say(k, "refused a line longer than %d characters", kMaxLine);
      Send(k, std::string(kTooLong) + "\r\n");
      Prompt(k);
      break;
  }
}

// Serves what waits on the line, a byte at a time, so that bytes after a
// launch command stay on the line for the child; at most kBytesPerWake, then
// back to the wait, where signals are seen.
void ServeLine(Kestrel& k, short revents) {
  // A line that listens for a call is answered by the first read.
  bool waitingForCall = k.line.kind == pc::Line::Kind::kListen && k.line.fd < 0;
  uint8_t byte;
  bool any = false;
  int budget = kBytesPerWake;
  while (!k.lent && k.lineOpen && budget-- > 0 && pc::LineRead(k.line, &byte, 1) == 1) {
    any = true;
    std::string echo;
    bool ended = FeedByte(k.editor, byte, echo);
    Send(k, echo);
    if (ended) Judge(k);
  }
  if (waitingForCall) {
    if (k.line.fd >= 0) {
      Say(k, "COM%d: a call came in", k.port);
      if (!any) Prompt(k);
    }
    return;
  }
  // Woken with nothing to read: the other side has gone.
  bool gone = k.line.hungUp || (revents & (POLLHUP | POLLERR)) ||
              ((revents & POLLIN) && !pc::LineCarrier(k.line));
  if (k.lineOpen && !any && gone) HangUp(k);
}

void AnswerChannel(Kestrel& k) {
  uint8_t request;
  ssize_t got = recv(k.channel, &request, 1, MSG_DONTWAIT);
  if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
    close(k.channel);  // the child closed it; its end is reaped separately
    k.channel = -1;
    return;
  }
  if (got != 1) return;
  uint8_t answer = kUnknownRequest;
  if (request == pc::kKestrelTakePort) {
    answer = static_cast<uint8_t>(k.port);
    k.lent = true;
  } else if (request == pc::kKestrelReturnPort) {
    answer = pc::kKestrelInstalled;
    if (k.lent) {
      k.lent = false;
      Say(k, "port returned");
      Prompt(k);
    }
  }
  send(k.channel, &answer, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
}

void Reap(Kestrel& k) {
  if (k.child <= 0) return;
  int status = 0;
  if (waitpid(k.child, &status, WNOHANG) != k.child) return;
  k.child = -1;
  if (k.channel >= 0) close(k.channel);
  k.channel = -1;
  // Its own ends (0, and 1 for a lost line) leave the terminal and the line
  // in order; anything else may have left both as they were mid-call.
  bool clean = WIFEXITED(status) && (WEXITSTATUS(status) == pc::kExitCodes.quit ||
                                     WEXITSTATUS(status) == pc::kExitCodes.lineLost);
  if (!clean) RestoreTerminal(k);
  ShowHeldMessages(k);
  if (WIFEXITED(status)) {
    Say(k, "plover ended (exit code %d)", WEXITSTATUS(status));
  } else {
    Say(k, "plover ended (signal %d)", WTERMSIG(status));
  }
  bool wasLent = k.lent;
  k.lent = false;
  if (!clean && !k.stopping && k.lineOpen) {
    HangUpCall(k);
  } else if (wasLent) {
    Prompt(k);
  }
}

void BeginStop(Kestrel& k) {
  if (k.stopping) return;
  k.stopping = true;
  if (k.child > 0) {
    kill(k.child, SIGTERM);
    k.killAtMs = NowMs() + kChildEndGraceMs;
  }
}

// Mounts the drives as the HOST it starts will (which inherits kestrel's
// working directory and environment) and says what is shared; false when
// nothing may be shared (said on standard error).
bool ShareDrives(Kestrel& k) {
  std::string error, warning;
  if (!pc::MountDrives(error, warning)) {
    std::fprintf(stderr, "kestrel: %s\n", error.c_str());
    return false;
  }
  if (!warning.empty()) std::fprintf(stderr, "kestrel: %s\n", warning.c_str());
  for (const pc::MountedDrive& drive : pc::MountedDrives()) {
    Say(k, "sharing %s as drive %c:", drive.directory.c_str(), drive.letter);
  }
  return true;
}

}  // namespace

bool ParseOptions(int argc, char** argv, Options& options, std::string& error) {
  bool portGiven = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if ((arg == "1" || arg == "2") && !portGiven) {
      options.port = arg[0] - '0';
      portGiven = true;
    } else if (arg == "--program" && i + 1 < argc && argv[i + 1][0] != '\0') {
      options.program = argv[++i];
    } else {
      error = "unknown argument: " + std::string(arg);
      if (arg == "--program") error = "--program needs a path";
      return false;
    }
  }
  return true;
}

std::string ProgramBeside(std::string_view name) {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return std::string(name);
  std::string path(self, static_cast<size_t>(n));
  return path.substr(0, path.rfind('/') + 1) + std::string(name);
}

int Run(const Options& options) {
  Kestrel k;
  k.port = options.port;
  k.wiring = pc::WiringFor(options.port);
  k.program = options.program.empty() ? ProgramBeside("plover") : options.program;
  if (!ShareDrives(k)) return pc::kExitCodes.startFailed;
  k.terminalSaved = tcgetattr(STDIN_FILENO, &k.terminalMode) == 0;
  k.stdoutIsTerminal = isatty(STDOUT_FILENO) != 0;

  sigset_t handled;
  sigemptyset(&handled);
  for (int s : {SIGTERM, SIGINT, SIGHUP, SIGCHLD}) sigaddset(&handled, s);
  sigprocmask(SIG_BLOCK, &handled, &k.originalMask);
  signal(SIGPIPE, SIG_IGN);
  int signals = signalfd(-1, &handled, SFD_CLOEXEC | SFD_NONBLOCK);
  if (signals < 0) {
    std::fprintf(stderr, "kestrel: signalfd: %s\n", std::strerror(errno));
    return pc::kExitCodes.startFailed;
  }
  if (!OpenTheLine(k, true)) {
    close(signals);
    sigprocmask(SIG_SETMASK, &k.originalMask, nullptr);
    return pc::kExitCodes.startFailed;
  }

  for (;;) {
    if (k.stopping && k.child <= 0) break;
    uint64_t now = NowMs();
    if (k.stopping && k.child > 0 && now >= k.killAtMs) {
      kill(k.child, SIGKILL);
      k.killAtMs = now + 1000;
    }
    if (!k.lineOpen && !k.lent && !k.stopping && now >= k.reopenAtMs) OpenTheLine(k, false);

    pollfd fds[4] = {{signals, POLLIN, 0}, {-1, 0, 0}, {-1, 0, 0}, {-1, 0, 0}};
    // A child that gave the port back is about to end: what arrives
    // meanwhile (the next caller's launch command) waits for kestrel to be
    // free to launch again.
    bool watchLine = k.lineOpen && !k.lent && k.child <= 0 && !k.stopping;
    if (watchLine) fds[1] = {pc::LineWaitFd(k.line), POLLIN, 0};
    if (k.channel >= 0) fds[2] = {k.channel, POLLIN, 0};
    // listen: callers who ring while a call is on (lent, handed back or
    // served by kestrel) hear they are not alone.
    bool callOn = k.lineOpen && k.line.kind == pc::Line::Kind::kListen && k.line.fd >= 0;
    if (callOn && !k.callerQueued && !k.stopping) fds[3] = {k.line.listenFd, POLLIN, 0};
    int timeoutMs = -1;
    if (!k.lineOpen) timeoutMs = kReopenEveryMs;
    if (k.stopping) timeoutMs = 200;
    int ready = poll(fds, 4, timeoutMs);
    if (ready < 0 && errno != EINTR) {
      std::fprintf(stderr, "kestrel: poll: %s\n", std::strerror(errno));
      BeginStop(k);
      continue;
    }
    if (ready <= 0) continue;
    if (fds[0].revents & POLLIN) {
      signalfd_siginfo info;
      while (read(signals, &info, sizeof info) == sizeof info) {
        if (info.ssi_signo == SIGCHLD) {
          Reap(k);
        } else {
          BeginStop(k);
        }
      }
    }
    if (fds[2].fd >= 0 && fds[2].revents) AnswerChannel(k);
    if (fds[1].fd >= 0 && fds[1].revents) ServeLine(k, fds[1].revents);
    bool stillOn = k.lineOpen && k.line.kind == pc::Line::Kind::kListen && k.line.fd >= 0;
    if (fds[3].fd >= 0 && fds[3].revents && stillOn) AnswerRing(k);
    Reap(k);  // a SIGCHLD may have been merged with an earlier one
  }

  ShowHeldMessages(k);
  if (k.lineOpen) pc::CloseLine(k.line);
  close(signals);
  Say(k, "stopped");
  sigprocmask(SIG_SETMASK, &k.originalMask, nullptr);
  return pc::kExitCodes.quit;
}

}  // namespace kestrel
