// The rig for end-to-end tests: real programs in tmux on a private socket,
// joined by nullmodem, in scratch folders.
//
// Principles of operation. A Rig makes a scratch folder with a host/ and a
// remote/ folder, starts nullmodem with stable link names inside it, and a
// tmux server of its own (socket name unique to the test) whose windows are
// 80 x 25 (or windowRows) with no status line. Screens are read with capture-pane; keys go
// in with send-keys. Waiting for a screen polls every 50 ms up to a limit:
// these tests wait for real programs, they do not test timeouts. Everything
// started is ended when the Rig goes away.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

namespace e2e {

std::string BinPath(const std::string& program);
std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);
bool FileExists(const std::string& path);
// Deterministic pseudo-random bytes.
std::string PatternBytes(size_t size, unsigned seed);
// A test parameter (a terminal type) as a test's name: '_' for what gtest
// does not take.
std::string AsTestName(std::string text);
// A screen's lines, without their line ends.
std::vector<std::string> ScreenLines(const std::string& screen);
// Runs a command through /bin/sh, returns its standard output.
std::string RunCapture(const std::string& command);

class Rig {
 public:
  // nullmodemArgs are extra arguments (e.g. "--corrupt 1e-4 --seed 7").
  explicit Rig(const std::string& nullmodemArgs = "");
  ~Rig();
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  std::string scratch;    // the scratch folder
  std::string hostDir;    // kestrel's (and plover HOST's) current directory
  std::string remoteDir;  // plover REMOTE's current directory
  std::string linkA, linkB;
  // The size of the windows started from now on (a terminal's rows).
  int windowRows = 25;

  // Starts kestrel on link A in the "host" window.
  void StartHost(const std::string& extraEnv = "");
  // Starts plover (REMOTE end, with args) on link B in the "remote" window.
  void StartRemote(const std::string& args = "", const std::string& extraEnv = "");
  // Starts any command line in a new window.
  void StartWindow(const std::string& name, const std::string& dir, const std::string& command);

  // Keys by tmux name ("Enter", "M-s", "Escape", "C-x") or literal text.
  void Keys(const std::string& window, const std::vector<std::string>& keys);
  void Type(const std::string& window, const std::string& text);
  std::string Screen(const std::string& window);
  // Waits until the window's screen holds text; false after timeoutMs.
  bool WaitFor(const std::string& window, const std::string& text, int timeoutMs = 15000);
  bool WaitGone(const std::string& window, const std::string& text, int timeoutMs = 15000);
  // The window's program ended: its exit status, or -1 while it runs.
  int DeadStatus(const std::string& window);
  bool WaitDead(const std::string& window, int timeoutMs = 15000);
  std::string Cursor(const std::string& window);  // "x,y" 0-based
  // The process the window's shell runs (its first child); -1 when none.
  pid_t ProgramPid(const std::string& window);

  void KillNullmodem();
  std::string Tmux(const std::string& args);

 private:
  std::string socket_;
  pid_t nullmodem_ = -1;
  bool sessionStarted_ = false;
};

}  // namespace e2e
