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
  return value == SOH || value == EOT || value == kTimedOut;
}

// An AbortByte where a frame byte is awaited is an abort when a second one,
// or silence, follows within a second; 0Bh alone may be line noise.
bool PeerAborted(uint16_t frameByte) {
  if ((frameByte & 0xFF) != kCancelByte) return false;
  uint16_t next = ReceiveByte(kByteSeconds);
  if (next != kTimedOut && (next & 0xFF) != kCancelByte) return false;
  linkState.peerAbort = true;
  return true;
}

void GiveUpTwice() {
  linkState.localAbort = true;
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
    if (received == kTimedOut) {
      ShowStatus(kStatusTimeout);
      if (++receiverState.headerTries >= kMaxHeaderTries) {
        GiveUpTwice();
        return false;
      }
    } else if (received != kHeaderMark) {
      receiverState.receivedName.Append(static_cast<char>(received));  // beyond 32: in the CRC only
    }
  } while (received != kHeaderMark);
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
    SendByte(kHeaderRequest);
    linkState.lastReceived = ReceiveByte(kByteSeconds);
    if (linkState.lastReceived != kHeaderMark && linkState.lastReceived != kTimedOut) {
      linkState.lastReceived = ReceiveByte(kByteSeconds);  // one stray byte is skipped
    }
    if (KeyAbort() || PeerAborted(linkState.lastReceived)) return false;
    if (linkState.lastReceived == kHeaderMark && !ReadHeaderBody()) return false;
    if (ReceiveByte(kByteSeconds) != (blockFormat.crcAccumulator >> 8)) continue;
    if (ReceiveByte(kByteSeconds) != (blockFormat.crcAccumulator & 0xFF)) continue;
    if (linkState.lastReceived != kHeaderMark) continue;
    if (receiverState.receivedName.view() != formAccess.fileNameField()) {
      ShowStatus(kStatusNamesDiffer);
      SendByte(kCancelByte);
      linkState.localAbort = true;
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
    SendByte(kBlockRequest);
    linkState.lastReceived = ReceiveByte(kByteSeconds);
    if (!IsFrameStart(linkState.lastReceived)) linkState.lastReceived = ReceiveByte(kByteSeconds);
    if (KeyAbort() || PeerAborted(linkState.lastReceived)) return false;
    if (!IsFrameStart(linkState.lastReceived)) continue;  // not counted
    ++receiverState.headerTries;
    if (linkState.lastReceived != kTimedOut || receiverState.headerTries >= kMaxHeaderTries) break;
  }
  if (linkState.lastReceived == kTimedOut) {
    GiveUpTwice();
    ShowStatus(kStatusAborted);
    return false;
  }
  if (linkState.lastReceived == SOH) {
    linkState.lastReceived = kSohInHand;
    ShowCrcProtocol();
  }
  return true;
}

// Writes the accepted block: never more than the announced size still
// needs, so extra blocks from a faulty sender add nothing. False on a write
// error.
bool StoreBlock() {
  SendByte(ACK);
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
    if (received != kTimedOut) {
      receiverState.blockBuffer[position++] = static_cast<uint8_t>(received);
    } else if (position > 0 && receiverState.blockBuffer[position - 1] == kCancelByte) {
      linkState.peerAbort = true;  // the sender aborted in mid-block
      return false;
    } else {
      ShowStatus(kStatusTimeout);
    }
    if (KeyAbort()) return false;
    if (statusLine.errorCount >= kErrorBudget) {
      receiverState.badBlock = true;
      ShowStatus(kStatusAborted);
      GiveUpTwice();
      return false;
    }
  }
  uint16_t crcHigh = ReceiveByte(kByteSeconds);
  if (crcHigh == (blockFormat.crcAccumulator >> 8) &&
      ReceiveByte(kByteSeconds) == (blockFormat.crcAccumulator & 0xFF)) {
    return StoreBlock();
  }
  ShowStatus(crcHigh == kTimedOut ? kStatusShortBlock : kStatusCrcError);
  receiverState.badBlock = true;
  return true;
}

