#include "transfer/sender.h"

#include <cstring>

#include "console/console.h"
#include "link/link_messages.h"
#include "link/serial_port.h"
#include "pc/dos_file.h"
#include "transfer/block_format.h"
#include "transfer/form_access.h"
#include "transfer/progress_title.h"
#include "transfer/status_line.h"

namespace {

constexpr uint16_t kMaxAttempts = 10;
constexpr char kOverwriteAnswers[] = {'Y', 'N', kEscapeKey, 0};
constexpr int16_t kWaitSeconds = 1;
constexpr int16_t kBlockReplySeconds = 5;
constexpr int16_t kEotReplySeconds = 2;

uint32_t blockNumber;   // the block being sent, the first is 1
uint32_t blocksToSend;  // BlocksForSize(fileSize)
uint16_t attemptCount;  // attempts in the current stage
uint16_t bytesRead;     // what the last read delivered
uint16_t reply;         // last answer: a byte, or kTimedOut
uint8_t blockBuffer[kBlockDataBytes];

bool IsAbortByte(uint16_t value) {
  return (value & 0xFF) == kAbortByte;
}

// The header's size field has 32 bits; a larger file cannot be announced,
// so it is refused before the receiver hears anything.
bool RefuseOversizedFile() {
  if (!pc::FileTooLargeFor32Bits(transferFile)) return false;
  ShowErrorLine(kFileTooLargeText);
  lastStatus = kStatusAborted;
  localAbort = true;
  formAccess.placeCursor();
  return true;
}

// The receiving end found the file already there and asks whether to
// overwrite it; both ends read the one answer through NextKey. True when
// the answer is "Y".
bool OverwriteAnswered() {
  ShowStatus(kStatusFileExists);
  if (formAccess.awaitAnswer(kOverwriteAnswers) != 'Y') {
    localAbort = true;
    ShowStatus(kStatusAborted);
    return false;
  }
  console::GotoXY(kValueColumn, kStatusRow);
  console::ClearToEndOfLine();
  formAccess.placeCursor();
  return true;
}

// Stage 1: waits for the HeaderRequest. True when the header is to be sent.
bool WaitForReceiver() {
  blockNumber = 0;
  attemptCount = 0;
  for (;;) {
    reply = ReceiveByte(kWaitSeconds);
    // Only Ctrl-K cancels here; every other key is thrown away.
    if (console::KeyWaiting() && console::ReadKey() == kCtrlK) {
      SendByte(kAbortByte);
      localAbort = true;
      return false;
    }
    if (reply == kFileExistsMark && ReceiveByte(kWaitSeconds) == kFileExistsMark) {
      if (!OverwriteAnswered()) return false;
    }
    if (IsAbortByte(reply)) {
      peerAbort = true;
      ShowStatus(kStatusAborted);
      return false;
    }
    ++attemptCount;
    if (reply == kHeaderRequest || attemptCount >= kMaxAttempts) return true;
  }
}

void SendHeaderFrame() {
  crcAccumulator = 0;
  SendByte(kHeaderMark);
  for (char c : formAccess.fileNameField()) SendByteWithCrc(static_cast<uint8_t>(c));
  SendByteWithCrc(kHeaderMark);
  for (int shift = 24; shift >= 0; shift -= 8) SendByteWithCrc((fileSize >> shift) & 0xFF);
  SendByte(crcAccumulator >> 8);
  SendByte(crcAccumulator & 0xFF);
}

// Stage 2: sends the header until a BlockRequest comes. The ten attempts are
// shared with stage 1.
bool SendHeader() {
  for (;;) {
    if (attemptCount >= kMaxAttempts) {
      SendAbortTwice();
      localAbort = true;
      ShowStatus(kStatusUnableToSync);
      return false;
    }
    if (KeyAbort()) return false;
    SendHeaderFrame();
    reply = ReceiveByte(kWaitSeconds);
    if (reply == kHeaderRequest) reply = ReceiveByte(kWaitSeconds);  // crossed the header
    if (IsAbortByte(reply)) {
      peerAbort = true;
      return false;
    }
    ++attemptCount;
    if (reply == kBlockRequest) return true;
  }
}

// Stage 3.
void StartData() {
  attemptCount = 0;
  errorCount = 0;
  ShowCrcProtocol();
  blocksToSend = BlocksForSize(fileSize);
  NoteAcknowledgedBytes(0);
}

// One copy of the current block. The input is purged before the last CRC
// byte: the receiver answers only after it, so whatever came in during the
// frame (late requests, a NAK of an earlier copy) is not this copy's answer.
void SendBlockFrame() {
  uint8_t number = blockNumber & 0xFF;
  SendByte(SOH);
  SendByte(number);
  SendByte(0xFF - number);
  crcAccumulator = 0;
  for (uint8_t b : blockBuffer) SendByteWithCrc(b);
  SendByte(crcAccumulator >> 8);
  PurgeInput();
  SendByte(crcAccumulator & 0xFF);
}

// Sends the block in blockBuffer until it is acknowledged. False when the
// transfer has ended.
bool DeliverBlock() {
  attemptCount = 0;
  for (;;) {
    ShowBlockNumber(blockNumber);
    SendBlockFrame();
    ++attemptCount;
    if (KeyAbort()) return false;
    reply = ReceiveByte(kBlockReplySeconds);
    if (IsAbortByte(reply)) {
      peerAbort = true;
      return false;
    }
    if (reply == NAK) {
      ShowStatus(kStatusNakInSector);
    } else if (reply == kTimedOut) {
      ShowStatus(kStatusTimeoutInSector);
    } else if (reply == kBlockRequest) {
      ShowStatus(kStatusAnotherC);
    }
    if (reply == ACK) return true;
    if (attemptCount >= kMaxAttempts) {
      ShowStatus(kStatusNoAckOnSector);
      SendAbortTwice();
      localAbort = true;
      return false;
    }
  }
}

// What the receiver has acknowledged once the current block is: whole
// blocks, but never more than the file.
uint32_t AcknowledgedBytes() {
  uint64_t bytes = uint64_t{blockNumber} * kBlockDataBytes;
  return bytes < fileSize ? static_cast<uint32_t>(bytes) : fileSize;
}

// Stage 4. False when the transfer has ended.
bool SendBlocks() {
  while (blockNumber < blocksToSend) {
    pc::BlockRead(transferFile, blockBuffer, kBlockDataBytes, bytesRead);
    uint16_t result = pc::IoResult();
    if (result != 0) {
      GiveUpOnFileError(result);
      return false;
    }
    if (bytesRead < kBlockDataBytes) {
      std::memset(blockBuffer + bytesRead, 0, kBlockDataBytes - bytesRead);
    }
    ++blockNumber;
    if (!DeliverBlock()) return false;
    NoteAcknowledgedBytes(AcknowledgedBytes());
    errorCount = 0;
  }
  return true;
}

// Stage 5: EOT until acknowledged, ten times at most. Neither outcome is an
// abort.
void SendEndOfFile() {
  attemptCount = 0;
  do {
    SendByte(EOT);
    ++attemptCount;
    reply = ReceiveByte(kEotReplySeconds);
  } while (reply != ACK && attemptCount < kMaxAttempts);
  ShowStatus(reply == ACK ? kStatusComplete : kStatusNoAckOnEot);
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
