/*
 * Checks the console's screen model and keyboard queue through its headless test switches. Each
 * test writes with the public calls (SetWindow, GotoXY, WriteText and the rest), then reads cells,
 * colours and cursor back through the test namespace, which gives screen coordinates where WhereX
 * and WhereY give window-relative ones. Most tests use the 45 x 9 window at columns 19..63, rows
 * 10..18. The parameterised suites run tables of cases through one shared body.
 */
#include "console/console.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace console {
namespace {

using test::BackgroundAt;
using test::CharAt;
using test::CursorScreenX;
using test::CursorScreenY;
using test::RowText;
using test::TextColorAt;

// SetUp calls UseHeadless before every test, so no screen, cursor, bell, key or full-screen state
// carries over from the test before.
class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override { test::UseHeadless(); }

  // Characters from screen column x on row y.
  static std::string Span(int x, int y, int length) { return RowText(y).substr(x - 1, length); }
};

// The inner text area of the transfer window: 45 columns, 9 rows.
constexpr int kLeft = 19, kTop = 10, kRight = 63, kBottom = 18;

TEST_F(ConsoleTest, HeadlessScreenStartsAsAfterBoot) {
  EXPECT_EQ(RowText(1), std::string(80, ' '));
  EXPECT_EQ(RowText(25), std::string(80, ' '));
  EXPECT_EQ(TextColorAt(80, 25), 7);
  EXPECT_EQ(BackgroundAt(1, 1), 0);
  EXPECT_EQ(CursorScreenX(), 1);
  EXPECT_EQ(CursorScreenY(), 1);
  EXPECT_EQ(test::CursorStartLine(), 6);
  EXPECT_EQ(test::BellCount(), 0);
  EXPECT_EQ(test::KeysWaiting(), 0u);
  EXPECT_FALSE(test::FullScreen());
}

// The window is still the whole screen, so GotoXY(3, 2) is screen cell 3,2. After "Hi" the cursor
// sits on column 5, one past the last character.
TEST_F(ConsoleTest, WritesGoToTheCursorInTheCurrentColours) {
  SetTextColor(14);
  SetBackground(1);
  GotoXY(3, 2);
  WriteText("Hi");
  EXPECT_EQ(Span(3, 2, 2), "Hi");
  EXPECT_EQ(TextColorAt(4, 2), 14);
  EXPECT_EQ(BackgroundAt(4, 2), 1);
  EXPECT_EQ(TextColorAt(5, 2), 7);  // the cell after is untouched
  EXPECT_EQ(WhereX(), 5);
  EXPECT_EQ(WhereY(), 2);
}

// The expected values keep only the low four bits of the text colour (1Eh gives 14) and the low
// three of the background (09h gives 1).
TEST_F(ConsoleTest, ColoursAreCutToTheirRange) {
  SetTextColor(0x1E);  // the blink bit is not kept
  SetBackground(0x09);
  WriteChar('x');
  EXPECT_EQ(TextColorAt(1, 1), 14);
  EXPECT_EQ(BackgroundAt(1, 1), 1);
}

struct WrapCase {
  const char* name;
  int column;
  int row;
  std::string text;
  std::string onRow;     // what stands from the column on the starting row
  std::string nextRow;   // what stands from column 1 on the next row
  int cursorX, cursorY;  // window-relative, afterwards
};

class WrapTest : public ConsoleTest, public ::testing::WithParamInterface<WrapCase> {};

// The starting screen row is kTop + row - 1. The cell just right of kRight must stay blank, which
// shows that wrapping happens at the window's edge and not at screen column 80.
TEST_P(WrapTest, WritingWrapsAtTheWindowsRightEdge) {
  const WrapCase& c = GetParam();
  SetWindow(kLeft, kTop, kRight, kBottom);
  GotoXY(c.column, c.row);
  WriteText(c.text);
  const int y = kTop + c.row - 1;
  EXPECT_EQ(Span(kLeft + c.column - 1, y, static_cast<int>(c.onRow.size())), c.onRow);
  EXPECT_EQ(Span(kLeft, y + 1, static_cast<int>(c.nextRow.size())), c.nextRow);
  EXPECT_EQ(CharAt(kRight + 1, y), ' ') << "nothing is written right of the window";
  EXPECT_EQ(WhereX(), c.cursorX);
  EXPECT_EQ(WhereY(), c.cursorY);
}

