// The terminals users have: 80 x 24 windows, modified keys as terminals
// send them, whatever TERM says.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/harness.h"

namespace {

using e2e::PatternBytes;
using e2e::ReadFileBytes;
using e2e::Rig;
using e2e::WriteFileBytes;

constexpr const char* kWindowTitle = "Kestrel transfer window";
constexpr const char* kQuitQuestion = "Do you wish to Quit";

// Starts kestrel and plover with extraEnv; true once both show the window.
bool StartBothEnds(Rig& rig, const std::string& extraEnv = "") {
  rig.StartHost(extraEnv);
  if (!rig.WaitFor("host", "COM1")) return false;
  rig.StartRemote("", extraEnv);
  return rig.WaitFor("remote", kWindowTitle, 20000) && rig.WaitFor("host", kWindowTitle, 20000);
}

// The File Name field as the window shows it, trailing blanks cut.
std::string FileNameField(Rig& rig, const std::string& window) {
  for (const std::string& line : e2e::ScreenLines(rig.Screen(window))) {
    const size_t label = line.find("File Name:");
    if (label == std::string::npos) continue;
    std::string field = line.substr(label + 10);
    const size_t frame = field.find("\xE2\x95\x91");  // the frame's right edge
    if (frame != std::string::npos) field.resize(frame);
    const size_t first = field.find_first_not_of(' ');
    const size_t last = field.find_last_not_of(' ');
    return first == std::string::npos ? "" : field.substr(first, last - first + 1);
  }
  return "(no File Name row)";
}

bool WaitForField(Rig& rig, const std::string& window, const std::string& text) {
  return e2e::WaitUntil([&] { return FileNameField(rig, window) == text; }, 10000);
}

// Waits until path holds exactly data (a reception is renamed into place
// only once whole).
bool WaitForFile(const std::string& path, const std::string& data) {
  return e2e::WaitUntil([&] { return ReadFileBytes(path) == data; }, 60000);
}

// Types name at the end `from` into an emptied File Name, switches the
// direction (ALT D) to the one given and presses ALT S; true once both ends
// say "Transfer complete".
bool MoveFile(Rig& rig, const std::string& from, const std::string& other, const std::string& name,
              const std::string& direction) {
  rig.Keys(from, {"Home", "DC", "DC", "DC", "DC", "DC", "DC", "DC", "DC"});
  rig.Type(from, name);
  if (!WaitForField(rig, other, name)) return false;
  rig.Keys(from, {"M-d"});
  if (!rig.WaitFor(other, direction)) return false;
  rig.Keys(from, {"M-s"});
  return rig.WaitFor(from, "Transfer complete", 30000) &&
         rig.WaitFor(other, "Transfer complete", 30000);
}

TEST(Terminals, EightyByTwentyFourEndsShowTheWholeWindowAndMoveAFileBothWays) {
  Rig rig;
  rig.windowRows = 24;
  ASSERT_TRUE(StartBothEnds(rig)) << rig.Screen("remote") << rig.Screen("host");
  for (const char* window : {"remote", "host"}) {
    SCOPED_TRACE(window);
    const std::vector<std::string> lines = e2e::ScreenLines(rig.Screen(window));
    EXPECT_EQ(lines.size(), 24u);
    // The frame, top to bottom, on the screen's rows 6 to 18.
    ASSERT_GE(lines.size(), 18u);
    EXPECT_NE(lines[5].find("\xE2\x95\x94"), std::string::npos) << lines[5];    // top left corner
    EXPECT_NE(lines[17].find("\xE2\x95\x9A"), std::string::npos) << lines[17];  // bottom left
    EXPECT_NE(lines[16].find("ALT S to Start"), std::string::npos) << lines[16];
  }

  const std::string up = PatternBytes(3000, 21);
  WriteFileBytes(rig.remoteDir + "/UP.BIN", up);
  ASSERT_TRUE(MoveFile(rig, "remote", "host", "UP.BIN", "REMOTE > HOST"));
  EXPECT_TRUE(WaitForFile(rig.hostDir + "/UP.BIN", up));
  const std::string down = PatternBytes(4000, 22);
  WriteFileBytes(rig.hostDir + "/DOWN.BIN", down);
  ASSERT_TRUE(MoveFile(rig, "host", "remote", "DOWN.BIN", "HOST > REMOTE"));
  EXPECT_TRUE(WaitForFile(rig.remoteDir + "/DOWN.BIN", down));

  // The quit dialog's help fits too, and both ends leave.
  rig.Keys("remote", {"Escape"});
  ASSERT_TRUE(rig.WaitFor("remote", kQuitQuestion)) << rig.Screen("remote");
  EXPECT_TRUE(rig.WaitFor("remote", "Q)uit exits leaving the configuration file unchanged"))
      << rig.Screen("remote");
  rig.Keys("remote", {"y"});
  ASSERT_TRUE(rig.WaitDead("remote", 20000)) << rig.Screen("remote");
  EXPECT_EQ(rig.DeadStatus("remote"), 0);
}

TEST(Terminals, AWindowShrunkBelowEightyByTwentyFourShowsANoticeUntilItGrowsAgain) {
  Rig rig;
  ASSERT_TRUE(StartBothEnds(rig)) << rig.Screen("remote") << rig.Screen("host");
  const char* notice = "plover needs a terminal of at least 80 x 24; this one is 80x23";
  rig.Tmux("resize-window -t rig:remote -x 80 -y 23");
  ASSERT_TRUE(rig.WaitFor("remote", notice)) << rig.Screen("remote");
  EXPECT_EQ(rig.Screen("remote").find(kWindowTitle), std::string::npos);
  rig.Tmux("resize-window -t rig:remote -x 80 -y 24");
  ASSERT_TRUE(rig.WaitFor("remote", kWindowTitle)) << rig.Screen("remote");
  EXPECT_EQ(rig.Screen("remote").find(notice), std::string::npos) << rig.Screen("remote");
  // Still the same program, typing at both ends.
  rig.Type("remote", "Z");
  EXPECT_TRUE(WaitForField(rig, "host", "Z")) << rig.Screen("host");
}

// Bytes as `tmux send-keys -H` takes them.
std::string Hex(const std::string& bytes) {
  std::string hex;
  char pair[4];
  for (const char c : bytes) {
    std::snprintf(pair, sizeof pair, " %02x", static_cast<unsigned char>(c));
    hex += pair;
  }
  return hex;
}

class ModifiedKeys : public ::testing::TestWithParam<const char*> {};

TEST_P(ModifiedKeys, SentRawTheyNeitherAskToQuitNorTypeIntoTheForm) {
  Rig rig;
  const std::string terminal = std::string("TERM=") + GetParam();
  ASSERT_TRUE(StartBothEnds(rig, terminal)) << rig.Screen("remote") << rig.Screen("host");
  rig.Type("remote", "AB");
  ASSERT_TRUE(WaitForField(rig, "host", "AB")) << rig.Screen("host");
  // Keys whose scan code the form takes (and ignores), and sequences of no
  // key at all. (Alt-Down, 00h A0h, or Ctrl-PgUp, 00h 84h, would take the
  // next key typed as their scan code, as the form does with any extended
  // key whose scan code it does not accept.)
  const char* sequences[] = {
      "\x1b[1;5D", "\x1b[1;5C",  // xterm: Ctrl-Left, Ctrl-Right
      "\x1b[1;5H", "\x1b[1;5F",  // Ctrl-Home, Ctrl-End
      "\x1b[6;5~",               // Ctrl-PgDn
      "\x1b[1;5~", "\x1b[4;5~",  // Ctrl-Home, Ctrl-End as tmux and the Linux console send them
      "\x1bOd",    "\x1b[8^",    // rxvt: Ctrl-Left, Ctrl-End
      "\x1b[1;5J", "\x1b[99~",  "\x1b[?1;2c",  // no key at all
  };
  for (const char* sequence : sequences) {
    rig.Tmux("send-keys -t rig:remote -H" + Hex(sequence));
    usleep(60000);
  }
  rig.Type("remote", "C");
  EXPECT_TRUE(WaitForField(rig, "remote", "ABC")) << rig.Screen("remote");
  EXPECT_TRUE(WaitForField(rig, "host", "ABC")) << rig.Screen("host");
  for (const char* window : {"remote", "host"}) {
    const std::string screen = rig.Screen(window);
    EXPECT_EQ(screen.find(kQuitQuestion), std::string::npos) << window << "\n" << screen;
  }
  // Ctrl-Left and the rest did nothing; the plain arrows still move (the form starts in insert
  // mode).
  rig.Tmux("send-keys -t rig:remote -H" + Hex("\x1b[D\x1b[D"));
  usleep(100000);
  rig.Type("remote", "X");
  EXPECT_TRUE(WaitForField(rig, "host", "AXBC")) << rig.Screen("host");
}

INSTANTIATE_TEST_SUITE_P(UnderTerminalTypes, ModifiedKeys,
                         ::testing::Values("screen", "xterm-256color"),
                         [](const auto& info) { return e2e::AsTestName(info.param); });

}  // namespace
