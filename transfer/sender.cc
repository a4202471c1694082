#include "transfer/sender.h"

#include <cstring>

#include "console/console.h"
#include "dos/dos_file.h"
#include "link/link_messages.h"
#include "link/serial_port.h"
#include "transfer/block_format.h"
#include "transfer/form_access.h"
#include "transfer/progress_title.h"
#include "transfer/status_line.h"

namespace transfer {

SenderState senderState;

void SenderState::Reset() {
  *this = {};
}

namespace {

constexpr uint16_t kMaxAttempts = 10;
constexpr int16_t kWaitSeconds = 1;
constexpr int16_t kBlockReplySeconds = 5;
constexpr int16_t kEotReplySeconds = 2;
// The result a file that gives fewer bytes than it announced is given up
// with: it changed under the sender (cut short, or grown), so what would
// arrive is not the file.
constexpr uint16_t kDiskReadError = 100;

bool IsAbortByte(uint16_t value) {
  return (value & 0xFF) == serial::kCancelByte;
}

// The header's size field has 32 bits; a larger file cannot be announced,
// so it is refused before the receiver hears anything.
bool RefuseOversizedFile() {
  if (!pc::FileTooLargeFor32Bits(blockFormat.transferFile)) return false;
  ShowErrorLine(kFileTooLargeText);
  statusLine.lastStatus = serial::kStatusAborted;
  serial::linkState.localAbort = true;
  formAccess.placeCursor();
  return true;
}

// The receiving end found the file already there and asks whether to
// overwrite it; both ends read the one answer through NextKey. True when
// the answer is "Y".
bool OverwriteAnswered() {
  ShowStatus(serial::kStatusFileExists);
  if (formAccess.awaitAnswer(kOverwriteAnswers) != 'Y') {
    serial::linkState.localAbort = true;
    ShowStatus(serial::kStatusAborted);
    return false;
  }
  console::GotoXY(kValueColumn, kStatusRow);
  console::ClearToEndOfLine();
  formAccess.placeCursor();
  return true;
}

// Stage 1: waits for the HeaderRequest. True when the header is to be sent.
bool WaitForReceiver() {
  senderState.blockNumber = 0;
  senderState.attemptCount = 0;
  for (;;) {
    senderState.reply = serial::ReceiveByte(kWaitSeconds);
    // Only Ctrl-K cancels here; every other key is thrown away.
    if (console::KeyWaiting() && console::ReadKey() == serial::kCancelByte) {
      serial::SendByte(serial::kCancelByte);
      serial::linkState.localAbort = true;
      return false;
    }
    if (senderState.reply == serial::kFileExistsMark &&
        serial::ReceiveByte(kWaitSeconds) == serial::kFileExistsMark) {
      if (!OverwriteAnswered()) return false;
    }
    if (IsAbortByte(senderState.reply)) {
      serial::linkState.peerAbort = true;
      ShowStatus(serial::kStatusAborted);
      return false;
    }
    ++senderState.attemptCount;
    if (senderState.reply == serial::kHeaderRequest || senderState.attemptCount >= kMaxAttempts)
      return true;
  }
}

void SendHeaderFrame() {
  blockFormat.crcAccumulator = 0;
  serial::SendByte(serial::kHeaderMark);
  for (char c : formAccess.fileNameField()) SendByteWithCrc(static_cast<uint8_t>(c));
  SendByteWithCrc(serial::kHeaderMark);
  for (int shift = 24; shift >= 0; shift -= 8)
    SendByteWithCrc((statusLine.fileSize >> shift) & 0xFF);
  serial::SendByte(blockFormat.crcAccumulator >> 8);
  serial::SendByte(blockFormat.crcAccumulator & 0xFF);
}

// Stage 2: sends the header until a BlockRequest comes. The ten attempts are
// shared with stage 1.
bool SendHeader() {
  for (;;) {
    if (senderState.attemptCount >= kMaxAttempts) {
      SendAbortTwice();
      serial::linkState.localAbort = true;
      ShowStatus(serial::kStatusUnableToSync);
      return false;
    }
    if (KeyAbort()) return false;
    SendHeaderFrame();
    senderState.reply = serial::ReceiveByte(kWaitSeconds);
    if (senderState.reply == serial::kHeaderRequest)
      senderState.reply = serial::ReceiveByte(kWaitSeconds);  // crossed the header
    if (IsAbortByte(senderState.reply)) {
      serial::linkState.peerAbort = true;
      return false;
    }
    ++senderState.attemptCount;
    if (senderState.reply == serial::kBlockRequest) return true;
  }
}

// Stage 3.
void StartData() {
  senderState.attemptCount = 0;
  statusLine.errorCount = 0;
  ShowCrcProtocol();
  senderState.blocksToSend = BlocksForSize(statusLine.fileSize);
  NoteAcknowledgedBytes(0);
}

// One copy of the current block. The input is purged before the last CRC
// byte: the receiver answers only after it, so whatever came in during the
// frame (late requests, a NAK of an earlier copy) is not this copy's answer.
void SendBlockFrame() {
  uint8_t number = senderState.blockNumber & 0xFF;
  serial::SendByte(serial::SOH);
  serial::SendByte(number);
  serial::SendByte(0xFF - number);
  blockFormat.crcAccumulator = 0;
  for (uint8_t b : senderState.blockBuffer) SendByteWithCrc(b);
  serial::SendByte(blockFormat.crcAccumulator >> 8);
  serial::PurgeInput();
  serial::SendByte(blockFormat.crcAccumulator & 0xFF);
}

// Sends the block in blockBuffer until it is acknowledged. False when the
// transfer has ended.
bool DeliverBlock() {
  senderState.attemptCount = 0;
  for (;;) {
    ShowBlockNumber(senderState.blockNumber);
    SendBlockFrame();
    ++senderState.attemptCount;
    if (KeyAbort()) return false;
    senderState.reply = serial::ReceiveByte(kBlockReplySeconds);
    if (IsAbortByte(senderState.reply)) {
      serial::linkState.peerAbort = true;
      return false;
    }
    if (senderState.reply == serial::NAK) {
      ShowStatus(serial::kStatusNakInSector);
    } else if (senderState.reply == serial::kTimedOut) {
      ShowStatus(serial::kStatusTimeoutInSector);
    } else if (senderState.reply == serial::kBlockRequest) {
      ShowStatus(serial::kStatusAnotherC);
    }
    if (senderState.reply == serial::ACK) return true;
    if (senderState.attemptCount >= kMaxAttempts) {
      ShowStatus(serial::kStatusNoAckOnSector);
      SendAbortTwice();
      serial::linkState.localAbort = true;
      return false;
    }
  }
}

// What the receiver has acknowledged once the current block is: whole
// blocks, but never more than the file.
uint32_t AcknowledgedBytes() {
  uint64_t bytes = uint64_t{senderState.blockNumber} * kBlockDataBytes;
  return bytes < statusLine.fileSize ? static_cast<uint32_t>(bytes) : statusLine.fileSize;
}

// Whether the block just read holds what the header announced for it: a
// whole block before the last, the rest of the size in the last, and after
// the last the file still of the announced size. Only the last block's
// tail is padding; a file cut short or grown while it was sent is not
// reported complete.
bool FileStillAsAnnounced() {
  uint64_t before = uint64_t{senderState.blockNumber} * kBlockDataBytes;
  uint64_t owed = statusLine.fileSize > before ? statusLine.fileSize - before : 0;
  uint64_t expected = owed < kBlockDataBytes ? owed : kBlockDataBytes;
  if (senderState.bytesRead != expected) return false;
  if (senderState.blockNumber + 1u < senderState.blocksToSend) return true;
  uint32_t size = pc::FileSize(blockFormat.transferFile);
  return pc::IoResult() == 0 && size == statusLine.fileSize;
}

// Stage 4. False when the transfer has ended.
bool SendBlocks() {
  while (senderState.blockNumber < senderState.blocksToSend) {
    pc::BlockRead(blockFormat.transferFile, senderState.blockBuffer, kBlockDataBytes,
                  senderState.bytesRead);
    uint16_t result = pc::IoResult();
    if (result != 0) {
      GiveUpOnFileError(result);
      return false;
    }
    if (!FileStillAsAnnounced()) {
      GiveUpOnFileError(kDiskReadError);
      return false;
    }
    if (senderState.bytesRead < kBlockDataBytes) {
      std::memset(senderState.blockBuffer + senderState.bytesRead, 0,
                  kBlockDataBytes - senderState.bytesRead);
    }
    ++senderState.blockNumber;
    if (!DeliverBlock()) return false;
    NoteAcknowledgedBytes(AcknowledgedBytes());
    statusLine.errorCount = 0;
  }
  return true;
}

// Stage 5: EOT until acknowledged, ten times at most. Neither outcome is an
// abort.
void SendEndOfFile() {
  senderState.attemptCount = 0;
  do {
    serial::SendByte(serial::EOT);
    ++senderState.attemptCount;
    senderState.reply = serial::ReceiveByte(kEotReplySeconds);
  } while (senderState.reply != serial::ACK && senderState.attemptCount < kMaxAttempts);
  ShowStatus(senderState.reply == serial::ACK ? serial::kStatusComplete
                                              : serial::kStatusNoAckOnEot);
}

}  // namespace

void SendFile() {
  if (RefuseOversizedFile()) return;
  if (!WaitForReceiver()) return;
  if (!SendHeader()) return;
  StartData();
  if (!SendBlocks()) return;
  SendEndOfFile();
}

}  // namespace transfer
