// The console on a real terminal: the test binary runs itself on a
// pseudo-terminal and plays the user.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "console/console.h"
#include "pc/clock.h"
#include "pc/process.h"

namespace console {
namespace {

constexpr const char* kChildVariable = "PLOVER_CONSOLE_TERMINAL_CHILD";

// What the program on the terminal does: a plain line, the full screen with a
// word in yellow on blue, then the codes of the keys typed until 'q'.
void TypeKeysChild() {
  WriteText("plain \xC9\xCD\xBB");
  LineBreak();
  ClearScreen();
  SetTextColor(14);
  SetBackground(1);
  GotoXY(3, 2);
  SetCursorShape(1, 7);  // block
  WriteText("window");
  for (;;) {
    const uint8_t key = ReadKey();
    if (key == 'q') break;
    WriteNumber(key);
    WriteChar(' ');
  }
  GotoXY(1, 5);
  WriteText("bye");
  pc::Halt(0);  // the one way out of a program on the virtual PC
}

// A message written just before a long pause, as the programs end on a
// fatal error; the pause ends by a request to end the process.
void PauseChild() {
  char name[] = "plover";
  char* argv[] = {name, nullptr};
  pc::SetCommandLine(1, argv);  // catches SIGTERM
  ClearScreen();
  WriteText("Carrier Lost");
  pc::PauseMs(60'000);
  std::exit(3);  // not reached: SIGTERM ends the pause through Halt
}

// The child is this binary again: it plays the program before any test runs.
class ChildEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* scenario = std::getenv(kChildVariable);
    if (scenario == nullptr) return;
    if (std::string(scenario) == "keys") TypeKeysChild();
    if (std::string(scenario) == "pause") PauseChild();
  }
};
const auto* const childEnvironment = ::testing::AddGlobalTestEnvironment(new ChildEnvironment);

class Terminal {
 public:
  // Starts this binary's child test on a new 80 x 25 pseudo-terminal.
  bool Start(const char* scenario) {
    winsize size = {};
    size.ws_row = 25;
    size.ws_col = 80;
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      setenv(kChildVariable, scenario, 1);
      setenv("TERM", "xterm-256color", 1);
      setenv("LC_ALL", "C.UTF-8", 1);
      execl("/proc/self/exe", "console_tests", "--gtest_filter=TerminalTest.*", nullptr);
      _exit(127);
    }
    return true;
  }
  // Reads until the output holds text (true) or the child ends (false).
  bool ReadUntil(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (output_.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      pollfd fd = {master_, POLLIN, 0};
      if (poll(&fd, 1, 100) <= 0) continue;
      char buffer[4096];
      const ssize_t n = read(master_, buffer, sizeof buffer);
      if (n <= 0) return false;  // the child has gone (EIO)
      output_.append(buffer, static_cast<size_t>(n));
    }
    return true;
  }
  void Type(const std::string& keys) {
    ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  void Stop() {
    if (pid_ > 0) kill(pid_, SIGTERM);
  }
  int Wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  termios Modes() const {
    termios modes = {};
    tcgetattr(master_, &modes);
    return modes;
  }
  const std::string& Output() const { return output_; }
  ~Terminal() {
    if (master_ >= 0) close(master_);
  }

 private:
  int master_ = -1;
  pid_t pid_ = -1;
  std::string output_;
};

TEST(TerminalTest, PlainLinesThenFullScreenThenKeysThenTheLastScreenOnExit) {
  Terminal terminal;
  ASSERT_TRUE(terminal.Start("keys"));
  ASSERT_TRUE(terminal.ReadUntil("plain \xE2\x95\x94\xE2\x95\x90\xE2\x95\x97\r\n"))
      << terminal.Output();
  ASSERT_TRUE(terminal.ReadUntil("window")) << terminal.Output();
  EXPECT_NE(terminal.Output().find("\x1b[1 q"), std::string::npos) << "a blinking block cursor";
  EXPECT_FALSE(terminal.Modes().c_lflag & ICANON) << "raw while the full screen is up";
  EXPECT_FALSE(terminal.Modes().c_lflag & ECHO);
  terminal.Type(
      "\x1b"
      "d");  // Alt-d, as a terminal sends it
  ASSERT_TRUE(terminal.ReadUntil("0 32 ")) << terminal.Output();
  terminal.Type("\x03\x7f");  // Ctrl-C is a key; DEL is Backspace
  ASSERT_TRUE(terminal.ReadUntil("3 8 ")) << terminal.Output();
  terminal.Type("q");
  // After the end the rows of the last screen follow as plain lines.
  EXPECT_TRUE(terminal.ReadUntil("  window0 32 3 8\r\n\r\n\r\nbye\r\n")) << terminal.Output();
  EXPECT_EQ(terminal.Wait(), 0);
  EXPECT_TRUE(terminal.Modes().c_lflag & ICANON) << "the terminal is sane again";
  EXPECT_TRUE(terminal.Modes().c_lflag & ECHO);
}

TEST(TerminalTest, APauseShowsTheLatestScreenAndARequestToEndRestoresTheTerminal) {
  Terminal terminal;
  ASSERT_TRUE(terminal.Start("pause"));
  ASSERT_TRUE(terminal.ReadUntil("Carrier Lost")) << terminal.Output();
  terminal.Stop();
  EXPECT_TRUE(terminal.ReadUntil("Carrier Lost\r\n")) << terminal.Output();
  EXPECT_EQ(terminal.Wait(), 128 + SIGTERM);  // ended by the request, after its clean-up
  EXPECT_TRUE(terminal.Modes().c_lflag & ICANON);
}

}  // namespace
}  // namespace console
