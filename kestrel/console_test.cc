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
  // Control characters are neither kept nor echoed; a backspace on an empty
  // line does nothing.
  EXPECT_EQ(Feed(editor, std::string("\b\x7f\x1b[2J\x00\n", 8), &ended), "[2J");
  EXPECT_FALSE(ended);
  EXPECT_EQ(std::string(editor.chars, editor.length), "[2J");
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
