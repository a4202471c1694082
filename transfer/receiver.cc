#include "transfer/receiver.h"

#include <cstdint>

#include "console/console.h"
#include "dos/dos_file.h"
#include "dos/text.h"
#include "link/link_messages.h"
#include "link/serial_port.h"
#include "transfer/block_format.h"
#include "transfer/form_access.h"
#include "transfer/progress_title.h"
#include "transfer/status_line.h"

namespace transfer {

ReceiverState receiverState;

void ReceiverState::Reset() {
  *this = {};
}

namespace {

// lastReceived's value for an SOH that has been read already.
constexpr uint16_t kSohInHand = 257;
constexpr uint16_t kErrorBudget = 10;
constexpr uint16_t kMaxHeaderTries = 10;
constexpr int16_t kByteSeconds = 1;
constexpr int16_t kFrameSeconds = 2;
constexpr int kDuplicateNumberColumn = 32;  // right after "Duplicate sector "
constexpr int kDuplicateNumberWidth = 4;

bool IsFrameStart(uint16_t value) {
  return value == serial::SOH || value == serial::EOT || value == serial::kTimedOut;
}

// An AbortByte where a frame byte is awaited is an abort when a second one,
// or silence, follows within a second; 0Bh alone may be line noise.
bool PeerAborted(uint16_t frameByte) {
  if ((frameByte & 0xFF) != serial::kCancelByte) return false;
  uint16_t next = serial::ReceiveByte(kByteSeconds);
  if (next != serial::kTimedOut && (next & 0xFF) != serial::kCancelByte) return false;
  serial::linkState.peerAbort = true;
  return true;
}

void GiveUpTwice() {
  serial::linkState.localAbort = true;
  SendAbortTwice();
}

// Takes the file-system result of the last write or close; true (and the
// error shown, localAbort set) when it failed.
bool FileFailed() {
  uint16_t result = pc::IoResult();
  if (result == 0) return false;
  GiveUpOnFileError(result);
  return true;
}

// Reads the name and size of a header whose opening mark has come. False
// when the transfer has ended (ten timeouts inside header names).
bool ReadHeaderBody() {
  receiverState.receivedName.length = 0;
  uint16_t received;
  do {
    received = ReceiveByteWithCrc(kByteSeconds);
    if (received == serial::kTimedOut) {
      ShowStatus(serial::kStatusTimeout);
      if (++receiverState.headerTries >= kMaxHeaderTries) {
        GiveUpTwice();
        return false;
      }
    } else if (received != serial::kHeaderMark) {
      receiverState.receivedName.Append(static_cast<char>(received));  // beyond 32: in the CRC only
    }
  } while (received != serial::kHeaderMark);
  // A timeout among the size bytes is left to the CRC test.
  statusLine.fileSize = 0;
  for (int i = 0; i < 4; ++i)
    statusLine.fileSize = (statusLine.fileSize << 8) | ReceiveByteWithCrc(kByteSeconds);
  return true;
}

// Stage 1: the header. False when the transfer has ended.
bool ReceiveHeader() {
  receiverState.blockNumber = 0;
  statusLine.errorCount = 0;
  receiverState.headerTries = 0;
  for (;;) {
    blockFormat.crcAccumulator = 0;
    serial::SendByte(serial::kHeaderRequest);
    serial::linkState.lastReceived = serial::ReceiveByte(kByteSeconds);
    if (serial::linkState.lastReceived != serial::kHeaderMark &&
        serial::linkState.lastReceived != serial::kTimedOut) {
      serial::linkState.lastReceived =
          serial::ReceiveByte(kByteSeconds);  // one stray byte is skipped
    }
    if (KeyAbort() || PeerAborted(serial::linkState.lastReceived)) return false;
    if (serial::linkState.lastReceived == serial::kHeaderMark && !ReadHeaderBody()) return false;
    if (serial::ReceiveByte(kByteSeconds) != (blockFormat.crcAccumulator >> 8)) continue;
    if (serial::ReceiveByte(kByteSeconds) != (blockFormat.crcAccumulator & 0xFF)) continue;
    if (serial::linkState.lastReceived != serial::kHeaderMark) continue;
    if (receiverState.receivedName.view() != formAccess.fileNameField()) {
      ShowStatus(serial::kStatusNamesDiffer);
      serial::SendByte(serial::kCancelByte);
      serial::linkState.localAbort = true;
      return false;
    }
    return true;
  }
}

// Stage 2: asks for the first block. False when the transfer has ended.
bool RequestFirstBlock() {
  receiverState.headerTries = 0;
  receiverState.remainingBytes = statusLine.fileSize;
  NoteAcknowledgedBytes(0);
  for (;;) {
    serial::SendByte(serial::kBlockRequest);
    serial::linkState.lastReceived = serial::ReceiveByte(kByteSeconds);
    if (!IsFrameStart(serial::linkState.lastReceived))
      serial::linkState.lastReceived = serial::ReceiveByte(kByteSeconds);
    if (KeyAbort() || PeerAborted(serial::linkState.lastReceived)) return false;
    if (!IsFrameStart(serial::linkState.lastReceived)) continue;  // not counted
    ++receiverState.headerTries;
    if (serial::linkState.lastReceived != serial::kTimedOut ||
        receiverState.headerTries >= kMaxHeaderTries)
      break;
  }
  if (serial::linkState.lastReceived == serial::kTimedOut) {
    GiveUpTwice();
    ShowStatus(serial::kStatusAborted);
    return false;
  }
  if (serial::linkState.lastReceived == serial::SOH) {
    serial::linkState.lastReceived = kSohInHand;
    ShowCrcProtocol();
  }
  return true;
}

// Writes the accepted block: never more than the announced size still
// needs, so extra blocks from a faulty sender add nothing. False on a write
// error.
bool StoreBlock() {
  serial::SendByte(serial::ACK);
  uint16_t count = receiverState.remainingBytes > kBlockDataBytes ? kBlockDataBytes
                                                                  : receiverState.remainingBytes;
  if (count > 0) {
    pc::BlockWrite(blockFormat.transferFile, receiverState.blockBuffer, count);
    if (FileFailed()) return false;
    receiverState.remainingBytes -= count;
  }
  NoteAcknowledgedBytes(statusLine.fileSize - receiverState.remainingBytes);
  statusLine.errorCount = 0;
  ++receiverState.blockNumber;
  ShowBlockNumber(receiverState.blockNumber);
  return true;
}

// The data and CRC of the block expected next. False when the transfer has
// ended.
bool ReceiveExpectedBlock() {
  blockFormat.crcAccumulator = 0;
  int position = 0;
  while (position < kBlockDataBytes) {
    uint16_t received = ReceiveByteWithCrc(kByteSeconds);
    if (received != serial::kTimedOut) {
      receiverState.blockBuffer[position++] = static_cast<uint8_t>(received);
    } else if (position > 0 && receiverState.blockBuffer[position - 1] == serial::kCancelByte) {
      serial::linkState.peerAbort = true;  // the sender aborted in mid-block
      return false;
    } else {
      ShowStatus(serial::kStatusTimeout);
    }
    if (KeyAbort()) return false;
    if (statusLine.errorCount >= kErrorBudget) {
      receiverState.badBlock = true;
      ShowStatus(serial::kStatusAborted);
      GiveUpTwice();
      return false;
    }
  }
  uint16_t crcHigh = serial::ReceiveByte(kByteSeconds);
  if (crcHigh == (blockFormat.crcAccumulator >> 8) &&
      serial::ReceiveByte(kByteSeconds) == (blockFormat.crcAccumulator & 0xFF)) {
    return StoreBlock();
  }
  ShowStatus(crcHigh == serial::kTimedOut ? serial::kStatusShortBlock : serial::kStatusCrcError);
  receiverState.badBlock = true;
  return true;
}

// Shows "Duplicate sector " followed by the number of the repeated block.
void ShowDuplicate() {
  ShowStatus(serial::kStatusDuplicate);
  console::GotoXY(kDuplicateNumberColumn, kStatusRow);
  console::WriteNumber(receiverState.blockNumber, kDuplicateNumberWidth);
  formAccess.placeCursor();
}

// A frame whose SOH has come. False when the transfer has ended.
bool ReceiveFrame() {
  statusLine.errorCount = 0;
  do {
    receiverState.numberByte = serial::ReceiveByte(kFrameSeconds);
    if (receiverState.numberByte == serial::kTimedOut) ShowStatus(serial::kStatusTimeout);
  } while (receiverState.numberByte == serial::kTimedOut && statusLine.errorCount < kErrorBudget);
  do {
    receiverState.complementByte = serial::ReceiveByte(kByteSeconds);
    if (receiverState.complementByte == serial::kTimedOut) ShowStatus(serial::kStatusTimeout);
  } while (receiverState.complementByte == serial::kTimedOut &&
           statusLine.errorCount < kErrorBudget);
  if (receiverState.numberByte == serial::kCancelByte &&
      receiverState.complementByte == serial::kCancelByte) {
    serial::linkState.peerAbort = true;
    return false;
  }
  if (KeyAbort()) return false;
  if (receiverState.numberByte + receiverState.complementByte != 0xFF) {
    ShowStatus(serial::kStatusSectorNumber);
    receiverState.badBlock = true;
  } else if (receiverState.numberByte == ((receiverState.blockNumber + 1) & 0xFF)) {
    return ReceiveExpectedBlock();
  } else if (receiverState.numberByte == (receiverState.blockNumber & 0xFF)) {
    // The sender missed our ACK and sent the stored block again.
    DrainLine();
    ShowDuplicate();
    serial::SendByte(serial::ACK);
  } else {
    ShowStatus(serial::kStatusSyncError);
    receiverState.badBlock = true;
  }
  return true;
}

// EOT with the budget not spent. Complete only when every announced byte
// has been written; otherwise the EOT is answered, but the short file is
// given up (the caller removes it).
void FinishFile() {
  serial::SendByte(serial::ACK);
  if (receiverState.remainingBytes > 0) {
    serial::linkState.localAbort = true;
    ShowStatus(serial::kStatusAborted);
    return;
  }
  ShowStatus(serial::kStatusComplete);
  pc::Close(blockFormat.transferFile);
  FileFailed();
}

// Stage 3: the blocks, up to EOT.
void ReceiveBlocks() {
  for (;;) {
    ShowBlockNumber(receiverState.blockNumber + 1);
    receiverState.badBlock = false;
    for (;;) {  // frame start; stray bytes are dropped without counting
      if (serial::linkState.lastReceived == kSohInHand) {
        serial::linkState.lastReceived = serial::SOH;
      } else if (serial::linkState.lastReceived != serial::EOT) {
        serial::linkState.lastReceived = serial::ReceiveByte(kFrameSeconds);
      }
      if (KeyAbort() || PeerAborted(serial::linkState.lastReceived)) return;
      if (IsFrameStart(serial::linkState.lastReceived)) break;
    }
    if (serial::linkState.lastReceived == serial::kTimedOut)
      ShowStatus(serial::kStatusNoStartingSoh);
    if (serial::linkState.lastReceived == serial::SOH && !ReceiveFrame()) return;
    if (receiverState.badBlock) {
      DrainLine();  // the failed copy's late bytes must not start a frame
      serial::SendByte(serial::NAK);
    }
    if (KeyAbort()) return;
    if (statusLine.errorCount >= kErrorBudget) {
      ShowStatus(serial::kStatusAborting);
      GiveUpTwice();
      formAccess.placeCursor();
      return;
    }
    if (serial::linkState.lastReceived == serial::EOT) {
      FinishFile();
      return;
    }
  }
}

}  // namespace

void DrainLine() {
  while (serial::ReceiveByte(kByteSeconds) != serial::kTimedOut) {
  }
}

void ReceiveFile() {
  if (!ReceiveHeader()) return;
  if (!RequestFirstBlock()) return;
  ReceiveBlocks();
}

}  // namespace transfer
