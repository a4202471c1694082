/*
 * Implements the screen model's storage, its window and cursor bookkeeping and the PC text-mode
 * writing rules, with cells_ indexed [y - 1][x - 1] from 1-based positions. Each operation that
 * writes cells marks rows in changedRows_, through NoteRows or a single bit. WriteChar leaves
 * wrapping and scrolling to NextRow and ScrollWindowUp, which touch only the window.
 */
#include "console/screen.h"

namespace console {

// The colours are set before the cells because Blank() uses the current colours; marking every row
// makes the next draw show the whole screen.
void Screen::Reset() {
  textColor_ = 7;
  background_ = 0;
  for (auto& row : cells_) {
    for (auto& cell : row) cell = Blank();
  }
  left_ = 1;
  top_ = 1;
  right_ = kColumns;
  bottom_ = kRows;
  cursorX_ = 1;
  cursorY_ = 1;
  cursorStart_ = 6;
  cursorEnd_ = 7;
  bellCount_ = 0;
  changedRows_ = kAllRows;
}

bool Screen::SetWindow(int left, int top, int right, int bottom) {
  // Checked before any field changes, so a refused window leaves the old window and cursor as they
  // were.
  if (left < 1 || top < 1 || right > kColumns || bottom > kRows || left > right || top > bottom) {
    return false;
  }
  left_ = left;
  top_ = top;
  right_ = right;
  bottom_ = bottom;
  cursorX_ = left;
  cursorY_ = top;
  return true;
}

bool Screen::GotoXY(int column, int row) {
  // Converted to screen coordinates first: with left 10 and right 40, column 31 is x 40 and
  // accepted, column 32 is x 41 and refused.
  const int x = left_ + column - 1;
  const int y = top_ + row - 1;
  if (column < 1 || row < 1 || x > right_ || y > bottom_) return false;
  cursorX_ = x;
  cursorY_ = y;
  return true;
}

void Screen::ClearScreen() {
  for (int y = top_; y <= bottom_; ++y) {
    // Blanks take the current colours, so a clear paints the window in the current background.
    for (int x = left_; x <= right_; ++x) cells_[y - 1][x - 1] = Blank();
  }
  NoteRows(top_, bottom_);
  cursorX_ = left_;
  cursorY_ = top_;
}

void Screen::ClearToEndOfLine() {
  for (int x = cursorX_; x <= right_; ++x) cells_[cursorY_ - 1][x - 1] = Blank();
  NoteRows(cursorY_, cursorY_);
}

void Screen::WriteChar(uint8_t code) {
  // Bell, backspace and CR change no cell and note no row; a line feed notes rows only when it
  // scrolls.
  switch (code) {
    case pc::kBell:
      ++bellCount_;
      return;
    case pc::kBackspace:
      if (cursorX_ > left_) --cursorX_;
      return;
    case pc::kCarriageReturn:
      cursorX_ = left_;
      return;
    case pc::kLineFeed:
      NextRow();
      return;
    default:
      cells_[cursorY_ - 1][cursorX_ - 1] = Cell{code, textColor_, background_};
      changedRows_ |= 1u << (cursorY_ - 1);
      // A write in the window's last column moves the cursor to the left edge of the next row, so
      // a write in the bottom-right corner scrolls the window.
      if (++cursorX_ > right_) {
        cursorX_ = left_;
        NextRow();
      }
  }
}

std::string Screen::RowText(int y) const {
  std::string text;
  // Reads the full screen width, not just the window.
  for (int x = 1; x <= kColumns; ++x) text += static_cast<char>(At(x, y).code);
  return text;
}

bool Screen::RowBlank(int y) const {
  for (const Cell& cell : cells_[y - 1]) {
    if (cell.code != ' ' && cell.code != 0x00 && cell.code != 0xFF) return false;
  }
  return true;
}

void Screen::NextRow() {
  if (cursorY_ < bottom_) {
    ++cursorY_;
  } else {
    ScrollWindowUp();
  }
}

void Screen::ScrollWindowUp() {
  // Each window row takes the cells of the one below, within the window's columns only; columns
  // outside the window are left as they are.
  for (int y = top_; y < bottom_; ++y) {
    for (int x = left_; x <= right_; ++x) cells_[y - 1][x - 1] = cells_[y][x - 1];
  }
  for (int x = left_; x <= right_; ++x) cells_[bottom_ - 1][x - 1] = Blank();
  NoteRows(top_, bottom_);
}

}  // namespace console