// Shows "Duplicate sector " followed by the number of the repeated block.
void ShowDuplicate() {
  ShowStatus(kStatusDuplicate);
  console::GotoXY(kDuplicateNumberColumn, kStatusRow);
  console::WriteNumber(receiverState.blockNumber, kDuplicateNumberWidth);
  formAccess.placeCursor();
}

// A frame whose SOH has come. False when the transfer has ended.
bool ReceiveFrame() {
  statusLine.errorCount = 0;
  do {
    receiverState.numberByte = ReceiveByte(kFrameSeconds);
    if (receiverState.numberByte == kTimedOut) ShowStatus(kStatusTimeout);
  } while (receiverState.numberByte == kTimedOut && statusLine.errorCount < kErrorBudget);
  do {
    receiverState.complementByte = ReceiveByte(kByteSeconds);
    if (receiverState.complementByte == kTimedOut) ShowStatus(kStatusTimeout);
  } while (receiverState.complementByte == kTimedOut && statusLine.errorCount < kErrorBudget);
  if (receiverState.numberByte == kCancelByte && receiverState.complementByte == kCancelByte) {
    linkState.peerAbort = true;
    return false;
  }
  if (KeyAbort()) return false;
  if (receiverState.numberByte + receiverState.complementByte != 0xFF) {
    ShowStatus(kStatusSectorNumber);
    receiverState.badBlock = true;
  } else if (receiverState.numberByte == ((receiverState.blockNumber + 1) & 0xFF)) {
    return ReceiveExpectedBlock();
  } else if (receiverState.numberByte == (receiverState.blockNumber & 0xFF)) {
    // The sender missed our ACK and sent the stored block again.
    DrainLine();
    ShowDuplicate();
    SendByte(ACK);
  } else {
    ShowStatus(kStatusSyncError);
    receiverState.badBlock = true;
  }
  return true;
}

// EOT with the budget not spent. Complete only when every announced byte
// has been written; otherwise the EOT is answered, but the short file is
// given up (the caller removes it).
void FinishFile() {
  SendByte(ACK);
  if (receiverState.remainingBytes > 0) {
    linkState.localAbort = true;
    ShowStatus(kStatusAborted);
    return;
  }
  ShowStatus(kStatusComplete);
  pc::Close(blockFormat.transferFile);
  FileFailed();
}

// Stage 3: the blocks, up to EOT.
void ReceiveBlocks() {
  for (;;) {
    ShowBlockNumber(receiverState.blockNumber + 1);
    receiverState.badBlock = false;
    for (;;) {  // frame start; stray bytes are dropped without counting
      if (linkState.lastReceived == kSohInHand) {
        linkState.lastReceived = SOH;
      } else if (linkState.lastReceived != EOT) {
        linkState.lastReceived = ReceiveByte(kFrameSeconds);
      }
      if (KeyAbort() || PeerAborted(linkState.lastReceived)) return;
      if (IsFrameStart(linkState.lastReceived)) break;
    }
    if (linkState.lastReceived == kTimedOut) ShowStatus(kStatusNoStartingSoh);
    if (linkState.lastReceived == SOH && !ReceiveFrame()) return;
    if (receiverState.badBlock) {
      DrainLine();  // the failed copy's late bytes must not start a frame
      SendByte(NAK);
    }
    if (KeyAbort()) return;
    if (statusLine.errorCount >= kErrorBudget) {
      ShowStatus(kStatusAborting);
      GiveUpTwice();
      formAccess.placeCursor();
      return;
    }
    if (linkState.lastReceived == EOT) {
      FinishFile();
      return;
    }
  }
}

}  // namespace

void DrainLine() {
  while (ReceiveByte(kByteSeconds) != kTimedOut) {
  }
}

void ReceiveFile() {
  if (!ReceiveHeader()) return;
  if (!RequestFirstBlock()) return;
  ReceiveBlocks();
}
