#include "control/transfer_command.h"

#include <string_view>

#include "console/console.h"
#include "control/form.h"
#include "control/startup.h"
#include "control/transfer_window.h"
#include "dos/dos_file.h"
#include "dos/replacement.h"
#include "link/link_messages.h"
#include "link/protocol.h"
#include "link/serial_port.h"
#include "pc/ascii.h"
#include "pc/clock.h"
#include "pc/process.h"
#include "transfer/block_format.h"
#include "transfer/progress_title.h"
#include "transfer/receiver.h"
#include "transfer/sender.h"
#include "transfer/status_line.h"

namespace control {

TransferCommandState transferCommand;

void TransferCommandState::Reset() {
  *this = TransferCommandState();  // the file forgotten, as in BlockFormatState
}

void RemovePartialReception() {
  if (!transferCommand.receiving) return;
  transferCommand.receiving = false;
  pc::Close(transfer::blockFormat.transferFile);
  pc::IoResult();
  pc::Erase(transfer::blockFormat.transferFile);
  pc::IoResult();
}

namespace {

struct CommandTexts {
  std::string_view reading;
  std::string_view opening;
  std::string_view counterBlanks;
};
constexpr CommandTexts kText = {
    .reading = "Reading ",
    .opening = "opening ",
    .counterBlanks = "        ",
};

constexpr int kFileExistsMarks = 10;
constexpr int kCancelAttempts = 5;
constexpr int16_t kReplySeconds = 1;
constexpr uint32_t kCancelPauseMs = 1000;
constexpr uint32_t kAbortAcknowledgePauseMs = 1000;
constexpr uint32_t kPathMessagePauseMs = 2000;
constexpr uint16_t kOverwriteConfirmed = 1;  // ioResult after the answer Y

// While the receiver writes the fresh file, the process may end in the
// middle of it (lost carrier, blocked line, a request to end): ExitHandler
// then removes the partial file first (RemovePartialReception).
void ReceiveWithCleanupOnExit() {
  transferCommand.receiving = true;
  transfer::ReceiveFile();
  transferCommand.receiving = false;
}

uint8_t LowByte(uint16_t value) {
  return static_cast<uint8_t>(value & 0xFF);
}

void ClearCounters() {
  for (int row : {transfer::kSizeRow, transfer::kCountRow}) {
    console::GotoXY(transfer::kValueColumn, row);
    console::WriteText(kText.counterBlanks);
    console::LineBreak();
  }
  for (int row : {transfer::kSizeRow, transfer::kCountRow}) {
    console::GotoXY(transfer::kRightValueColumn, row);
    console::ClearToEndOfLine();
  }
}

// The I/O message for ioResult, then, two seconds later, what this end was
// doing with which path; this end gives up. A pending close result is
// taken after the message, as it would mask the code shown.
void ReportFileFailure(std::string_view doing, bool closeFile) {
  transfer::GiveUpOnFileError(transfer::statusLine.ioResult);
  if (closeFile) {
    pc::Close(transfer::blockFormat.transferFile);
    transfer::statusLine.ioResult = pc::IoResult();
  }
  pc::PauseMs(kPathMessagePauseMs);
  console::GotoXY(transfer::kValueColumn, transfer::kStatusRow);
  console::ClearToEndOfLine();
  console::WriteText(doing);
  // Clipped at the window's right border: a long path must not run on over
  // the direction line, the key hint and the frame.
  console::WriteText(form.filePath.view().substr(0, transfer::kStatusWidth - doing.size()));
  console::LineBreak();
  PlaceFormCursor();
}

void RunSendingEnd() {
  pc::Reset(transfer::blockFormat.transferFile);
  transfer::statusLine.ioResult = pc::IoResult();
  if (transfer::statusLine.ioResult == 0) {
    transfer::statusLine.fileSize = pc::FileSize(transfer::blockFormat.transferFile);
    transfer::statusLine.ioResult = pc::IoResult();
  }
  if (transfer::statusLine.ioResult != 0) {
    ReportFileFailure(kText.reading, false);
    return;
  }
  transfer::SendFile();
}

// The overwrite question, answered at either end. True on Y.
bool OverwriteConfirmed() {
  transfer::ShowStatus(serial::kStatusFileExists);
  for (int i = 0; i < kFileExistsMarks; ++i) serial::SendByte(serial::kFileExistsMark);
  if (AwaitAnswer(transfer::kOverwriteAnswers) == 'Y') {
    transfer::ShowStatus(serial::kStatusEmpty);
    return true;
  }
  serial::linkState.localAbort = true;
  transfer::ShowStatus(serial::kStatusAborted);
  return false;
}

// Receives into a fresh file beside the target and puts it in the
// target's place only when the transfer completed. openResult is what
// opening the target for writing gave (0 after the answer Y): a target that
// exists but cannot be written is refused with that result, as creating it
// would be, so the fresh file never gets around a read-only target.
void ReceiveIntoReplacement(uint16_t openResult) {
  bool replacementCreated = false;
  if (openResult == 0 || openResult == pc::kFileNotFound) {
    pc::Assign(transferCommand.receiveTarget, form.filePath.view());
    pc::RewriteBeside(transfer::blockFormat.transferFile, transferCommand.receiveTarget);
    transfer::statusLine.ioResult = pc::IoResult();
    replacementCreated = transfer::statusLine.ioResult == 0;
  } else {
    transfer::statusLine.ioResult = openResult;
  }
  if (transfer::statusLine.ioResult != 0) ReportFileFailure(kText.opening, true);
  if (!serial::linkState.localAbort) ReceiveWithCleanupOnExit();
  if (!replacementCreated) return;
  pc::Close(
      transfer::blockFormat.transferFile);  // the receiver closed it after a completed transfer
  pc::IoResult();
  if (!serial::linkState.localAbort && !serial::linkState.peerAbort) {
    pc::ReplaceFile(transfer::blockFormat.transferFile, transferCommand.receiveTarget);
    transfer::statusLine.ioResult = pc::IoResult();
    if (transfer::statusLine.ioResult == 0) return;
    ReportFileFailure(kText.opening, false);
  }
  pc::Erase(transfer::blockFormat.transferFile);
  pc::IoResult();
}

void RunReceivingEnd() {
  pc::Reset(transfer::blockFormat.transferFile);
  uint16_t openResult = pc::IoResult();
  transfer::statusLine.ioResult = openResult;
  // A symbolic link whose target is missing is still something at that
  // name: replacing it is the user's choice, as for a file. On Y the link
  // itself is replaced (ReplaceFile renames over the name), never followed.
  if (openResult == pc::kFileNotFound && pc::IsSymbolicLink(transfer::blockFormat.transferFile)) {
    if (!OverwriteConfirmed()) return;
    transfer::statusLine.ioResult = kOverwriteConfirmed;
  } else if (openResult == 0) {
    // Only looked at here: the file is replaced after the transfer.
    pc::Close(transfer::blockFormat.transferFile);
    pc::IoResult();
    if (!OverwriteConfirmed()) return;
    transfer::statusLine.ioResult = kOverwriteConfirmed;
  }
  ReceiveIntoReplacement(openResult);
}

void SendCancelPairs() {
  console::WriteChar(pc::kBell);
  pc::PauseMs(kCancelPauseMs);
  serial::PurgeInput();
  serial::SendByte(serial::kCancelByte);
  serial::SendByte(serial::kCancelByte);
  pc::PauseMs(kCancelPauseMs);
  serial::SendByte(serial::kCancelByte);
  serial::SendByte(serial::kCancelByte);
}

// Tells the other end that this end gave up, waits for its acknowledgement
// (at most five attempts) and relays the last status.
void CancelExchange() {
  int attemptsLeft = kCancelAttempts;
  for (;;) {
    SendCancelPairs();
    --attemptsLeft;
    serial::linkState.lastReceived = serial::ReceiveByte(kReplySeconds);
    uint8_t reply = LowByte(serial::linkState.lastReceived);
    if (reply != serial::kAcknowledgeByte && reply != serial::kCancelByte && attemptsLeft > 0)
      continue;
    serial::linkState.lastReceived = serial::ReceiveByte(kReplySeconds);
    uint16_t second = serial::ReceiveByte(kReplySeconds);
    if (LowByte(second) == serial::kAcknowledgeByte ||
        LowByte(serial::linkState.lastReceived) == serial::kCancelByte || attemptsLeft == 0) {
      break;
    }
  }
  serial::SendByte(serial::kStatusRelayByte);
  serial::SendByte(serial::kStatusRelayByte);
  serial::SendByte(LowByte(transfer::statusLine.lastStatus));
  serial::SendByte(LowByte(transfer::statusLine.lastStatus));
  transfer::ShowStatus(serial::kStatusAborted);
}

// Answers the other end's cancel exchange and lets its cancel pairs pass.
void AcknowledgePeerAbort() {
  serial::SendByte(serial::kAcknowledgeByte);
  serial::SendByte(serial::kAcknowledgeByte);
  transfer::ShowStatus(serial::kStatusAbortedByOther);
  pc::PauseMs(kAbortAcknowledgePauseMs);
  do {
    serial::linkState.lastReceived = serial::ReceiveByte(kReplySeconds);
  } while (serial::linkState.lastReceived == serial::kCancelByte);
}

}  // namespace

void BuildFilePath() {
  const FieldText& path = FieldOfRow(IsHostEnd() ? kHostPathRow : kRemotePathRow);
  const FieldText& name = FieldOfRow(kFileNameRow);
  std::string_view pathText = path.view();
  size_t n = pathText.find(' ');
  if (n == std::string_view::npos) n = pathText.size();
  if (n > 0) {
    form.filePath.Assign(pathText.substr(0, n));
    if (form.filePath.at(form.filePath.length) != '\\') form.filePath.Append('\\');
    form.filePath.Append(name.view());
  } else {
    form.filePath.Assign(name.view());
  }
  size_t blank = form.filePath.view().find(' ');
  if (blank != std::string_view::npos && blank != 0)
    form.filePath.SetLength(static_cast<int>(blank));
}

bool IsSendingEnd() {
  return IsHostEnd() ? !serial::linkState.remoteToHost : serial::linkState.remoteToHost;
}

uint8_t DecoderByteAfterTransfer(uint16_t lastValue) {
  // Nothing received: the low byte 00h would turn the other end's next
  // extended key (FFh 00h) into a key FFh and type its scan code. Carry on
  // as after a complete pair instead.
  if (lastValue == serial::kTimedOut) return serial::kAfterControlPair;
  return LowByte(lastValue);
}

void TransferCommand() {
  serial::linkState.localAbort = false;
  serial::linkState.peerAbort = false;
  transfer::ShowStatus(serial::kStatusEmpty);
  ClearCounters();
  FieldOfRow(form.currentRow).CopyFrom(form.editLine);
  BuildFilePath();
  transfer::BeginTransferProgress(FieldOfRow(kFileNameRow).view());
  pc::Assign(transfer::blockFormat.transferFile, form.filePath.view());
  if (IsSendingEnd()) {
    RunSendingEnd();
  } else {
    RunReceivingEnd();
  }

  if (serial::linkState.localAbort) CancelExchange();
  if (serial::linkState.peerAbort && !serial::linkState.localAbort) AcknowledgePeerAbort();
  transfer::EndTransferProgress();
  serial::linkState.previousLineByte = DecoderByteAfterTransfer(serial::linkState.lastReceived);
  serial::linkState.localAbort = false;
  serial::linkState.peerAbort = false;
  PlaceFormCursor();
  pc::Close(transfer::blockFormat.transferFile);
  transfer::statusLine.ioResult = pc::IoResult();
}

}  // namespace control
