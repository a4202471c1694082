// The console on a real terminal: the test binary runs itself on a
// pseudo-terminal and plays the user.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#ifdef PLOVER_HAVE_VTERM
#include <vterm.h>
#endif

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <iterator>
#include <ostream>
#include <string>
#include <utility>

#include "console/console.h"
#include "console/cp437.h"
#include "console/screen.h"
#include "pc/clock.h"
#include "pc/ports.h"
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

// A frame on screen rows 6 to 18 and a word on row 1, the cursor inside the
// frame; on 'm' a cleared screen gets 26 numbered lines, so that the last
// sits on row 25 with the cursor after it; 'q' ends.
void FrameChild() {
  ClearScreen();
  GotoXY(1, 1);
  WriteText("top");
  GotoXY(16, 6);
  WriteText("\xC9\xCD\xCD\xBB");
  GotoXY(16, 18);
  WriteText("\xC8\xCD\xCD\xBC");
  GotoXY(17, 10);
  for (;;) {
    const uint8_t key = ReadKey();
    if (key == 'q') break;
    if (key != 'm') continue;
    ClearScreen();
    for (int line = 1; line <= 26; ++line) {
      WriteText("line ");
      WriteNumber(line);
      if (line < 26) LineBreak();
    }
  }
  pc::Halt(0);
}

// A program busy with something else that tests for a key between its
// steps and never halts (a flood on the line): keys still reach it.
void BusyChild() {
  ClearScreen();
  WriteText("busy");
  for (;;) {
    if (!KeyWaiting()) continue;
    const uint8_t key = ReadKey();
    if (key == 'q') break;
    WriteNumber(key);
    WriteChar(' ');
  }
  pc::Halt(0);
}

// A program that sleeps between its keyboard tests, as one waiting for
// its line does: the halts watch the terminal, so the tests never need to
// ask it for keys. 'q' ends.
void HaltingChild() {
  ClearScreen();
  WriteText("halting");
  for (;;) {
    if (KeyWaiting() && ReadKey() == 'q') break;
    pc::WaitForInterrupt();
  }
  pc::Halt(0);
}

// "abc", then on 'm' the cursor alone moves; 'q' ends.
void CursorChild() {
  ClearScreen();
  WriteText("abc");
  for (;;) {
    const uint8_t key = ReadKey();
    if (key == 'q') break;
    if (key == 'm') GotoXY(10, 5);
  }
  pc::Halt(0);
}

// A change of the screen between two draws: the window, an optional clear
// of it, the cursor's place in it, text written there and an optional clear
// to the end of the line after it.
struct DrawStep {
  int left, top, right, bottom;
  bool clearWindow;
  int column, row;
  const char* text;
  bool clearToEnd;
};
constexpr DrawStep kDrawSteps[] = {
    {1, 1, 80, 25, false, 1, 1, "top", false},
    {1, 1, 80, 25, false, 33, 14, "17", false},
    {1, 1, 80, 25, false, 33, 14, "9 ", false},
    {20, 10, 60, 12, false, 1, 3, "one\r\ntwo\r\nthree\r\nfour", false},  // scrolls rows 10 to 12
    {1, 1, 80, 25, false, 3, 1, "", true},
    {10, 20, 30, 22, true, 2, 2, "x", false},
    {1, 1, 80, 25, false, 70, 25, "end", false},  // the cursor on the bottom row
    {1, 1, 80, 25, false, 40, 5, "", false},      // the cursor alone moves
    {1, 1, 80, 25, false, 1, 1, "", true},        // row 1 blank, row 25 not, the cursor on row 1
    {1, 1, 80, 25, false, 1, 2, "", false},       // the cursor below row 1
    {1, 1, 80, 25, true, 1, 1, "", false},
};

// A cleared screen, then on each 'n' the next of kDrawSteps; 'q' ends.
void StepsChild() {
  ClearScreen();
  size_t next = 0;
  for (;;) {
    const uint8_t key = ReadKey();
    if (key == 'q') break;
    if (key != 'n' || next == std::size(kDrawSteps)) continue;
    const DrawStep& step = kDrawSteps[next++];
    SetWindow(step.left, step.top, step.right, step.bottom);
    if (step.clearWindow) ClearScreen();
    GotoXY(step.column, step.row);
    WriteText(step.text);
    if (step.clearToEnd) ClearToEndOfLine();
  }
  pc::Halt(0);
}

