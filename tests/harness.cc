#include "tests/harness.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace e2e {
namespace {

std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  return quoted + "'";
}

void SleepMs(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace

std::string BinPath(const std::string& program) {
  return std::string(PLOVER_BIN_DIR) + "/" + program;
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool FileExists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

std::string PatternBytes(size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  uint32_t state = seed * 2654435761u + 1;
  for (size_t i = 0; i < size; ++i) {
    state = state * 1664525u + 1013904223u;
    bytes[i] = static_cast<char>(state >> 24);
  }
  return bytes;
}

std::string AsTestName(std::string text) {
  for (char& c : text)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return text;
}

std::vector<std::string> ScreenLines(const std::string& screen) {
  std::vector<std::string> lines;
  for (size_t start = 0; start < screen.size();) {
    size_t end = screen.find('\n', start);
    if (end == std::string::npos) end = screen.size();
    lines.push_back(screen.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::string RunCapture(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return output;
  char chunk[4096];
  size_t got;
  while ((got = fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, got);
  pclose(pipe);
  return output;
}

Rig::Rig(const std::string& nullmodemArgs) {
  char pattern[] = "/tmp/plover-e2e-XXXXXX";
  if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
  scratch = pattern;
  hostDir = scratch + "/host";
  remoteDir = scratch + "/remote";
  mkdir(hostDir.c_str(), 0777);
  mkdir(remoteDir.c_str(), 0777);
  linkA = scratch + "/linkA";
  linkB = scratch + "/linkB";
  socket_ = "plover-e2e-" + std::to_string(getpid()) + "-" + scratch.substr(scratch.size() - 6);

  std::string command = "exec " + Quote(BinPath("nullmodem")) + " --quiet --link-a " +
                        Quote(linkA) + " --link-b " + Quote(linkB) + " " + nullmodemArgs;
  nullmodem_ = fork();
  if (nullmodem_ < 0) throw std::runtime_error("cannot start nullmodem: fork failed");
  if (nullmodem_ == 0) {
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  for (int i = 0; i < 100 && !(FileExists(linkA) && FileExists(linkB)); ++i) SleepMs(20);
  if (!FileExists(linkA) || !FileExists(linkB)) throw std::runtime_error("nullmodem did not start");

  std::string conf = scratch + "/tmux.conf";
  WriteFileBytes(conf,
                 "set -g status off\nset -g remain-on-exit on\nset -g escape-time 0\n"
                 "set -g default-terminal screen-256color\nset -g history-limit 100\n");
  Tmux("-f " + Quote(conf) + " new-session -d -s rig -x 80 -y 25 -n idle 'sleep 100000'");
  sessionStarted_ = true;
}

Rig::~Rig() {
  if (sessionStarted_) Tmux("kill-server");
  KillNullmodem();
  RunCapture("rm -rf " + Quote(scratch));
}

pid_t Rig::ProgramPid(const std::string& window) {
  std::string shell = Tmux("display -p -t rig:" + window + " '#{pane_pid}'");
  int shellPid = atoi(shell.c_str());
  if (shellPid <= 0) return -1;
  std::string path =
      "/proc/" + std::to_string(shellPid) + "/task/" + std::to_string(shellPid) + "/children";
  int child = atoi(ReadFileBytes(path).c_str());
  return child > 0 ? child : -1;
}

void Rig::KillNullmodem() {
  if (nullmodem_ > 0) {
    kill(nullmodem_, SIGTERM);
    int status;
    for (int i = 0; i < 100; ++i) {
      if (waitpid(nullmodem_, &status, WNOHANG) == nullmodem_) {
        nullmodem_ = -1;
        return;
      }
      SleepMs(10);
    }
    kill(nullmodem_, SIGKILL);
    waitpid(nullmodem_, &status, 0);
    nullmodem_ = -1;
  }
}

std::string Rig::Tmux(const std::string& args) {
  return RunCapture("LANG=C.UTF-8 tmux -u -L " + socket_ + " " + args + " 2>&1");
}

void Rig::StartWindow(const std::string& name, const std::string& dir, const std::string& command) {
  // The shell writes the program's exit status to a file: tmux's own
  // record of it is not always filled in when a pane's terminal closes
  // before the process has been collected.
  std::string statusFile = scratch + "/" + name + ".status";
  unlink(statusFile.c_str());
  // A window of another size has it from the program's start: the pane's
  // terminal is set before tmux's own resize comes.
  const std::string size =
      windowRows == 25 ? "" : "stty rows " + std::to_string(windowRows) + " cols 80 && ";
  std::string shell = "cd " + Quote(dir) + " && " + size +
                      "export LANG=C.UTF-8 LC_ALL=C.UTF-8 && " + command + "; echo $? > " +
                      Quote(statusFile);
  Tmux("new-window -d -n " + name + " " + Quote(shell));
  Tmux("resize-window -t rig:" + name + " -x 80 -y " + std::to_string(windowRows));
}

void Rig::StartHost(const std::string& extraEnv) {
  StartWindow(
      "host", hostDir,
      "env PLOVER_COM1=" + Quote(linkA) + " " + extraEnv + " " + Quote(BinPath("kestrel")) + " 1");
}

void Rig::StartRemote(const std::string& args, const std::string& extraEnv) {
  StartWindow("remote", remoteDir,
              "env PLOVER_COM1=" + Quote(linkB) + " " + extraEnv + " " + Quote(BinPath("plover")) +
                  " " + args);
}

void Rig::Keys(const std::string& window, const std::vector<std::string>& keys) {
  for (const std::string& key : keys) {
    Tmux("send-keys -t rig:" + window + " " + Quote(key));
    SleepMs(30);
  }
}

void Rig::Type(const std::string& window, const std::string& text) {
  for (char c : text) {
    Tmux("send-keys -t rig:" + window + " -l " + Quote(std::string(1, c)));
    SleepMs(30);
  }
}

std::string Rig::Screen(const std::string& window) {
  return Tmux("capture-pane -p -t rig:" + window);
}

bool Rig::WaitFor(const std::string& window, const std::string& text, int timeoutMs) {
  for (int waited = 0; waited <= timeoutMs; waited += 50) {
    if (Screen(window).find(text) != std::string::npos) return true;
    SleepMs(50);
  }
  return false;
}

bool Rig::WaitGone(const std::string& window, const std::string& text, int timeoutMs) {
  for (int waited = 0; waited <= timeoutMs; waited += 50) {
    if (Screen(window).find(text) == std::string::npos) return true;
    SleepMs(50);
  }
  return false;
}

int Rig::DeadStatus(const std::string& window) {
  std::string status = ReadFileBytes(scratch + "/" + window + ".status");
  if (status.empty() || status.back() != '\n') return -1;
  return atoi(status.c_str());
}

bool Rig::WaitDead(const std::string& window, int timeoutMs) {
  for (int waited = 0; waited <= timeoutMs; waited += 50) {
    if (DeadStatus(window) >= 0) return true;
    SleepMs(50);
  }
  return false;
}

std::string Rig::Cursor(const std::string& window) {
  std::string out = Tmux("display -p -t rig:" + window + " '#{cursor_x},#{cursor_y}'");
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

}  // namespace e2e
