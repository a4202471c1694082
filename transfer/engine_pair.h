// Two engine_peer processes, each with its own program state, joined by a
// pseudo-terminal pair: the receiver holds the master (wired as an inherited
// descriptor), the sender the slave (wired by its path). The caller keeps
// both sides open until both have ended, so that neither end's exit hangs
// the line up under the other. For the two-process test and the benchmark.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace engine_pair {

struct PeerRun {
  int exitCode = -1;  // -1: killed or never ended
  std::string output;
  double cpuSeconds = 0;
};

struct PairRun {
  PeerRun sender;
  PeerRun receiver;
  double wallSeconds = 0;
  bool timedOut = false;
  std::string failure;  // set when the pair could not be started
};

// The engine_peer program beside the running one (build/bin/).
inline std::string PeerProgramBesideMe() {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "engine_peer";
  std::string path(self, static_cast<size_t>(n));
  return path.substr(0, path.rfind('/') + 1) + "engine_peer";
}

namespace detail {

inline pid_t Start(const std::string& program, const char* role, const std::string& name,
                   const std::string& file, const std::string& wiring, int keepFd, int closeFd,
                   int outputFd) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  // A peer outlives no caller that dies (a test that crashed or was killed).
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (closeFd >= 0) close(closeFd);
  if (keepFd >= 0) fcntl(keepFd, F_SETFD, 0);
  dup2(outputFd, 1);
  dup2(outputFd, 2);
  setenv("PLOVER_COM1", wiring.c_str(), 1);
  execl(program.c_str(), program.c_str(), role, name.c_str(), file.c_str(), nullptr);
  _exit(127);
}

inline std::string Drain(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  return text;
}

inline double CpuSeconds(const rusage& usage) {
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace detail

// Sends source (host path) as name into target (host path).
inline PairRun RunPair(const std::string& program, const std::string& name,
                       const std::string& source, const std::string& target, int timeoutSeconds) {
  PairRun run;
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    run.failure = "no pseudo-terminal";
    return run;
  }
  std::string slaveName = ptsname(master);
  int slave = open(slaveName.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios raw{};
  if (slave < 0 || tcgetattr(slave, &raw) != 0) {
    run.failure = "pseudo-terminal slave cannot be opened";
    close(master);
    return run;
  }
  cfmakeraw(&raw);  // before any byte moves: no echo, no translation
  tcsetattr(slave, TCSANOW, &raw);
  int senderOut[2];
  int receiverOut[2];
  if (pipe2(senderOut, O_CLOEXEC) != 0 || pipe2(receiverOut, O_CLOEXEC) != 0) {
    run.failure = "no pipe";
    return run;
  }
  auto start = std::chrono::steady_clock::now();
  pid_t receiver = detail::Start(program, "receive", name, target, "fd:" + std::to_string(master),
                                 master, slave, receiverOut[1]);
  pid_t sender = receiver > 0 ? detail::Start(program, "send", name, source, slaveName, -1, master,
                                              senderOut[1])
                              : -1;
  close(senderOut[1]);
  close(receiverOut[1]);
  auto deadline = start + std::chrono::seconds(timeoutSeconds);
  // Only children that were started are waited for, and only they are ever
  // signalled: kill(-1) would reach every process we may signal.
  int running = (receiver > 0) + (sender > 0);
  if (running < 2) {
    run.failure = "cannot start engine_peer (fork failed)";
    if (receiver > 0) kill(receiver, SIGKILL);
  }
  // Each is collected by its own id: other children of the caller (a
  // test's own helpers) are none of this function's business.
  pid_t unreaped[2] = {sender, receiver};
  while (running > 0) {
    bool collected = false;
    for (pid_t& child : unreaped) {
      int status;
      rusage usage{};
      if (child <= 0 || wait4(child, &status, WNOHANG, &usage) != child) continue;
      PeerRun& peer = child == sender ? run.sender : run.receiver;
      peer.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      peer.cpuSeconds = detail::CpuSeconds(usage);
      child = -1;
      --running;
      collected = true;
    }
    if (collected) continue;
    if (std::chrono::steady_clock::now() > deadline) {
      run.timedOut = true;
      if (run.sender.exitCode < 0 && sender > 0) kill(sender, SIGKILL);
      if (run.receiver.exitCode < 0 && receiver > 0) kill(receiver, SIGKILL);
      deadline = std::chrono::steady_clock::time_point::max();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  run.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.sender.output = detail::Drain(senderOut[0]);
  run.receiver.output = detail::Drain(receiverOut[0]);
  close(senderOut[0]);
  close(receiverOut[0]);
  close(slave);
  close(master);
  return run;
}

}  // namespace engine_pair
