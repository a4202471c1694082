#include "transfer/status_line.h"

#include <array>

#include "console/console.h"
#include "transfer/form_access.h"

StatusLineState statusLine;

void StatusLineState::Reset() {
  *this = {};
}

namespace {

constexpr uint8_t kBell = 0x07;
constexpr int kErrorLineLimit = 80;
constexpr std::string_view kUndefinedIoError = "Undefined I/O ERROR:  ";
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

constexpr IoErrorEntry kIoErrorTexts[] = {
    {2, "File not found"},
    {3, "Path not found"},
    {4, "Too many open files"},
    {5, "File access denied"},
    {6, "Invalid File Handle"},
    {12, "Invalid File access code"},
    {15, "Invalid Drive Number"},
    {16, "Cannot remove current directory"},
    {17, "Cannot rename accross drives"},
    {100, "Disk read error"},
    {101, "Disk write error"},
    {102, "File not assigned"},
    {103, "File not open"},
    {104, "File not open for input"},
    {105, "File not open for output"},
    {106, "Invalid numeric format"},
    {150, "Disk is write protected"},
    {151, "Unknown unit"},
    {152, "Drive not ready"},
    {153, "Unknown command"},
    {154, "CRC error in data"},
    {155, "Bad drive request structure length"},
    {156, "Disk seek error"},
    {157, "Unknown media type"},
    {158, "Sector not found"},
    {159, "Printer out of paper"},
    {160, "Device write fault"},
    {161, "Device read fault"},
    {162, "Hardware failure"},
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
  statusLine.lastStatus = code;
  ClearFieldAt(kValueColumn, kStatusRow);
  console::WriteText(StatusText(code));
  // The question whether to overwrite is not a failure of the transfer.
  if (code != kStatusFileExists) {
    ClearFieldAt(kRightValueColumn, kCountRow);
    console::WriteNumber(statusLine.errorCount);
    ++statusLine.errorCount;
  }
  formAccess.placeCursor();
}

void ShowErrorLine(std::string_view text) {
  ClearFieldAt(kValueColumn, kStatusRow);
  console::WriteChar(kBell);
  console::WriteText(text.substr(0, kErrorLineLimit));
}

void ShowIoError() {
  std::string_view text = IoErrorText(statusLine.ioResult);
  if (!text.empty()) {
    ShowErrorLine(text);
  } else {
    ShowErrorLine(kUndefinedIoError);
    console::WriteNumber(statusLine.ioResult, kUndefinedCodeWidth);
  }
  formAccess.placeCursor();
}

void ShowFileSize() {
  // An empty file has no blocks: 0 - 1 wraps, and the low 16 bits of the
  // sum come out 0.
  statusLine.blockCount = static_cast<uint16_t>(((statusLine.fileSize - 1u) >> 10) + 1u);
  console::GotoXY(kValueColumn, kSizeRow);
  console::WriteText("        ");
  console::GotoXY(kValueColumn, kSizeRow);
  console::WriteNumber(statusLine.fileSize);
  ClearFieldAt(kRightValueColumn, kSizeRow);
  console::WriteNumber(statusLine.blockCount);
  formAccess.placeCursor();
}
