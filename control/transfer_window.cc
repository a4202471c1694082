/*
 * Draws the framed transfer window and runs the form editor that both ends share. NextKey takes
 * each key, whether typed here or decoded from the serial line. KeyLoopStep then passes it to
 * RunCommand (after a 00h prefix), to the quit dialog (Esc) or to TypeCharacter. The row being
 * edited lives in form.editLine, positions 1 to 30 on columns 14 to 43. ChangeRow copies that line
 * back to its field before it loads another row, so a field is only up to date once the cursor has
 * left its row.
 */
#include "control/transfer_window.h"

#include <array>
#include <string_view>

#include "console/console.h"
#include "control/form.h"
#include "control/quit_dialog.h"
#include "control/startup.h"
#include "control/transfer_command.h"
#include "link/link_messages.h"
#include "link/protocol.h"
#include "link/serial_port.h"
#include "pc/ascii.h"
#include "pc/ports.h"
#include "transfer/status_line.h"

namespace control {

namespace {

// The window's own texts.
struct WindowTexts {
  std::string_view title;
  // Written one per line from inner row 1 by OpenTransferWindow, so rows 1 to 3 label the form's
  // three fields and rows 4 to 6 the remaining lines.
  std::string_view labels[6];
  std::string_view directionLead;
  std::string_view remoteToHost;
  std::string_view hostToRemote;
  std::string_view keyHint;
};
constexpr WindowTexts kText = {
    .title = "             Kestrel transfer window",
    .labels = {"File Name:", "Host Path:", "Remote Path:", "File Size:            Blocks:",
               "Block Number:         Errors:", "Last Error:"},
    .directionLead = "Transfer is from:  ",
    .remoteToHost = "REMOTE > HOST",
    .hostToRemote = "HOST > REMOTE",
    .keyHint = "(ALT D to switch directions ALT S to Start)",
};

// Written to the screen, moves the cursor one place back.

// Frame characters (code page 437) and the window's geometry and colours.
constexpr uint8_t kDoubleTopLeft = 0xC9, kDoubleTopRight = 0xBB;
constexpr uint8_t kDoubleBottomLeft = 0xC8, kDoubleBottomRight = 0xBC;
constexpr uint8_t kDoubleHorizontal = 0xCD, kDoubleVertical = 0xBA;
constexpr uint8_t kJoinLeft = 0xC7, kJoinRight = 0xB6, kSingleHorizontal = 0xC4;
// Screen columns 16 to 64 and rows 6 to 18, inclusive; the inner text area lies within them.
constexpr int kFrameLeft = 16, kFrameTop = 6, kFrameRight = 64, kFrameBottom = 18;
constexpr int kFrameWidth = kFrameRight - kFrameLeft + 1;  // 49
constexpr int kFrameRows = kFrameBottom - kFrameTop + 1;   // 13
constexpr uint8_t kYellow = 14, kBlue = 1;

// The form's editable columns and positions: position i sits on column i + 13.
constexpr int kFirstColumn = 14;
// kLastColumn - kFirstColumn + 1 equals kPositions, so the cursor never goes right of column 43.
constexpr int kLastColumn = 43;
constexpr int kPositions = 30;
constexpr int kPathFieldLength = 30;
// Inner row 7 is screen row 16, just below the six label rows.
constexpr int kDirectionRow = 7;

// Cursor shapes (INT 10h function 01h start and end lines).
constexpr uint8_t kBlockStartLine = 1, kUnderlineStartLine = 6, kCursorEndLine = 7;

// The accepted-key set.
constexpr std::array<bool, 256> MakeAcceptedKeys() {
  // Value-initialised, so every code not named below is rejected.
  std::array<bool, 256> table{};
  auto accept = [&table](int first, int last) {
    for (int code = first; code <= last; ++code) table[code] = true;
  };
  // 00h is the extended-key prefix; the scan code after it must also be in this set, because
  // NextKey reads it like any other key.
  accept(0x00, 0x00);
  accept(pc::kBackspace, pc::kBackspace);
  accept(pc::kCarriageReturn, pc::kCarriageReturn);
  accept(pc::kEscape, pc::kEscape);
  // Ranges are inclusive. Punctuation such as '+', '/' and '[' falls between them, so those keys
  // are still sent to the other end but then dropped.
  accept(0x1F, 0x21);
  accept(0x23, 0x29);
  accept(0x2D, 0x2E);
  accept(0x30, 0x3A);
  accept(0x40, 0x5A);
  accept(0x5C, 0x5C);
  accept(0x5F, 0x7B);
  accept(0x7D, 0x7D);
  return table;
}
constexpr std::array<bool, 256> kAcceptedKeys = MakeAcceptedKeys();

int PositionUnderCursor() {
  // Column 14 gives position 1 and column 43 gives position 30.
  return form.cursorColumn - 13;
}

// Writes editLine's positions first..30 from the cursor on.
void WritePositionsFrom(int first) {
  // Callers must have the screen cursor on position first's column. TypeCharacter places it
  // itself; DeleteUnderCursor relies on it already being there.
  for (int position = first; position <= kPositions; ++position) {
    console::WriteChar(static_cast<uint8_t>(form.editLine.at(position)));
  }
}

void WriteRepeated(uint8_t c, int count) {
  for (int i = 0; i < count; ++i) console::WriteChar(c);
}

void WriteFrameLine(uint8_t left, uint8_t middle, uint8_t right) {
  console::WriteChar(left);
  WriteRepeated(middle, kFrameWidth - 2);
  console::WriteChar(right);
}

void DrawFrame() {
  console::ClearScreen();
  console::SetWindow(kFrameLeft, kFrameTop, kFrameRight, kFrameBottom);
  console::GotoXY(1, 1);
  console::SetBackground(kBlue);
  console::SetTextColor(kYellow);
  console::ClearScreen();
  // One column wider, so that a full-width line followed by a line break
  // does not wrap onto the next row.
  console::SetWindow(kFrameLeft, kFrameTop, kFrameRight + 1, kFrameBottom);
  WriteFrameLine(kDoubleTopLeft, kDoubleHorizontal, kDoubleTopRight);
  console::LineBreak();
  console::WriteText(kText.title);
  console::LineBreak();
  WriteFrameLine(kJoinLeft, kSingleHorizontal, kJoinRight);
  console::LineBreak();
  // Row 2 is the title row, written before its side bars, so the bar at column 1 covers the first
  // space of the title.
  for (int row = 2; row < kFrameRows; ++row) {
    if (row == 3) continue;  // the separator
    console::GotoXY(1, row);
    console::WriteChar(kDoubleVertical);
    console::LineBreak();
    console::GotoXY(kFrameWidth, row);
    console::WriteChar(kDoubleVertical);
    console::LineBreak();
  }
  console::GotoXY(1, kFrameRows);
  WriteFrameLine(kDoubleBottomLeft, kDoubleHorizontal, kDoubleBottomRight);
}

void ShowPathField(int row) {
  // The field length is forced to 30 before drawing, so each path shows as exactly 30 characters
  // on columns 14 to 43.
  FieldText& field = FieldOfRow(row);
  field.SetLength(kPathFieldLength);
  console::GotoXY(kFirstColumn, row);
  console::WriteText(field.view());
}

void RunCommandCode(uint8_t code) {
  // RunCommand reads its command from currentKey, so the caller's key in there is overwritten.
  form.currentKey = code;
  RunCommand();
}

void ChangeRow(int newRow) {
  // Saves the edited line before currentRow changes, since FieldOfRow(currentRow) names a
  // different field afterwards; the cursor keeps its column.
  FieldOfRow(form.currentRow).CopyFrom(form.editLine);
  form.currentRow = static_cast<uint16_t>(newRow);
  PlaceFormCursor();
  form.editLine.CopyFrom(FieldOfRow(form.currentRow));
}

void DeleteUnderCursor() {
  int p = PositionUnderCursor();
  // Pulls positions p+1..30 one place left and blanks position 30; at column 43 only position 30
  // is blanked.
  for (int position = p; position < kPositions; ++position) {
    form.editLine.at(position) = form.editLine.at(position + 1);
  }
  form.editLine.at(kPositions) = ' ';
  WritePositionsFrom(p);
  console::LineBreak();
  PlaceFormCursor();
}

void SwitchDirection() {
  // Flips the shared direction flag first, so ShowDirection prints the new direction.
  serial::linkState.remoteToHost = !serial::linkState.remoteToHost;
  ShowDirection();
  // Only the REMOTE end sends the direction byte, twice. The HOST flips on its own when the Alt D
  // keys it receives run through this same function.
  if (IsRemoteEnd()) {
    uint8_t pair =
        serial::linkState.remoteToHost ? serial::kRemoteToHostByte : serial::kHostToRemoteByte;
    serial::SendByte(pair);
    serial::SendByte(pair);
  }
}

}  // namespace

bool IsAcceptedKey(uint8_t key) {
  return kAcceptedKeys[key];
}

bool IsFieldCharacter(uint8_t key) {
  return IsAcceptedKey(key) && key != kExtendedPrefix && key != pc::kBackspace &&
         key != pc::kCarriageReturn && key != pc::kEscape;
}

void PlaceFormCursor() {
  console::GotoXY(form.cursorColumn, form.currentRow);
}

uint8_t NextKey() {
  // A local key goes out through SendPair before it is checked, so even rejected keys reach the
  // other end. The processor idles until the next interrupt only when neither source had anything.
  for (;;) {
    bool keyTaken = console::KeyWaiting();
    if (keyTaken) {
      uint8_t key = console::ReadKey();
      serial::SendPair(key);
      if (IsAcceptedKey(key)) return key;
    }
    uint8_t received;
    // Checked even after a rejected local key, so typing never holds back a line byte; bytes that
    // do not decode to an accepted key are skipped.
    if (serial::TryReadByte(received)) {
      uint8_t key;
      if (serial::DecodeLineByte(received, key) && IsAcceptedKey(key)) return key;
    } else if (!keyTaken) {
      pc::WaitForInterrupt();
    }
  }
}

uint8_t AwaitAnswer(std::string_view answers) {
  // The upper-cased key is left in currentKey as well as returned. With an empty answers string no
  // key ever matches.
  do {
    form.currentKey = pc::UpperCase(NextKey());
  } while (answers.find(static_cast<char>(form.currentKey)) == std::string_view::npos);
  return form.currentKey;
}

void RunCommand() {
  switch (form.currentKey) {
    case kRight:
      // Right and Left stop at the field's ends and do not wrap.
      if (form.cursorColumn < kLastColumn) ++form.cursorColumn;
      PlaceFormCursor();
      break;
    case kLeft:
      if (form.cursorColumn > kFirstColumn) --form.cursorColumn;
      PlaceFormCursor();
      break;
    case kHome:
      form.cursorColumn = kFirstColumn;
      PlaceFormCursor();
      break;
    case kEnd:
      form.cursorColumn = kLastColumn;
      // Looks at position cursorColumn - 14, one left of the cursor's own. It therefore stops just
      // after the last non-blank of positions 1 to 29: for "C:\DATA" it stops on column 21
      // (position 8), and a full field keeps column 43. Position 30 alone is never looked at.
      while (form.cursorColumn > kFirstColumn &&
             form.editLine.at(form.cursorColumn - kFirstColumn) == ' ') {
        --form.cursorColumn;
      }
      PlaceFormCursor();
      break;
    case kDown:
      // Rows wrap: Down from row 3 goes to row 1, and Up from row 1 goes to row 3.
      ChangeRow(form.currentRow == 3 ? 1 : form.currentRow + 1);
      break;
    case kUp:
      ChangeRow(form.currentRow == 1 ? 3 : form.currentRow - 1);
      break;
    case kDelete:
      DeleteUnderCursor();
      break;
    case kInsert:
      form.insertMode = !form.insertMode;
      console::SetCursorShape(form.insertMode ? kBlockStartLine : kUnderlineStartLine,
                              kCursorEndLine);
      break;
    case kAltD:
      SwitchDirection();
      break;
    case kAltS:
      TransferCommand();
      break;
    default:
      break;
  }
}

void TypeCharacter() {
  switch (form.currentKey) {
    case pc::kBackspace:
      // Backspace is Left then Delete, so from column 20 it removes position 6 and leaves the
      // cursor on column 19. At column 14 nothing happens.
      if (form.cursorColumn > kFirstColumn) {
        RunCommandCode(kLeft);
        RunCommandCode(kDelete);
      }
      return;
    case pc::kCarriageReturn:
      // Enter moves to the next row (wrapping 3 to 1) and back to column 14.
      RunCommandCode(kDown);
      RunCommandCode(kHome);
      return;
    default:
      break;
  }
  uint8_t key = form.currentKey;
  int p = PositionUnderCursor();
  // Insert mode shifts positions p..29 one place right, dropping position 30, then redraws them.
  // At position 30 there is nothing to shift, and the key simply replaces it.
  if (form.insertMode && p < kPositions) {
    for (int position = kPositions - 1; position >= p; --position) {
      form.editLine.at(position + 1) = form.editLine.at(position);
    }
    PlaceFormCursor();
    WritePositionsFrom(p);
  }
  PlaceFormCursor();
  console::WriteChar(key);
  form.editLine.at(p) = static_cast<char>(key);
  // At column 43 the cursor stays put: the backspace moves the screen cursor back onto the
  // character just written, so another key replaces position 30 again.
  if (form.cursorColumn < kLastColumn) {
    ++form.cursorColumn;
  } else {
    console::WriteChar(pc::kBackspace);
  }
}

void ShowDirection() {
  console::GotoXY(1, kDirectionRow);
  console::WriteText(kText.directionLead);
  console::WriteText(serial::linkState.remoteToHost ? kText.remoteToHost : kText.hostToRemote);
  console::LineBreak();
  PlaceFormCursor();
}

void ShowKeyHint() {
  console::GotoXY(1, transfer::kKeyHintRow);
  console::WriteText(kText.keyHint);
  console::LineBreak();
  PlaceFormCursor();
}

void KeyLoopStep() {
  form.currentKey = NextKey();
  // The scan code is also read through NextKey, so it too is sent on and must be an accepted key.
  // If the scan code is rejected, the next accepted key stands in as the command.
  if (form.currentKey == kExtendedPrefix) {
    form.currentKey = NextKey();
    RunCommand();
  } else if (form.currentKey == pc::kEscape) {
    QuitDialog();
  } else {
    TypeCharacter();
  }
}

void OpenTransferWindow() {
  DrawFrame();
  console::SetWindow(kInnerLeft, kInnerTop, kInnerRight, kInnerBottom);
  for (std::string_view label : kText.labels) {
    console::WriteText(label);
    console::LineBreak();
  }
  ShowDirection();
  // Only the path rows are drawn here; the File Name field is not shown when the window opens.
  ShowPathField(kHostPathRow);
  ShowPathField(kRemotePathRow);
  ShowKeyHint();
  // The HOST starts on the Host Path row: the first Enter of the REMOTE's
  // form fill is taken by the start-up exchange, so the paths that follow
  // land on their rows and both ends end on row 1.
  form.currentRow = IsHostEnd() ? kHostPathRow : kFileNameRow;
  console::GotoXY(kFirstColumn, form.currentRow);
  form.editLine.CopyFrom(FieldOfRow(form.currentRow));
  // This toggles insertMode, so it turns insert mode on and shows the block cursor only when
  // insertMode was false beforehand.
  RunCommandCode(kInsert);
}

void DrawTransferWindow() {
  OpenTransferWindow();
  for (;;) KeyLoopStep();
}

}  // namespace control
