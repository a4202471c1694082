// The screen model: an 80 x 25 text screen of code page 437 cells, a text
// window inside it and a cursor, written with the PC's text-mode rules.
//
// Principles of operation. A cell holds a code, a text colour (0..15) and a
// background (0..7). Positions given to the model are 1-based; the window
// is in screen coordinates and the cursor position the program sees is
// relative to the window. Writing a printable code puts it under the cursor
// in the current colours and moves right; past the window's right edge the
// cursor wraps to column 1 of the next row, and below the window's bottom
// row the window (only the window) scrolls up by one row, the new row blank
// in the current colours. 07h counts a bell and prints nothing, 08h moves
// one column back but not past the window's left edge, 0Dh goes to column
// 1, 0Ah to the next row (scrolling at the bottom). Every other code,
// control codes included, is a glyph. Requests outside the screen or the
// window are ignored, as a PC console ignores them.
//
// The model also notes which rows have had a cell written since they were
// last taken (TakeChangedRows), so that whoever shows the screen looks only
// at those: writing, clearing and scrolling note their rows; moving the
// cursor and changing the colours or the cursor's shape change no cell and
// note none.
#pragma once
#include <cstdint>
#include <string>

#include "pc/ascii.h"

namespace console {

struct Cell {
  uint8_t code = ' ';
  uint8_t textColor = 7;
  uint8_t background = 0;
  bool operator==(const Cell&) const = default;
};

class Screen {
 public:
  static constexpr int kColumns = 80;
  static constexpr int kRows = 25;

  Screen() { Reset(); }

  // As after boot: blank, light grey on black, window the whole screen,
  // cursor at the top left, underline cursor (lines 6..7), no bell rung.
  void Reset();

  // Screen coordinates, 1-based, inclusive; refused (false, nothing
  // changed) unless 1 <= left <= right <= 80 and 1 <= top <= bottom <= 25.
  bool SetWindow(int left, int top, int right, int bottom);
  // Window-relative; refused (false) outside the window.
  bool GotoXY(int column, int row);
  int WhereX() const { return cursorX_ - left_ + 1; }
  int WhereY() const { return cursorY_ - top_ + 1; }

  void SetTextColor(uint8_t color) { textColor_ = color & 0x0F; }
  void SetBackground(uint8_t color) { background_ = color & 0x07; }
  uint8_t TextColor() const { return textColor_; }
  uint8_t Background() const { return background_; }

  // The window blank in the current colours; cursor to its top left.
  void ClearScreen();
  // From the cursor to the window's right edge; the cursor stays.
  void ClearToEndOfLine();
  void WriteChar(uint8_t code);

  void SetCursorShape(uint8_t startLine, uint8_t endLine) {
    cursorStart_ = startLine;
    cursorEnd_ = endLine;
  }
  uint8_t CursorStartLine() const { return cursorStart_; }
  uint8_t CursorEndLine() const { return cursorEnd_; }

  // Screen coordinates, 1-based.
  const Cell& At(int x, int y) const { return cells_[y - 1][x - 1]; }
  int CursorX() const { return cursorX_; }
  int CursorY() const { return cursorY_; }
  int BellCount() const { return bellCount_; }
  // Row y as its codes, 80 characters.
  std::string RowText(int y) const;
  // Whether row y holds nothing but blanks (spaces, 00h or FFh).
  bool RowBlank(int y) const;

  // The rows written since the last call, bit y - 1 for row y; notes none
  // from then on until the next write.
  uint32_t TakeChangedRows() {
    const uint32_t rows = changedRows_;
    changedRows_ = 0;
    return rows;
  }
  static constexpr uint32_t kAllRows = (1u << kRows) - 1;

 private:
  void NextRow();
  void ScrollWindowUp();
  Cell Blank() const { return Cell{' ', textColor_, background_}; }
  // Notes rows top to bottom (1-based, inclusive) as written.
  void NoteRows(int top, int bottom) {
    changedRows_ |= (kAllRows >> (kRows - (bottom - top + 1))) << (top - 1);
  }

  Cell cells_[kRows][kColumns];
  int left_, top_, right_, bottom_;
  int cursorX_, cursorY_;
  uint8_t textColor_, background_;
  uint8_t cursorStart_, cursorEnd_;
  int bellCount_;
  uint32_t changedRows_;
};

}  // namespace console