// Worked through the first case: from column 15 the row has 45 - 14 = 31 cells. The 34-character
// message leaves 3, "gth", for row 7, and the cursor ends on column 4. Text that ends exactly on
// column 45 moves the cursor at once to column 1 of the next row, which stays blank.
INSTANTIATE_TEST_SUITE_P(
    Cases, WrapTest,
    ::testing::Values(
        // The longest file-system message from the status column: its last
        // three characters go to the start of the next row.
        WrapCase{"LongMessageFromColumn15", 15, 6, "Bad drive request structure length",
                 "Bad drive request structure len", "gth   ", 4, 7},
        WrapCase{"TextThatEndsOnTheLastColumn", 40, 1, "123456", "123456", "    ", 1, 2},
        WrapCase{"TextThatStopsShortOfTheEdge", 40, 1, "12345", "12345", "    ", 45, 1},
        WrapCase{"OneCharacterOnTheLastColumn", 45, 3, "x", "x", " ", 1, 4}),
    [](const auto& info) { return std::string(info.param.name); });

// Window 16..65 is 50 columns wide. 49 characters leave the cursor on column 50, so LineBreak
// moves down one row. 50 characters wrap to row 3 by themselves, and LineBreak then reaches row 4.
TEST_F(ConsoleTest, ALineThatFillsTheWindowThenALineBreakMovesOneRowOnly) {
  SetWindow(16, 6, 65, 18);
  WriteText(std::string(49, '='));
  LineBreak();
  EXPECT_EQ(WhereY(), 2);
  EXPECT_EQ(WhereX(), 1);
  // A 50-character line wraps by itself, so the line break adds a row.
  WriteText(std::string(50, '-'));
  LineBreak();
  EXPECT_EQ(WhereY(), 4);
}

// The '#' row is written before the window is set, so it crosses screen row 10 inside and outside
// the window. The '!' in cell 45,9 wraps past the bottom: "row 1" is lost, rows 2..9 move up, and
// the new bottom row takes background 4, the one current at the scroll.
TEST_F(ConsoleTest, WritingPastTheBottomScrollsOnlyTheWindow) {
  GotoXY(1, kTop);
  WriteText(std::string(80, '#'));  // a row across the window, outside it on both sides
  SetBackground(1);
  SetWindow(kLeft, kTop, kRight, kBottom);
  ClearScreen();
  for (int row = 1; row <= 9; ++row) {
    GotoXY(1, row);
    WriteText("row " + std::to_string(row));
  }
  SetBackground(4);
  GotoXY(45, 9);
  WriteChar('!');  // the last cell of the window: the cursor wraps and the window scrolls
  EXPECT_EQ(Span(kLeft, kTop, 5), "row 2");
  EXPECT_EQ(Span(kLeft, kBottom - 1, 5), "row 9");
  EXPECT_EQ(CharAt(kRight, kBottom - 1), '!');
  EXPECT_EQ(Span(kLeft, kBottom, 45), std::string(45, ' '));
  EXPECT_EQ(BackgroundAt(kLeft, kBottom), 4) << "the new row is blank in the current background";
  EXPECT_EQ(BackgroundAt(kLeft, kBottom - 1), 1);
  EXPECT_EQ(Span(1, kTop, kLeft - 1), std::string(kLeft - 1, '#'))
      << "cells left of the window do not move";
  EXPECT_EQ(Span(kRight + 1, kTop, 80 - kRight), std::string(80 - kRight, '#'))
      << "cells right of the window do not move";
  EXPECT_EQ(CursorScreenX(), kLeft);
  EXPECT_EQ(CursorScreenY(), kBottom);
}

// The three letters fill a three-row window, and LineBreak on the last row scrolls b and c up one
// row. The LF after x scrolls again, so x moves to row 2 while the cursor keeps column 2.
TEST_F(ConsoleTest, LineFeedAndLineBreakOnTheBottomRowScroll) {
  SetWindow(1, 1, 80, 3);
  WriteText("a\r\nb\r\nc");
  LineBreak();
  EXPECT_EQ(RowText(1)[0], 'b');
  EXPECT_EQ(RowText(2)[0], 'c');
  EXPECT_EQ(RowText(3)[0], ' ');
  WriteText("x\n");  // LF alone keeps the column
  EXPECT_EQ(RowText(2)[0], 'x');
  EXPECT_EQ(WhereX(), 2);
  EXPECT_EQ(WhereY(), 3);
}

