// The status area of the transfer window and the message tables through
// which the whole program reports.
//
// Principles of operation. Three rows of the transfer window's inner text
// area carry transfer information under the form: row 4 the file size (at
// column 15) and the block count (column 32), row 5 the error count (column
// 32), row 6 the status text (column 15). The labels belong to the window;
// this unit writes only the values, at those positions of the current text
// window, and afterwards puts the cursor back where the user is typing.
// Every status but "File exists. overwrite? " counts as an error.
#pragma once
#include <cstdint>
#include <string_view>

#include "link/protocol.h"
#include "pc/ascii.h"

namespace transfer {

struct StatusLineState {
  uint16_t errorCount;  // shown after "Errors:"; the receiver's error budget
  uint16_t lastStatus;  // last status shown, or 30 + an I/O result
  uint16_t ioResult;    // result of the last file operation
  uint32_t fileSize;    // bytes of the file being transferred
  uint16_t blockCount;  // blocks of fileSize, set by ShowFileSize
  void Reset();         // all 0
};
extern StatusLineState statusLine;

// Positions in the transfer window's inner text area.
inline constexpr int kSizeRow = 4;
inline constexpr int kCountRow = 5;
inline constexpr int kStatusRow = 6;
inline constexpr int kKeyHintRow = 8;         // the key hint, or the protocol line
inline constexpr int kValueColumn = 15;       // file size, block number, status text
inline constexpr int kRightValueColumn = 32;  // block count, error count
inline constexpr int kInnerWidth = 45;        // columns of the inner text area
// Columns from the status text's column to the window's right border.
inline constexpr int kStatusWidth = kInnerWidth - kValueColumn + 1;

// The text of a status code; the empty text for codes outside 1..21.
std::string_view StatusText(uint16_t code);
// The answers to "File exists. overwrite? ", asked at either end: Y, N or
// Escape (as N), NUL-terminated for AwaitAnswer.
inline constexpr char kOverwriteAnswers[] = {'Y', 'N', static_cast<char>(pc::kEscape), 0};
// The text of a file-system result code; empty when the table has none.
std::string_view IoErrorText(uint16_t code);
// Remembers the code in lastStatus, shows its text and, unless it is 19,
// shows errorCount and then counts it: every status shown is an error, and
// errorCount is what the receiver spends its error budget from.
void ShowStatus(uint16_t code);
// Rings the bell and shows the text (at most 80 characters) as the status;
// the cursor stays after the text.
void ShowErrorLine(std::string_view text);
// Shows ioResult's text; errorCount and lastStatus stay as they are.
void ShowIoError();
// Computes blockCount from fileSize and shows both.
void ShowFileSize();

}  // namespace transfer
