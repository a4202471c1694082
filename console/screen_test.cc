/*
 * Tests the model's changed-row bookkeeping with a parameterized suite. Each case runs one
 * operation on a screen with a window over columns 10..40 and rows 5..8 whose rows were already
 * taken. It then checks that exactly the rows whose cells were written are reported, and only
 * once. Two more tests check that a fresh screen reports every row and which codes count as blank.
 */
#include "console/screen.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

namespace console {
namespace {

// Builds a mask with bit y - 1 for each row: {5, 6} gives 0x30.
uint32_t Rows(std::initializer_list<int> rows) {
  uint32_t mask = 0;
  for (const int y : rows) mask |= 1u << (y - 1);
  return mask;
}

// What one operation on a screen whose rows were all taken notes as changed.
struct ChangeCase {
  // Used both as the generated test's name and for printing the case.
  const char* name;
  std::function<void(Screen&)> operation;
  // The mask TakeChangedRows must return after the operation.
  uint32_t rows;
};

// Lets gtest print a failing case by its name rather than as the struct's raw bytes.
void PrintTo(const ChangeCase& c, std::ostream* out) {
  *out << c.name;
}

class ChangedRowsTest : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(ChangedRowsTest, NotesExactlyTheRowsWhoseCellsItWrote) {
  Screen screen;
  screen.SetWindow(10, 5, 40, 8);  // rows 5 to 8
  // Clears the every-row mark the constructor's Reset left, so only the operation's own rows
  // remain.
  screen.TakeChangedRows();
  GetParam().operation(screen);
  EXPECT_EQ(screen.TakeChangedRows(), GetParam().rows);
  // Taking clears the mask, so a second take must find nothing.
  EXPECT_EQ(screen.TakeChangedRows(), 0u) << "taken once";
}

INSTANTIATE_TEST_SUITE_P(
    Operations, ChangedRowsTest,
    ::testing::Values(ChangeCase{"AGlyph", [](Screen& s) { s.WriteChar('x'); }, Rows({5})},
                      ChangeCase{"AGlyphOnALowerRow",
                                 [](Screen& s) {
                                   // Window-relative row 3 is screen row 7.
                                   s.GotoXY(3, 3);
                                   s.WriteChar('x');
                                 },
                                 Rows({7})},
                      ChangeCase{"AWrapOntoTheNextRow",
                                 [](Screen& s) {
                                   // Column 31 is screen column 40, the window's right edge, so
                                   // 'x' wraps the cursor and 'y' lands on row 6.
                                   s.GotoXY(31, 1);
                                   s.WriteChar('x');
                                   s.WriteChar('y');
                                 },
                                 Rows({5, 6})},
                      ChangeCase{"AScrollAtTheWindowsBottom",
                                 [](Screen& s) {
                                   // Row 4 is the window's bottom row (screen row 8), so the line
                                   // feed scrolls and notes all four window rows but no others.
                                   s.GotoXY(1, 4);
                                   s.WriteChar(pc::kLineFeed);
                                 },
                                 Rows({5, 6, 7, 8})},
                      ChangeCase{"AClearOfTheWindow", [](Screen& s) { s.ClearScreen(); },
                                 Rows({5, 6, 7, 8})},
                      ChangeCase{"AClearToTheEndOfTheLine",
                                 [](Screen& s) {
                                   // Clears from column 4 of window row 2, which is screen row 6,
                                   // noting only that row.
                                   s.GotoXY(4, 2);
                                   s.ClearToEndOfLine();
                                 },
                                 Rows({6})},
                      ChangeCase{"ACursorMoveAlone", [](Screen& s) { s.GotoXY(5, 4); }, 0u},
                      ChangeCase{"ColoursAndTheCursorsShape",
                                 [](Screen& s) {
                                   // These change state the next write uses but no cell.
                                   s.SetTextColor(14);
                                   s.SetBackground(1);
                                   s.SetCursorShape(0, 7);
                                 },
                                 0u},
                      ChangeCase{"LineControls",
                                 [](Screen& s) {
                                   // None of these writes a cell; the line feed from row 1 moves
                                   // down without scrolling.
                                   s.WriteChar(pc::kBell);
                                   s.WriteChar(pc::kCarriageReturn);
                                   s.WriteChar(pc::kLineFeed);
                                   s.WriteChar(pc::kBackspace);
                                 },
                                 0u},
                      ChangeCase{"AReset", [](Screen& s) { s.Reset(); }, Screen::kAllRows}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ScreenTest, AFreshScreenHasEveryRowToShow) {
  Screen screen;
  // The constructor runs Reset, which marks every row.
  EXPECT_EQ(screen.TakeChangedRows(), Screen::kAllRows);
}

TEST(ScreenTest, ABlankRowHoldsOnlySpacesNulsAndFFs) {
  Screen screen;
  EXPECT_TRUE(screen.RowBlank(25));
  for (const int code : {0x00, 0xFF, 0x20}) {
    // The cursor goes back to column 1 each time, so each code replaces the last one.
    screen.GotoXY(1, 25);
    screen.WriteChar(static_cast<uint8_t>(code));
    EXPECT_TRUE(screen.RowBlank(25)) << code;
  }
  // After the space the cursor is at column 2; a visible character there makes the row non-blank.
  screen.WriteChar('.');
  EXPECT_FALSE(screen.RowBlank(25));
}

}  // namespace
}  // namespace console