// 80 * 25 - 1 stars stop one cell short of the end, so the screen fills without the wrap that
// would scroll it. ClearScreen then blanks only the window, in yellow on blue.
TEST_F(ConsoleTest, ClearScreenClearsTheWindowInItsColours) {
  WriteText(std::string(80 * 25 - 1, '*'));
  SetWindow(kLeft, kTop, kRight, kBottom);
  SetTextColor(14);
  SetBackground(1);
  GotoXY(5, 5);
  ClearScreen();
  EXPECT_TRUE(test::FullScreen());
  for (const auto& [x, y] : {std::pair{kLeft, kTop}, {kRight, kBottom}, {40, 14}}) {
    EXPECT_EQ(CharAt(x, y), ' ');
    EXPECT_EQ(TextColorAt(x, y), 14);
    EXPECT_EQ(BackgroundAt(x, y), 1);
  }
  for (const auto& [x, y] : {std::pair{kLeft - 1, kTop}, {kRight + 1, kBottom}, {40, kTop - 1}}) {
    EXPECT_EQ(CharAt(x, y), '*');
    EXPECT_EQ(BackgroundAt(x, y), 0);
  }
  EXPECT_EQ(WhereX(), 1);
  EXPECT_EQ(WhereY(), 1);
}

TEST_F(ConsoleTest, ClearToEndOfLineStopsAtTheWindowsRightEdge) {
  GotoXY(1, 13);
  WriteText(std::string(80, '*'));
  SetWindow(kLeft, kTop, kRight, kBottom);
  SetBackground(1);
  GotoXY(15, 4);
  ClearToEndOfLine();
  EXPECT_EQ(Span(kLeft, 13, 14), std::string(14, '*'));
  EXPECT_EQ(Span(kLeft + 14, 13, 31), std::string(31, ' '));
  EXPECT_EQ(BackgroundAt(kRight, 13), 1);
  EXPECT_EQ(Span(kRight + 1, 13, 80 - kRight), std::string(80 - kRight, '*'));
  EXPECT_EQ(WhereX(), 15);
  EXPECT_EQ(WhereY(), 4);
}

// The bell takes no cell, so 'a' lands on column 10 and 'b' on 11, and column 12 stays blank. The
// bell from WriteChar counts as well.
TEST_F(ConsoleTest, BellRingsAndPrintsNothing) {
  GotoXY(10, 1);
  WriteText(
      "a\x07"
      "b");
  WriteChar(0x07);
  EXPECT_EQ(test::BellCount(), 2);
  EXPECT_EQ(Span(10, 1, 3), "ab ");
  EXPECT_EQ(WhereX(), 12);
}

struct MoveCase {
  const char* name;
  int startColumn;
  std::string written;
  int column;  // window-relative, afterwards
  int row;
};

class ControlCodeTest : public ConsoleTest, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(ControlCodeTest, MovesTheCursorWithinTheWindow) {
  const MoveCase& c = GetParam();
  SetWindow(kLeft, kTop, kRight, kBottom);
  GotoXY(c.startColumn, 2);
  WriteText(c.written);
  EXPECT_EQ(WhereX(), c.column);
  EXPECT_EQ(WhereY(), c.row);
}

// In the last-column case, 'x' on column 44 leaves the cursor on 45, the window's last column,
// without wrapping. Backspace then brings it back to 44.
INSTANTIATE_TEST_SUITE_P(
    Cases, ControlCodeTest,
    ::testing::Values(MoveCase{"BackspaceMovesBack", 10, "\b", 9, 2},
                      MoveCase{"BackspaceStopsAtTheLeftEdge", 2, "\b\b\b", 1, 2},
                      MoveCase{"BackspaceDoesNotGoUpARow", 1, "\b", 1, 2},
                      MoveCase{"BackspaceOnTheLastColumnKeepsTheCursorThere", 44, "x\b", 44, 2},
                      MoveCase{"CarriageReturnGoesToColumnOne", 30, "\r", 1, 2},
                      MoveCase{"LineFeedKeepsTheColumn", 30, "\n", 30, 3}),
    [](const auto& info) { return std::string(info.param.name); });

