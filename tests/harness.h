// The rig for end-to-end tests: real programs in tmux on a private socket,
// joined by nullmodem, in scratch folders.
//
// Principles of operation. A Rig makes a scratch folder with a host/ and a
// remote/ folder, starts nullmodem with stable link names inside it, and a
// tmux server of its own (its socket in the scratch folder) whose windows are
// 80 x 25 (or windowRows) with no status line. Screens are read with capture-pane; keys go
// in with send-keys. Waiting for a screen polls every 50 ms up to a limit:
// these tests wait for real programs, they do not test timeouts.
//
// Every process the rig starts carries a mark in its environment that
// names the rig (tmux hands it on to every window), so the rig finds all of
// them wherever they were reparented. When the Rig goes away it ends them
// and waits kEndBoundMs for each to be gone: one still there is killed and
// fails the test (a program that hangs on its way out, in its own exit
// handler or a sanitizer's exit check, is a fault). A watcher process that
// outlives the test binary does the same if the binary dies first, so
// nothing of an aborted run reaches a later one. Several rigs, in one test
// binary or in tests run side by side, share nothing.
#pragma once
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/raw_line.h"

namespace e2e {

// The transfer window's title, on both ends' screens while it is up.
constexpr const char* kTransferWindowTitle = "Kestrel transfer window";
// Where the cursor rests in a fresh form (the File Name field), both ends.
constexpr const char* kFormHome = "31,9";
// Some blocks of a transfer: enough to know the file is on its way.
constexpr long kAFewBlocksBytes = 3 * 1024;
// How long a program may take to end once its test has let it go.
constexpr int kEndBoundMs = 30000;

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
// text as one word for /bin/sh.
std::string Quote(const std::string& text);
// The names in a folder, sorted, without "." and ".."; none when it cannot be read.
std::vector<std::string> FilesIn(const std::string& folder);
// Polls condition every 50 ms until it holds (true) or timeoutMs passed (false).
bool WaitUntil(const std::function<bool()>& condition, int timeoutMs);
// The size of a file without a name (unlinked, as a receiver holds a file
// until it is whole) that the process holds open in folder; -1 when none.
long UnnamedFileBytes(pid_t pid, const std::string& folder);
// The TCP port the process listens on; -1 when it listens on none.
int ListeningPort(pid_t pid);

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
  // How long the rig's programs may take to end once the Rig goes away.
  int endBoundMs = kEndBoundMs;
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
  // Waits until the window's cursor stands at where ("x,y").
  bool WaitCursor(const std::string& window, const std::string& where, int timeoutMs = 10000);
  // The title tmux keeps for the window's pane from its program's title sequences.
  std::string PaneTitle(const std::string& window);
  // The process the window's shell runs (its first child); -1 when none.
  pid_t ProgramPid(const std::string& window);
  // Sends a signal to the window's program; false when it runs none.
  bool Signal(const std::string& window, int signalNumber);
  // Every process of this rig still running (the watcher aside).
  std::vector<pid_t> Processes() const;
  // The most any process of the rig holds in a file without a name in
  // folder (a file being received); -1 when none holds one.
  long ReceivingBytes(const std::string& folder) const;
  // Waits until a process of the rig holds at least bytes in a file
  // without a name in folder: a transfer into folder is that far.
  bool WaitReceiving(const std::string& folder, long bytes, int timeoutMs = 20000) const;
  // Waits until a process of the rig listens on a TCP port: the port, or
  // -1 when none did within timeoutMs.
  int WaitListeningPort(int timeoutMs = 10000) const;
  // Waits until the cable has moved what it was given and sleeps: what a
  // program sent has reached the other end by then.
  bool WaitCableIdle(int timeoutMs = 5000);

  // NAME=VALUE: in the environment of a process the test starts itself
  // (putenv in the child after fork), it makes the process one of the
  // rig's, ended and bounded with them.
  std::string Mark() const { return mark_; }

  void KillNullmodem();
  std::string Tmux(const std::string& args);

 private:
  void EndEverything();

  std::string socket_;
  std::string mark_;  // NAME=VALUE in the environment of every process of the rig
  pid_t nullmodem_ = -1;
  int watcherPipe_ = -1;
  bool sessionStarted_ = false;
};

}  // namespace e2e