// The child is this binary again: it plays the program before any test runs.
class ChildEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* scenario = std::getenv(kChildVariable);
    if (scenario == nullptr) return;
    if (std::string(scenario) == "keys") TypeKeysChild();
    if (std::string(scenario) == "pause") PauseChild();
    if (std::string(scenario) == "frame") FrameChild();
    if (std::string(scenario) == "busy") BusyChild();
    if (std::string(scenario) == "cursor") CursorChild();
    if (std::string(scenario) == "steps") StepsChild();
    if (std::string(scenario) == "halting") HaltingChild();
  }
};
const auto* const childEnvironment = ::testing::AddGlobalTestEnvironment(new ChildEnvironment);

class Terminal {
 public:
  // Starts this binary's child test on a new pseudo-terminal of 80 columns.
  bool Start(const char* scenario, int rows = 25, const char* type = "xterm-256color",
             const char* locale = "C.UTF-8") {
    winsize size = {};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = 80;
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      setenv(kChildVariable, scenario, 1);
      setenv("TERM", type, 1);
      setenv("LC_ALL", locale, 1);
      execl("/proc/self/exe", "console_tests", "--gtest_filter=TerminalTest.*", nullptr);
      _exit(127);
    }
    return true;
  }
  // Reads until the output holds text (true) or the child ends (false).
  bool ReadUntil(const std::string& text) {
    return ReadWhile([&] { return output_.find(text) == std::string::npos; });
  }
  // Reads while more is wanted: true once it is not, false when the child
  // ends or 20 s pass.
  template <typename Wanted>
  bool ReadWhile(Wanted moreWanted) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (moreWanted()) {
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
  // Gives the terminal a new size (the child gets SIGWINCH).
  void Resize(int rows) {
    winsize size = {};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = 80;
    ioctl(master_, TIOCSWINSZ, &size);
  }
  void Stop() { Signal(SIGTERM); }
  void Signal(int signalNumber) {
    if (pid_ > 0) kill(pid_, signalNumber);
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

// A request to stop (kill -TSTP) gives the terminal back between two
// draws and takes it again when the process goes on: the screen is drawn
// whole again and keys still come. (The child leads its own session, so
// nothing stops it: the kernel discards a stop for an orphaned group.)
TEST(TerminalTest, ARequestToStopGivesTheTerminalBackAndTakesItAgain) {
  Terminal terminal;
  ASSERT_TRUE(terminal.Start("keys"));
  ASSERT_TRUE(terminal.ReadUntil("window")) << terminal.Output();
  const size_t before = terminal.Output().size();
  terminal.Signal(SIGTSTP);
  const auto after = [&](const std::string& text, size_t from) {
    return terminal.ReadWhile(
        [&] { return terminal.Output().find(text, from) == std::string::npos; });
  };
  ASSERT_TRUE(after("\x1b[?1049l", before)) << "the terminal's own screen back";
  const size_t given = terminal.Output().find("\x1b[?1049l", before);
  ASSERT_TRUE(after("window", given)) << "the screen drawn again";
  EXPECT_FALSE(terminal.Modes().c_lflag & ICANON) << "raw again";
  terminal.Type("k");
  ASSERT_TRUE(terminal.ReadUntil("107 ")) << terminal.Output();
  terminal.Type("q");
  EXPECT_EQ(terminal.Wait(), 0);
  EXPECT_TRUE(terminal.Modes().c_lflag & ICANON);
}

TEST(TerminalTest, AKeyReachesAProgramThatTestsForKeysButNeverHalts) {
  Terminal terminal;
  ASSERT_TRUE(terminal.Start("busy"));
  ASSERT_TRUE(terminal.ReadUntil("busy")) << terminal.Output();
  terminal.Type("k");
  ASSERT_TRUE(terminal.ReadUntil("107 ")) << terminal.Output();
  terminal.Type("q");
  EXPECT_EQ(terminal.Wait(), 0);
}

TEST(TerminalTest, AResizeReachesAProgramWhoseHaltsWatchTheKeyboard) {
  Terminal terminal;
  ASSERT_TRUE(terminal.Start("halting"));
  ASSERT_TRUE(terminal.ReadUntil("halting")) << terminal.Output();
  terminal.Resize(20);
  ASSERT_TRUE(terminal.ReadUntil("this one is 80x20")) << terminal.Output();
  const size_t before = terminal.Output().size();
  terminal.Resize(25);
  EXPECT_TRUE(terminal.ReadWhile([&] {
    return terminal.Output().find("halting", before) == std::string::npos;
  })) << "the window is shown again";
  terminal.Type("q");
  EXPECT_EQ(terminal.Wait(), 0);
}

TEST(TerminalTest, ADrawThatOnlyMovesTheCursorStillReachesTheTerminal) {
  Terminal terminal;
  ASSERT_TRUE(terminal.Start("cursor"));
  ASSERT_TRUE(terminal.ReadUntil("abc")) << terminal.Output();
  // Whatever the draw of "abc" still had to send has come: nothing more
  // for a while.
  size_t seen = 0;
  auto grew = std::chrono::steady_clock::now();
  terminal.ReadWhile([&] {
    const auto now = std::chrono::steady_clock::now();
    if (terminal.Output().size() != seen) {
      seen = terminal.Output().size();
      grew = now;
    }
    return now - grew < std::chrono::milliseconds(300);
  });
  const size_t before = terminal.Output().size();
  terminal.Type("m");
  EXPECT_TRUE(terminal.ReadWhile([&] { return terminal.Output().size() == before; }))
      << "the cursor's move was not sent";
  terminal.Type("q");
  EXPECT_EQ(terminal.Wait(), 0);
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

#ifdef PLOVER_HAVE_VTERM
// What a terminal shows of the child's output: libvterm plays the terminal.
class EmulatedScreen {
 public:
  explicit EmulatedScreen(int rows) : rows_(rows), terminal_(vterm_new(rows, 80)) {
    vterm_set_utf8(terminal_, 1);
    screen_ = vterm_obtain_screen(terminal_);
    vterm_screen_reset(screen_, 1);
  }
  ~EmulatedScreen() { vterm_free(terminal_); }
  EmulatedScreen(const EmulatedScreen&) = delete;
  EmulatedScreen& operator=(const EmulatedScreen&) = delete;
  // Takes what the terminal was sent since the last call.
  void Take(const std::string& output) {
    if (output.size() > taken_) {
      vterm_input_write(terminal_, output.data() + taken_, output.size() - taken_);
      taken_ = output.size();
    }
  }
  // Row y (1-based) as UTF-8, trailing blanks cut.
  std::string Row(int y) const {
    std::string text;
    for (int x = 0; x < 80; ++x) {
      VTermScreenCell cell;
      vterm_screen_get_cell(screen_, VTermPos{y - 1, x}, &cell);
      AppendUtf8(text, cell.chars[0] == 0 ? U' ' : static_cast<char32_t>(cell.chars[0]));
    }
    return text.substr(0, text.find_last_not_of(' ') + 1);
  }
  int Rows() const { return rows_; }
  // The cursor's row and column, 1-based.
  std::pair<int, int> Cursor() const {
    VTermPos position;
    vterm_state_get_cursorpos(vterm_obtain_state(terminal_), &position);
    return {position.row + 1, position.col + 1};
  }

 private:
  int rows_;
  VTerm* terminal_;
  VTermScreen* screen_ = nullptr;
  size_t taken_ = 0;
};

struct ScreenCase {
  const char* type;
  const char* locale;
  int rows;
  const char* frameTop;  // the frame's top row as the terminal shows it
};
void PrintTo(const ScreenCase& c, std::ostream* out) {
  *out << "TERM=" << c.type << " LC_ALL=" << c.locale << " rows=" << c.rows;
}

class EmulatedTerminalTest : public ::testing::TestWithParam<ScreenCase> {};

// Reads until row y shows text exactly.
bool WaitForRow(Terminal& terminal, EmulatedScreen& screen, int y, const std::string& text) {
  return terminal.ReadWhile([&] {
    screen.Take(terminal.Output());
    return screen.Row(y) != text;
  });
}

TEST_P(EmulatedTerminalTest, TheWindowShowsWholeAndTheCursorsRowStaysInView) {
  const ScreenCase& c = GetParam();
  Terminal terminal;
  ASSERT_TRUE(terminal.Start("frame", c.rows, c.type, c.locale));
  EmulatedScreen screen(c.rows);
  const std::string top = std::string(15, ' ') + c.frameTop;
  EXPECT_TRUE(WaitForRow(terminal, screen, 6, top)) << screen.Row(6);
  EXPECT_EQ(screen.Row(1), "top") << "with the window up, row 1 stays and row 25 gives way";
  terminal.Type("m");
  // 26 lines from the top of a cleared screen: lines 2 to 26 fill rows 1 to
  // 25. A terminal of 24 rows shows rows 2 to 25, the cursor's among them.
  const int hidden = 25 - c.rows;
  EXPECT_TRUE(WaitForRow(terminal, screen, c.rows, "line 26")) << screen.Row(c.rows);
  EXPECT_EQ(screen.Row(1), "line " + std::to_string(2 + hidden));
  terminal.Type("q");
  EXPECT_EQ(terminal.Wait(), 0);
}

// Row y of a screen model as the terminal should show it.
std::string ModelRow(const Screen& model, int y) {
  std::string text;
  for (const char code : model.RowText(y))
    AppendUtf8(text, Cp437ToUnicode(static_cast<uint8_t>(code)));
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

class DrawStepsTest : public ::testing::TestWithParam<int> {};

// Every draw must bring each shown row and the cursor to what the program
// wrote, whichever rows it changed: the same steps applied to a model here
// say what the terminal must show after each.
TEST_P(DrawStepsTest, EveryDrawLeavesTheTerminalShowingTheScreenAsWritten) {
  const int rows = GetParam();
  Terminal terminal;
  ASSERT_TRUE(terminal.Start("steps", rows));
  EmulatedScreen screen(rows);
  Screen model;
  for (const DrawStep& step : kDrawSteps) {
    terminal.Type("n");
    model.SetWindow(step.left, step.top, step.right, step.bottom);
    if (step.clearWindow) model.ClearScreen();
    model.GotoXY(step.column, step.row);
    for (const char* c = step.text; *c != '\0'; ++c) model.WriteChar(static_cast<uint8_t>(*c));
    if (step.clearToEnd) model.ClearToEndOfLine();
    // Of 25 rows, a terminal of 24 drops the bottom one, or the top one
    // while the cursor is on the bottom row, or the bottom row holds
    // something and the top row nothing with the cursor not on the top row.
    const bool topGivesWay =
        model.CursorY() == 25 || (model.CursorY() > 1 && model.RowBlank(1) && !model.RowBlank(25));
    const int first = rows == 24 && topGivesWay ? 2 : 1;
    const auto shows = [&] {
      for (int y = 1; y <= rows; ++y) {
        if (screen.Row(y) != ModelRow(model, first + y - 1)) return false;
      }
      return screen.Cursor() == std::pair(model.CursorY() - first + 1, model.CursorX());
    };
    const bool shown = terminal.ReadWhile([&] {
      screen.Take(terminal.Output());
      return !shows();
    });
    std::string rowsShown;
    for (int y = 1; y <= rows; ++y) rowsShown += screen.Row(y) + "|\n";
    ASSERT_TRUE(shown) << "after the step writing \"" << step.text << "\" at " << step.column << ","
                       << step.row << " the terminal shows\n"
                       << rowsShown << "cursor " << screen.Cursor().first << ","
                       << screen.Cursor().second;
  }
  terminal.Type("q");
  EXPECT_EQ(terminal.Wait(), 0);
}

INSTANTIATE_TEST_SUITE_P(Sizes, DrawStepsTest, ::testing::Values(25, 24));

INSTANTIATE_TEST_SUITE_P(
    TypesLocalesAndSizes, EmulatedTerminalTest,
    ::testing::Values(ScreenCase{"xterm-256color", "C.UTF-8", 25, "╔══╗"},
                      ScreenCase{"xterm-256color", "C.UTF-8", 24, "╔══╗"},
                      ScreenCase{"screen", "C.UTF-8", 24, "╔══╗"},
                      ScreenCase{"vt220", "C.UTF-8", 24, "╔══╗"},
                      ScreenCase{"linux", "C.UTF-8", 24, "╔══╗"},
                      // Without UTF-8: the terminal's line-drawing set, single lines.
                      ScreenCase{"xterm-256color", "C", 24, "┌──┐"},
                      ScreenCase{"vt220", "C", 25, "┌──┐"}),
    [](const auto& info) {
      std::string name = std::string(info.param.type) + "_" + info.param.locale + "_" +
                         std::to_string(info.param.rows);
      for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });
#endif

}  // namespace
}  // namespace console