// Backspace only moves the cursor: the 'b' stays on screen until the 'c' overwrites it.
TEST_F(ConsoleTest, BackspaceDoesNotEraseTheCharacter) {
  WriteText("ab\b");
  EXPECT_EQ(Span(1, 1, 2), "ab");
  WriteChar('c');
  EXPECT_EQ(Span(1, 1, 2), "ac");
}

// NUL and ESC are stored as glyphs, like 18h and C9h, and each one advances the cursor.
TEST_F(ConsoleTest, OtherControlCodesAreGlyphs) {
  WriteText(std::string("\x1B\x00\x18\xC9", 4));
  EXPECT_EQ(Span(1, 1, 4), std::string("\x1B\x00\x18\xC9", 4));
  EXPECT_EQ(WhereX(), 5);
}

struct NumberCase {
  int64_t value;
  int width;
  std::string shown;
};

class WriteNumberTest : public ConsoleTest, public ::testing::WithParamInterface<NumberCase> {};

// The span is one cell longer than the expected text, to show that nothing is written after it.
TEST_P(WriteNumberTest, RightAlignsInItsWidth) {
  const NumberCase& c = GetParam();
  WriteNumber(c.value, c.width);
  EXPECT_EQ(Span(1, 1, static_cast<int>(c.shown.size()) + 1), c.shown + " ");
  EXPECT_EQ(WhereX(), static_cast<int>(c.shown.size()) + 1);
}

// A number wider than its width (1234 in 3 columns) is not cut. The minus sign counts toward the
// width, so -5 in 4 columns gets two spaces.
INSTANTIATE_TEST_SUITE_P(Cases, WriteNumberTest,
                         ::testing::Values(NumberCase{0, 0, "0"}, NumberCase{7, 0, "7"},
                                           NumberCase{1, 3, "  1"}, NumberCase{101, 3, "101"},
                                           NumberCase{1234, 3, "1234"}, NumberCase{-5, 4, "  -5"},
                                           NumberCase{4294967295, 0, "4294967295"},
                                           NumberCase{65535, 8, "   65535"}));

struct GotoCase {
  int column, row;
  bool moves;
};

class GotoXYTest : public ConsoleTest, public ::testing::WithParamInterface<GotoCase> {};

// GotoXY(3, 4) first sets a known position, so a refused move shows up as the cursor still being
// at 3,4.
TEST_P(GotoXYTest, IsRelativeToTheWindowAndIgnoredOutsideIt) {
  const GotoCase& c = GetParam();
  SetWindow(kLeft, kTop, kRight, kBottom);
  GotoXY(3, 4);
  GotoXY(c.column, c.row);
  if (c.moves) {
    EXPECT_EQ(CursorScreenX(), kLeft + c.column - 1);
    EXPECT_EQ(CursorScreenY(), kTop + c.row - 1);
    EXPECT_EQ(WhereX(), c.column);
    EXPECT_EQ(WhereY(), c.row);
  } else {
    EXPECT_EQ(WhereX(), 3);
    EXPECT_EQ(WhereY(), 4);
  }
}

// In a 45 x 9 window, column 46 and row 10 fall outside, as do zero and negative values.
INSTANTIATE_TEST_SUITE_P(Cases, GotoXYTest,
                         ::testing::Values(GotoCase{1, 1, true}, GotoCase{45, 9, true},
                                           GotoCase{14, 2, true}, GotoCase{46, 1, false},
                                           GotoCase{1, 10, false}, GotoCase{0, 1, false},
                                           GotoCase{1, 0, false}, GotoCase{-3, -3, false}));

// Each refused window leaves the cursor at 16,6. GotoXY(49, 13) then lands on screen cell 64,18
// (16 + 48, 6 + 12), which only the 16..64 window gives.
TEST_F(ConsoleTest, SetWindowPutsTheCursorAtItsTopLeftAndRefusesBadWindows) {
  SetWindow(16, 6, 64, 18);
  EXPECT_EQ(CursorScreenX(), 16);
  EXPECT_EQ(CursorScreenY(), 6);
  for (const auto& [l, t, r, b] : {std::tuple{0, 1, 80, 25},
                                   {1, 1, 81, 25},
                                   {1, 0, 80, 25},
                                   {1, 1, 80, 26},
                                   {40, 1, 39, 25},
                                   {1, 10, 80, 9}}) {
    SetWindow(l, t, r, b);
    EXPECT_EQ(CursorScreenX(), 16);
    EXPECT_EQ(CursorScreenY(), 6);
  }
  GotoXY(49, 13);  // the old window is still in force
  EXPECT_EQ(CursorScreenX(), 64);
  EXPECT_EQ(CursorScreenY(), 18);
}

