/*
 * Owns the shared StatusLineState and writes values into the transfer window's status rows: status
 * texts by code, file-system error texts by result code, and the file size with its block count.
 * Each Show function moves to a fixed row and column of the current text window and clears that
 * field to the end of the line before writing. Every Show function except ShowErrorLine finishes
 * with formAccess.placeCursor, which returns the cursor to the form. ShowStatus also counts every
 * status except the file-exists question into errorCount.
 */
#include "transfer/status_line.h"

#include <array>

#include "console/console.h"
#include "dos/dos_file.h"
#include "transfer/form_access.h"

namespace transfer {

StatusLineState statusLine;

void StatusLineState::Reset() {
  *this = {};
}

namespace {

// ShowErrorLine cuts longer texts to this many characters.
constexpr int kErrorLineLimit = 80;
constexpr std::string_view kUndefinedIoError = "Undefined I/O ERROR:  ";
// Codes missing from the table are printed after the prefix in a field at least this wide. For
// example, 7 shows as "  7" and 1000 shows all four digits.
constexpr int kUndefinedCodeWidth = 3;

// Indexed by status code; slot 0 and 18 are the empty text.
constexpr std::array<std::string_view, 22> kStatusTexts = {
    "",
    "Unable to syncronize",
    "Received NAK in sector",
    "Timeout in sector",
    "Got another \"C\"",
    "No ACK on sector",
    "No ACK on EOT",
    "Transfer complete",
    "Timeout",
    "Filenames don't match!",
    "Error - No starting SOH",
    "Transfer aborted.",
    "Short Block error",
    "CRC error",
    "Duplicate sector ",
    "Synchronization error",
    "Sector number error",
    "Aborting",
    "",
    "File exists. overwrite? ",
    "Aborted by other end.",
    "Carrier Lost",
};

struct IoErrorEntry {
  uint16_t code;
  std::string_view text;
};

// Searched linearly by IoErrorText. A code not listed yields the empty text, which ShowIoError
// treats as undefined.
constexpr IoErrorEntry kIoErrorTexts[] = {
    {pc::kFileNotFound, "File not found"},
    {pc::kPathNotFound, "Path not found"},
    {pc::kTooManyOpenFiles, "Too many open files"},
    {pc::kAccessDenied, "File access denied"},
    {pc::kInvalidHandle, "Invalid File Handle"},
    {pc::kInvalidFileAccessCode, "Invalid File access code"},
    {pc::kInvalidDrive, "Invalid Drive Number"},
    {pc::kCannotRemoveCurrentDirectory, "Cannot remove current directory"},
    {pc::kRenameAcrossDrives, "Cannot rename accross drives"},
    {pc::kDiskReadError, "Disk read error"},
    {pc::kDiskWriteError, "Disk write error"},
    {pc::kNotAssigned, "File not assigned"},
    {pc::kNotOpen, "File not open"},
    {pc::kNotOpenForInput, "File not open for input"},
    {pc::kNotOpenForOutput, "File not open for output"},
    {pc::kInvalidNumericFormat, "Invalid numeric format"},
    {pc::kWriteProtected, "Disk is write protected"},
    {pc::kUnknownUnit, "Unknown unit"},
    {pc::kDriveNotReady, "Drive not ready"},
    {pc::kUnknownCommand, "Unknown command"},
    {pc::kCrcErrorInData, "CRC error in data"},
    {pc::kBadRequestLength, "Bad drive request structure length"},
    {pc::kSeekError, "Disk seek error"},
    {pc::kUnknownMediaType, "Unknown media type"},
    {pc::kSectorNotFound, "Sector not found"},
    {pc::kPrinterOutOfPaper, "Printer out of paper"},
    {pc::kDeviceWriteFault, "Device write fault"},
    {pc::kDeviceReadFault, "Device read fault"},
    {pc::kHardwareFailure, "Hardware failure"},
};

void ClearFieldAt(int column, int row) {
  console::GotoXY(column, row);
  console::ClearToEndOfLine();
}

}  // namespace

std::string_view StatusText(uint16_t code) {
  return code < kStatusTexts.size() ? kStatusTexts[code] : std::string_view();
}

std::string_view IoErrorText(uint16_t code) {
  for (const IoErrorEntry& entry : kIoErrorTexts) {
    if (entry.code == code) return entry.text;
  }
  return {};
}

void ShowStatus(uint16_t code) {
  // lastStatus is recorded before drawing, even when the code's text is empty.
  statusLine.lastStatus = code;
  ClearFieldAt(kValueColumn, kStatusRow);
  console::WriteText(StatusText(code));
  // The question whether to overwrite is not a failure of the transfer.
  if (code != serial::kStatusFileExists) {
    // The count is shown before it is incremented: with errorCount 4 the row shows 4 and the field
    // becomes 5.
    ClearFieldAt(kRightValueColumn, kCountRow);
    console::WriteNumber(statusLine.errorCount);
    ++statusLine.errorCount;
  }
  formAccess.placeCursor();
}

void ShowErrorLine(std::string_view text) {
  ClearFieldAt(kValueColumn, kStatusRow);
  // There is no placeCursor here, so the cursor stays just after the text.
  console::WriteChar(pc::kBell);
  console::WriteText(text.substr(0, kErrorLineLimit));
}

void ShowIoError() {
  std::string_view text = IoErrorText(statusLine.ioResult);
  if (!text.empty()) {
    ShowErrorLine(text);
  } else {
    ShowErrorLine(kUndefinedIoError);
    // The code is appended after the prefix, for example "Undefined I/O ERROR:  163".
    console::WriteNumber(statusLine.ioResult, kUndefinedCodeWidth);
  }
  formAccess.placeCursor();
}

void ShowFileSize() {
  // An empty file has no blocks: 0 - 1 wraps, and the low 16 bits of the
  // sum come out 0.
  statusLine.blockCount = static_cast<uint16_t>(((statusLine.fileSize - 1u) >> 10) + 1u);
  console::GotoXY(kValueColumn, kSizeRow);
  // Eight spaces blank the previous size, so 5 written after 12345678 leaves no stray digits.
  console::WriteText("        ");
  console::GotoXY(kValueColumn, kSizeRow);
  console::WriteNumber(statusLine.fileSize);
  ClearFieldAt(kRightValueColumn, kSizeRow);
  console::WriteNumber(statusLine.blockCount);
  formAccess.placeCursor();
}

}  // namespace transfer
