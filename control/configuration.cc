#include "control/configuration.h"

#include <cstdint>
#include <string_view>

#include "console/console.h"
#include "control/form.h"
#include "control/transfer_window.h"
#include "dos/dos_file.h"
#include "dos/replacement.h"
#include "link/link_messages.h"
#include "pc/ascii.h"
#include "pc/clock.h"

namespace control {

namespace {

constexpr std::string_view kConfigurationName = "PLOVER.CNF";
constexpr uint32_t kMessagePauseMs = 3000;

constexpr std::string_view kReading = " reading PLOVER.CNF.";
constexpr std::string_view kOpening = " opening PLOVER.CNF.";
constexpr std::string_view kWriting = " writing PLOVER.CNF.";

constexpr char kRemoteToHostDigit = '1';
constexpr std::string_view kRemoteToHostLine = "1";
constexpr std::string_view kHostToRemoteLine = "0";

void ReportIoError(uint16_t code, std::string_view step) {
  console::WriteChar(pc::kBell);
  console::WriteText("IOerror ");
  console::WriteNumber(code);
  console::WriteText(step);
  console::LineBreak();
  pc::PauseMs(kMessagePauseMs);
}

// Takes the result of the last file step; reports it unless it is 0.
bool StepSucceeded(std::string_view step) {
  uint16_t code = pc::IoResult();
  if (code != 0) ReportIoError(code, step);
  return code == 0;
}

// The line replaces the row's first characters; the rest keep their blanks.
// Only the characters the form types are kept: the line reaches the other
// end as keys, and the other end's form drops or acts on the rest, so the
// two copies would differ from the start.
void ReadPathLine(pc::DosFile& file, int row) {
  FieldText& field = FieldOfRow(row);
  int length = pc::ReadLine(file, field.chars, FieldText::capacity);
  int kept = 0;
  for (int i = 0; i < length; ++i) {
    if (IsFieldCharacter(static_cast<uint8_t>(field.chars[i])))
      field.chars[kept++] = field.chars[i];
  }
  for (int i = kept; i < length; ++i) field.chars[i] = ' ';
  field.SetLength(kept);
  StepSucceeded(kReading);
}

bool WriteLines(pc::DosFile& file) {
  bool written = true;
  pc::WriteLine(file, FieldOfRow(kHostPathRow).view());
  written &= StepSucceeded(kWriting);
  pc::WriteLine(file, FieldOfRow(kRemotePathRow).view());
  written &= StepSucceeded(kWriting);
  pc::WriteLine(file, serial::linkState.remoteToHost ? kRemoteToHostLine : kHostToRemoteLine);
  written &= StepSucceeded(kWriting);
  return written;
}

}  // namespace

void ReadConfiguration() {
  pc::DosFile file;
  pc::AssignInWorkingDirectory(file, kConfigurationName);
  pc::ResetText(file);
  // No file (or no access to it): the start values stand, silently.
  if (pc::IoResult() != 0) return;
  ReadPathLine(file, kHostPathRow);
  ReadPathLine(file, kRemotePathRow);
  char direction = pc::ReadCharSkipLine(file);
  StepSucceeded(kReading);
  serial::linkState.remoteToHost = direction == kRemoteToHostDigit;
  pc::Close(file);
  pc::IoResult();
}

void WriteConfiguration() {
  pc::DosFile target;
  pc::AssignInWorkingDirectory(target, kConfigurationName);
  pc::DosFile replacement;
  pc::RewriteTextBeside(replacement, target);
  if (pc::IoResult() != 0) {
    // No room for a file beside it (a directory we may not write, say):
    // rewrite PLOVER.CNF in place, which is all that is left to try.
    pc::RewriteText(target);
    StepSucceeded(kOpening);
    WriteLines(target);
    pc::Close(target);
    pc::IoResult();
    return;
  }
  bool written = WriteLines(replacement);
  pc::Close(replacement);
  uint16_t closeResult = pc::IoResult();
  if (written && closeResult != 0) ReportIoError(closeResult, kWriting);
  if (written && closeResult == 0) {
    // Refused with 5 when PLOVER.CNF is read-only: the rename must not get
    // around that protection, and the user hears it as on the create.
    pc::ReplaceFile(replacement, target);
    if (StepSucceeded(kOpening)) return;
  }
  // The old PLOVER.CNF stays as it was; the incomplete new one goes.
  pc::Erase(replacement);
  pc::IoResult();
}

}  // namespace control