// The frame is cleared as columns 16..64 but drawn in a window one column wider. Each 49-character
// border therefore ends short of the window's right edge without wrapping, so the bottom border on
// the last row does not scroll. Column 65 keeps its black background.
TEST_F(ConsoleTest, TheTransferWindowFrameDrawsAsLaidOut) {
  ClearScreen();
  SetWindow(16, 6, 64, 18);
  SetBackground(1);
  SetTextColor(14);
  ClearScreen();
  SetWindow(16, 6, 65, 18);
  WriteText("\xC9" + std::string(47, '\xCD') + "\xBB");
  LineBreak();
  WriteText("\xBA");
  GotoXY(49, 2);
  WriteText("\xBA");
  LineBreak();
  WriteText("\xC7" + std::string(47, '\xC4') + "\xB6");
  LineBreak();
  for (int row = 4; row <= 12; ++row) {
    WriteText("\xBA");
    GotoXY(49, row);
    WriteText("\xBA");
    LineBreak();
  }
  WriteText("\xC8" + std::string(47, '\xCD') + "\xBC");
  EXPECT_EQ(Span(16, 6, 49), "\xC9" + std::string(47, '\xCD') + "\xBB");
  EXPECT_EQ(Span(16, 8, 49), "\xC7" + std::string(47, '\xC4') + "\xB6");
  EXPECT_EQ(Span(16, 18, 49), "\xC8" + std::string(47, '\xCD') + "\xBC");
  for (int y = 7; y <= 17; ++y) {
    if (y == 8) continue;
    EXPECT_EQ(CharAt(16, y), 0xBA) << y;
    EXPECT_EQ(CharAt(64, y), 0xBA) << y;
  }
  EXPECT_EQ(TextColorAt(64, 18), 14);
  EXPECT_EQ(BackgroundAt(64, 18), 1);
  EXPECT_EQ(CharAt(65, 18), ' ');
  EXPECT_EQ(BackgroundAt(65, 18), 0) << "column 65 is not cleared";
  EXPECT_EQ(WhereX(), 50) << "the bottom border does not scroll the frame";
  EXPECT_EQ(WhereY(), 13);
}

TEST_F(ConsoleTest, CursorShapeIsRecorded) {
  SetCursorShape(1, 7);
  EXPECT_EQ(test::CursorStartLine(), 1);
  SetCursorShape(6, 7);
  EXPECT_EQ(test::CursorStartLine(), 6);
}

// Both PressKeys overloads append to the same queue in call order. The pair 00h, 1Fh comes back
// through two separate reads.
TEST_F(ConsoleTest, PressedKeysAreReadInOrder) {
  EXPECT_FALSE(KeyWaiting());
  test::PressKeys(std::vector<uint8_t>{0x00, 0x1F});
  test::PressKeys("a\r");
  EXPECT_EQ(test::KeysWaiting(), 4u);
  EXPECT_TRUE(KeyWaiting());
  EXPECT_EQ(ReadKey(), 0x00);
  EXPECT_EQ(ReadKey(), 0x1F);
  EXPECT_EQ(ReadKey(), 'a');
  EXPECT_EQ(ReadKey(), '\r');
  EXPECT_FALSE(KeyWaiting());
}

// In headless mode an empty queue can never fill, so ReadKey throws instead of waiting.
TEST_F(ConsoleTest, ReadKeyWithNoKeyPressedFailsTheTestInsteadOfHanging) {
  EXPECT_THROW(ReadKey(), std::logic_error);
}

// A second UseHeadless resets everything the first steps set: the full-screen mode, a written
// cell, the bell count and a pending key.
TEST_F(ConsoleTest, UseHeadlessStartsOver) {
  ClearScreen();
  WriteText("x\a");
  test::PressKeys("k");
  test::UseHeadless();
  EXPECT_EQ(CharAt(1, 1), ' ');
  EXPECT_EQ(test::BellCount(), 0);
  EXPECT_EQ(test::KeysWaiting(), 0u);
  EXPECT_FALSE(test::FullScreen());
}

}  // namespace
}  // namespace console
