#include "tests/harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/process_state.h"
#include "tests/pseudo_random.h"

namespace e2e {
namespace {

void SleepMs(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// The environment variable that marks a rig's processes.
constexpr const char* kMarkName = "PLOVER_E2E_RIG";

// The processes (but this one) whose environment holds the entry.
std::vector<pid_t> ProcessesMarked(const std::string& entry) {
  std::vector<pid_t> found;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return found;
  std::string wanted = entry + '\0';
  while (dirent* item = readdir(proc)) {
    pid_t pid = atoi(item->d_name);
    if (pid <= 0 || pid == getpid()) continue;
    std::string environment = ReadFileBytes("/proc/" + std::string(item->d_name) + "/environ");
    if (environment.rfind(wanted, 0) == 0 || environment.find('\0' + wanted) != std::string::npos)
      found.push_back(pid);
  }
  closedir(proc);
  return found;
}

// The command line of a process, its words joined by spaces.
std::string CommandLine(pid_t pid) {
  std::string words = ReadFileBytes("/proc/" + std::to_string(pid) + "/cmdline");
  std::replace(words.begin(), words.end(), '\0', ' ');
  return words;
}

// Waits boundMs for the marked processes to end (after SIGTERM when
// terminate is set), then kills those still there: their command lines.
// Without terminate, the programs end as the hang-up that tmux gave them
// ends them, and nothing more: a signal on top of it may reach the helper
// process a sanitizer starts for its exit check (it carries the mark too)
// and leave the program waiting for that helper for ever.
std::vector<std::string> EndMarked(const std::string& mark, int boundMs, bool terminate) {
  if (terminate)
    for (pid_t pid : ProcessesMarked(mark)) kill(pid, SIGTERM);
  std::vector<std::string> killed;
  if (WaitUntil([&] { return ProcessesMarked(mark).empty(); }, boundMs)) return killed;
  for (pid_t pid : ProcessesMarked(mark)) {
    killed.push_back(std::to_string(pid) + " " + CommandLine(pid));
    kill(pid, SIGKILL);
  }
  return killed;
}

// The watcher: a process of its own, no child of the test binary (so that
// whoever kills the binary's process tree misses it), that waits for the
// pipe to close and then ends what the rig left and removes its folder.
// The Rig closes the pipe once it has ended everything itself; the kernel
// closes it when the test binary dies.
int StartWatcher(const std::string& mark, const std::string& scratch) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("cannot start the watcher: no pipe");
  std::fflush(nullptr);
  pid_t child = fork();
  if (child < 0) throw std::runtime_error("cannot start the watcher: fork failed");
  if (child == 0) {
    // Nothing of the test binary's stays open in the watcher: whoever
    // reads the binary's output would wait for the watcher too.
    dup2(ends[0], 3);
    close_range(4, ~0u, 0);
    int nothing = open("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3; ++fd) dup2(nothing, fd);
    if (nothing > 3) close(nothing);
    ends[0] = 3;
    setsid();
    if (fork() != 0) _exit(0);
    char byte;
    while (read(ends[0], &byte, 1) != 0 && errno == EINTR) {
    }
    EndMarked(mark, 2000, true);
    execl("/bin/rm", "rm", "-rf", scratch.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(ends[0]);
  waitpid(child, nullptr, 0);
  return ends[1];
}

}  // namespace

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

std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool WaitUntil(const std::function<bool()>& condition, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    SleepMs(50);
  }
}

long UnnamedFileBytes(pid_t pid, const std::string& folder) {
  std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  long most = -1;
  for (const std::string& fd : FilesIn(fds)) {
    char target[4096];
    ssize_t n = readlink((fds + "/" + fd).c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    std::string path(target, static_cast<size_t>(n));
    if (path.rfind(folder + "/", 0) != 0 || path.find(" (deleted)") == std::string::npos) continue;
    struct stat st;
    if (stat((fds + "/" + fd).c_str(), &st) == 0)
      most = std::max(most, static_cast<long>(st.st_size));
  }
  return most;
}

int ListeningPort(pid_t pid) {
  // The process's sockets by inode, then the kernel's table of TCP
  // sockets: state 0A is LISTEN, the local port is hexadecimal.
  std::vector<std::string> inodes;
  std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  for (const std::string& fd : FilesIn(fds)) {
    char target[256];
    ssize_t n = readlink((fds + "/" + fd).c_str(), target, sizeof target - 1);
    std::string link(target, static_cast<size_t>(std::max<ssize_t>(n, 0)));
    if (link.rfind("socket:[", 0) == 0) inodes.push_back(link.substr(8, link.size() - 9));
  }
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::istringstream lines(ReadFileBytes(table));
    std::string line;
    std::getline(lines, line);  // the heading
    while (std::getline(lines, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode;
      if (state != "0A" || std::find(inodes.begin(), inodes.end(), inode) == inodes.end()) continue;
      return static_cast<int>(std::stoul(local.substr(local.rfind(':') + 1), nullptr, 16));
    }
  }
  return -1;
}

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
  return testdata::PseudoRandomBytes<std::string>(size, seed);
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
  // tmux leaves a killed server's socket file behind: in the scratch folder
  // it goes with the folder.
  socket_ = scratch + "/tmux.sock";
  mark_ = std::string(kMarkName) + "=" + scratch;
  watcherPipe_ = StartWatcher(mark_, scratch);

  std::string command = "exec " + Quote(BinPath("nullmodem")) + " --quiet --link-a " +
                        Quote(linkA) + " --link-b " + Quote(linkB) + " " + nullmodemArgs;
  nullmodem_ = fork();
  if (nullmodem_ < 0) throw std::runtime_error("cannot start nullmodem: fork failed");
  if (nullmodem_ == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    putenv(mark_.data());
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  if (!WaitUntil([this] { return FileExists(linkA) && FileExists(linkB); }, 5000)) {
    EndEverything();
    throw std::runtime_error("nullmodem did not start");
  }

  std::string conf = scratch + "/tmux.conf";
  WriteFileBytes(conf,
                 "set -g status off\nset -g remain-on-exit on\nset -g escape-time 0\n"
                 "set -g default-terminal screen-256color\nset -g history-limit 100\n");
  Tmux("-f " + Quote(conf) + " new-session -d -s rig -x 80 -y 25 -n idle 'sleep 100000'");
  sessionStarted_ = true;
}

Rig::~Rig() {
  EndEverything();
}

// The parent of a process; 0 when it cannot be read.
static pid_t ParentOf(pid_t pid) {
  std::string status = ReadFileBytes("/proc/" + std::to_string(pid) + "/status");
  size_t at = status.find("\nPPid:");
  return at == std::string::npos ? 0 : atoi(status.c_str() + at + 6);
}

// Ends the programs of a rig through their SIGTERM path while their
// terminals are still there, one signal to each program a window started
// (kestrel ends the plover HOST it started), and waits boundMs for every
// marked program to be gone. A sanitized program that is already on its
// way out has a helper for its leak check with the same command line as
// itself: it gets no signal, since a signal there can leave the program
// waiting for its helper for ever, and so does a hang-up from tmux
// arriving during that check.
static void EndProgramsInTheirWindows(const std::string& mark, int boundMs) {
  std::vector<std::string> programs = {BinPath("plover"), BinPath("kestrel")};
  auto isProgram = [&](pid_t pid) {
    std::string words = CommandLine(pid);
    for (const std::string& program : programs)
      if (words.rfind(program + " ", 0) == 0) return true;
    return false;
  };
  std::vector<pid_t> running;
  for (pid_t pid : ProcessesMarked(mark))
    if (isProgram(pid)) running.push_back(pid);
  for (pid_t pid : running) {
    pid_t parent = ParentOf(pid);
    bool startedByAProgram = std::find(running.begin(), running.end(), parent) != running.end();
    if (!startedByAProgram) kill(pid, SIGTERM);
  }
  WaitUntil(
      [&] {
        for (pid_t pid : ProcessesMarked(mark))
          if (isProgram(pid)) return false;
        return true;
      },
      boundMs);
}

void Rig::EndEverything() {
  if (sessionStarted_) EndProgramsInTheirWindows(mark_, endBoundMs);
  if (sessionStarted_) Tmux("kill-server");
  sessionStarted_ = false;
  KillNullmodem();
  std::vector<std::string> killed = EndMarked(mark_, endBoundMs, false);
  if (!killed.empty()) {
    std::string list;
    for (const std::string& program : killed) list += "\n  " + program;
    ADD_FAILURE() << "still running " << endBoundMs
                  << " ms after the test let it go, killed:" << list;
  }
  RunCapture("rm -rf " + Quote(scratch));
  if (watcherPipe_ >= 0) close(watcherPipe_);
  watcherPipe_ = -1;
}

std::vector<pid_t> Rig::Processes() const {
  return ProcessesMarked(mark_);
}

long Rig::ReceivingBytes(const std::string& folder) const {
  long most = -1;
  for (pid_t pid : Processes()) most = std::max(most, UnnamedFileBytes(pid, folder));
  return most;
}

bool Rig::WaitReceiving(const std::string& folder, long bytes, int timeoutMs) const {
  return WaitUntil([&] { return ReceivingBytes(folder) >= bytes; }, timeoutMs);
}

int Rig::WaitListeningPort(int timeoutMs) const {
  int port = -1;
  WaitUntil(
      [&] {
        for (pid_t pid : Processes())
          if ((port = ListeningPort(pid)) > 0) return true;
        return false;
      },
      timeoutMs);
  return port;
}

bool Rig::WaitCableIdle(int timeoutMs) {
  return process_state::WaitIdle(nullmodem_, timeoutMs) >= 0;
}

bool Rig::WaitCursor(const std::string& window, const std::string& where, int timeoutMs) {
  return WaitUntil([&] { return Cursor(window) == where; }, timeoutMs);
}

std::string Rig::PaneTitle(const std::string& window) {
  std::string title = Tmux("display -p -t rig:" + window + " '#{pane_title}'");
  while (!title.empty() && title.back() == '\n') title.pop_back();
  return title;
}

bool Rig::Signal(const std::string& window, int signalNumber) {
  pid_t pid = ProgramPid(window);
  return pid > 0 && kill(pid, signalNumber) == 0;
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
  // The server takes its environment from the client that starts it and
  // hands it to every window: the mark reaches every program of the rig.
  return RunCapture("LANG=C.UTF-8 " + mark_ + " tmux -u -S " + Quote(socket_) + " " + args +
                    " 2>&1");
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
  return WaitUntil([&] { return Screen(window).find(text) != std::string::npos; }, timeoutMs);
}

bool Rig::WaitGone(const std::string& window, const std::string& text, int timeoutMs) {
  return WaitUntil([&] { return Screen(window).find(text) == std::string::npos; }, timeoutMs);
}

int Rig::DeadStatus(const std::string& window) {
  std::string status = ReadFileBytes(scratch + "/" + window + ".status");
  if (status.empty() || status.back() != '\n') return -1;
  return atoi(status.c_str());
}

bool Rig::WaitDead(const std::string& window, int timeoutMs) {
  return WaitUntil([&] { return DeadStatus(window) >= 0; }, timeoutMs);
}

std::string Rig::Cursor(const std::string& window) {
  std::string out = Tmux("display -p -t rig:" + window + " '#{cursor_x},#{cursor_y}'");
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

}  // namespace e2e
