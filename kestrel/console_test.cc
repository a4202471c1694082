#include "kestrel/console.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using kestrel::Verdict;

TEST(JudgeLineTest, OnlyTheLaunchCommandIsRun) {
  struct Case {
    const char* line;
    Verdict verdict;
  } cases[] = {
      {"PLOVER HOST", Verdict::kLaunch},
      {"plover host", Verdict::kLaunch},
      {"  PLOVER HOST  ", Verdict::kLaunch},
      {"Plover\tHost", Verdict::kLaunch},
      {"PLOVER   HOST", Verdict::kLaunch},
      {"", Verdict::kEmpty},
      {"   ", Verdict::kEmpty},
      {"PLOVER HOST; rm -rf /", Verdict::kRefused},
      {"PLOVER HOST;", Verdict::kRefused},
      {"PLOVER HOST && sh", Verdict::kRefused},
      {"PLOVER HOST X", Verdict::kRefused},
      {"PLOVERHOST", Verdict::kRefused},
      {"PLOVER", Verdict::kRefused},
      {"PLOVER REMOTE", Verdict::kRefused},
      {"PLOVER HOSTS", Verdict::kRefused},
      {"PLOVER.EXE HOST", Verdict::kRefused},
      {"$(PLOVER) HOST", Verdict::kRefused},
      {"DIR", Verdict::kRefused},
      {"sh -c 'PLOVER HOST'", Verdict::kRefused},
  };
  for (const Case& c : cases) EXPECT_EQ(kestrel::JudgeLine(c.line), c.verdict) << c.line;
}

// Feeds text to a fresh editor; returns the echo and whether a CR ended it.
std::string Feed(kestrel::LineEditor& editor, const std::string& text, bool* ended = nullptr) {
  std::string echo;
  for (char c : text) {
    bool done = kestrel::FeedByte(editor, static_cast<uint8_t>(c), echo);
    if (ended != nullptr) *ended = done;
  }
  return echo;
}

TEST(LineEditorTest, EchoesKeepsAndEndsLinesAtCarriageReturn) {
  kestrel::LineEditor editor;
  bool ended = false;
  EXPECT_EQ(Feed(editor, "plovr\bER host\r", &ended), "plovr\b \bER host\r\n");
  EXPECT_TRUE(ended);
  EXPECT_EQ(kestrel::JudgeEditor(editor), Verdict::kLaunch);
  kestrel::Clear(editor);
  // A backspace on an empty line does nothing; noise is not echoed and the
  // line starts again after it.
  EXPECT_EQ(Feed(editor, std::string("\b\x7f\x1b[2J", 6), &ended), "[2J");
  EXPECT_FALSE(ended);
  EXPECT_EQ(std::string(editor.chars, editor.length), "[2J");
}

TEST(LineEditorTest, TheLaunchLineIsWhatFollowsTheLastCarriageReturnOrNoiseByte) {
  struct Case {
    std::string arriving;  // up to and including the carriage return
    std::string kept;
    Verdict verdict;
  } cases[] = {
      {"PLOVER HOST\r", "PLOVER HOST", Verdict::kLaunch},
      // Key messages of an earlier session in front (ESC, Alt-S).
      {std::string("\xE4\x1B\xFF\x00\xE0\x1FPLOVER HOST\r", 18), "PLOVER HOST", Verdict::kLaunch},
      {"\xE4\x8EPLOVER HOST\r", "PLOVER HOST", Verdict::kLaunch},
      {std::string("junk\x00PLOVER HOST\r", 17), "PLOVER HOST", Verdict::kLaunch},
      {"rm -rf /\x1BPLOVER HOST\r", "PLOVER HOST", Verdict::kLaunch},
      {std::string(200, 'A') + "\x1B" + "plover host\r", "plover host", Verdict::kLaunch},
      // Printable text in front stays part of the line: only exactly the
      // command runs.
      {"qPLOVER HOST\r", "qPLOVER HOST", Verdict::kRefused},
      {"\x8EqPLOVER HOST\r", "qPLOVER HOST", Verdict::kRefused},
      {"x PLOVER HOST\r", "x PLOVER HOST", Verdict::kRefused},
      // Noise after the command spoils it.
      {"PLOVER HOST\x1B\r", "", Verdict::kEmpty},
      {"PLOVER\x1B HOST\r", " HOST", Verdict::kRefused},
      {"PLOVER HOST\xFF; sh\r", "; sh", Verdict::kRefused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(kestrel::Printable(c.arriving));
    kestrel::LineEditor editor;
    bool ended = false;
    std::string echo = Feed(editor, c.arriving, &ended);
    EXPECT_TRUE(ended);
    EXPECT_EQ(std::string(editor.chars, editor.length), c.kept);
    EXPECT_EQ(kestrel::JudgeEditor(editor), c.verdict);
    // No noise byte goes back down the line.
    EXPECT_EQ(echo.find_first_of(std::string("\x00\x1B\x8E\xE4\xFF", 5)), std::string::npos);
  }
}

TEST(LineEditorTest, AnOverLongLineIsRefusedNotKept) {
  kestrel::LineEditor editor;
  std::string echo = Feed(editor, std::string(200, 'A'));
  EXPECT_EQ(editor.length, kestrel::kMaxLine);
  EXPECT_EQ(echo, std::string(kestrel::kMaxLine, 'A') + "\a");  // one bell, no more echo
  Feed(editor, "\r");
  EXPECT_EQ(kestrel::JudgeEditor(editor), Verdict::kTooLong);
  kestrel::Clear(editor);
  // Even when what was kept is the launch command.
  Feed(editor, "PLOVER HOST" + std::string(100, ' ') + "\r");
  EXPECT_EQ(kestrel::JudgeEditor(editor), Verdict::kTooLong);
}

TEST(PrintableTest, NothingFromTheLineCanDriveTheTerminal) {
  EXPECT_EQ(kestrel::Printable("dir c:\\"), "dir c:\\");
  EXPECT_EQ(kestrel::Printable("\x1b]0;x\x07\x9b"), "\\x1B]0;x\\x07\\x9B");
}

}  // namespace
