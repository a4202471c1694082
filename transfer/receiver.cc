#include "transfer/receiver.h"

#include <cstdint>

#include "console/console.h"
#include "link/link_messages.h"
#include "link/serial_port.h"
#include "pc/dos_file.h"
#include "pc/text.h"
#include "transfer/block_format.h"
#include "transfer/form_access.h"
#include "transfer/progress_title.h"
#include "transfer/status_line.h"

namespace {

// lastReceived's value for an SOH that has been read already.
constexpr uint16_t kSohInHand = 257;
constexpr uint16_t kErrorBudget = 10;
constexpr uint16_t kMaxHeaderTries = 10;
constexpr int16_t kByteSeconds = 1;
constexpr int16_t kFrameSeconds = 2;
constexpr int kDuplicateNumberColumn = 32;  // right after "Duplicate sector "
constexpr int kDuplicateNumberWidth = 4;

uint32_t blockNumber;  // blocks stored so far
uint16_t headerTries;  // timeouts in stages 1 and 2
pc::Text<kHeaderNameBytes> receivedName;
uint32_t remainingBytes;  // announced bytes not yet written
uint16_t numberByte;      // block number of the current frame, or kTimedOut
uint16_t complementByte;  // its complement, or kTimedOut
bool badBlock;            // this cycle is answered with NAK
uint8_t blockBuffer[kBlockDataBytes];

bool IsFrameStart(uint16_t value) {
  return value == SOH || value == EOT || value == kTimedOut;
}

// An AbortByte where a frame byte is awaited is an abort when a second one,
// or silence, follows within a second; 0Bh alone may be line noise.
bool PeerAborted(uint16_t frameByte) {
  if ((frameByte & 0xFF) != kAbortByte) return false;
  uint16_t next = ReceiveByte(kByteSeconds);
  if (next != kTimedOut && (next & 0xFF) != kAbortByte) return false;
  peerAbort = true;
  return true;
}

void GiveUpTwice() {
  localAbort = true;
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
  receivedName.length = 0;
  uint16_t received;
  do {
    received = ReceiveByteWithCrc(kByteSeconds);
    if (received == kTimedOut) {
      ShowStatus(kStatusTimeout);
      if (++headerTries >= kMaxHeaderTries) {
        GiveUpTwice();
        return false;
      }
    } else if (received != kHeaderMark) {
      receivedName.Append(static_cast<char>(received));  // beyond 32: in the CRC only
    }
  } while (received != kHeaderMark);
  // A timeout among the size bytes is left to the CRC test.
  fileSize = 0;
  for (int i = 0; i < 4; ++i) fileSize = (fileSize << 8) | ReceiveByteWithCrc(kByteSeconds);
  return true;
}

// Stage 1: the header. False when the transfer has ended.
bool ReceiveHeader() {
  blockNumber = 0;
  errorCount = 0;
  headerTries = 0;
  for (;;) {
    crcAccumulator = 0;
    SendByte(kHeaderRequest);
    lastReceived = ReceiveByte(kByteSeconds);
    if (lastReceived != kHeaderMark && lastReceived != kTimedOut) {
      lastReceived = ReceiveByte(kByteSeconds);  // one stray byte is skipped
    }
    if (KeyAbort() || PeerAborted(lastReceived)) return false;
    if (lastReceived == kHeaderMark && !ReadHeaderBody()) return false;
    if (ReceiveByte(kByteSeconds) != (crcAccumulator >> 8)) continue;
    if (ReceiveByte(kByteSeconds) != (crcAccumulator & 0xFF)) continue;
    if (lastReceived != kHeaderMark) continue;
    if (receivedName.view() != formAccess.fileNameField()) {
      ShowStatus(kStatusNamesDiffer);
      SendByte(kAbortByte);
      localAbort = true;
      return false;
    }
    return true;
  }
}

// Stage 2: asks for the first block. False when the transfer has ended.
bool RequestFirstBlock() {
  headerTries = 0;
  remainingBytes = fileSize;
  NoteAcknowledgedBytes(0);
  for (;;) {
    SendByte(kBlockRequest);
    lastReceived = ReceiveByte(kByteSeconds);
    if (!IsFrameStart(lastReceived)) lastReceived = ReceiveByte(kByteSeconds);
    if (KeyAbort() || PeerAborted(lastReceived)) return false;
    if (!IsFrameStart(lastReceived)) continue;  // not counted
    ++headerTries;
    if (lastReceived != kTimedOut || headerTries >= kMaxHeaderTries) break;
  }
  if (lastReceived == kTimedOut) {
    GiveUpTwice();
    ShowStatus(kStatusAborted);
    return false;
  }
  if (lastReceived == SOH) {
    lastReceived = kSohInHand;
    ShowCrcProtocol();
  }
  return true;
}

// Writes the accepted block: never more than the announced size still
// needs, so extra blocks from a faulty sender add nothing. False on a write
// error.
bool StoreBlock() {
  SendByte(ACK);
  uint16_t count = remainingBytes > kBlockDataBytes ? kBlockDataBytes : remainingBytes;
  if (count > 0) {
    pc::BlockWrite(transferFile, blockBuffer, count);
    if (FileFailed()) return false;
    remainingBytes -= count;
  }
  NoteAcknowledgedBytes(fileSize - remainingBytes);
  errorCount = 0;
  ++blockNumber;
  ShowBlockNumber(blockNumber);
  return true;
}

// The data and CRC of the block expected next. False when the transfer has
// ended.
bool ReceiveExpectedBlock() {
  crcAccumulator = 0;
  int position = 0;
  while (position < kBlockDataBytes) {
    uint16_t received = ReceiveByteWithCrc(kByteSeconds);
    if (received != kTimedOut) {
      blockBuffer[position++] = static_cast<uint8_t>(received);
    } else if (position > 0 && blockBuffer[position - 1] == kAbortByte) {
      peerAbort = true;  // the sender aborted in mid-block
      return false;
    } else {
      ShowStatus(kStatusTimeout);
    }
    if (KeyAbort()) return false;
    if (errorCount >= kErrorBudget) {
      badBlock = true;
      ShowStatus(kStatusAborted);
      GiveUpTwice();
      return false;
    }
  }
  uint16_t crcHigh = ReceiveByte(kByteSeconds);
  if (crcHigh == (crcAccumulator >> 8) && ReceiveByte(kByteSeconds) == (crcAccumulator & 0xFF)) {
    return StoreBlock();
  }
  ShowStatus(crcHigh == kTimedOut ? kStatusShortBlock : kStatusCrcError);
  badBlock = true;
  return true;
}

// Shows "Duplicate sector " followed by the number of the repeated block.
void ShowDuplicate() {
  ShowStatus(kStatusDuplicate);
  console::GotoXY(kDuplicateNumberColumn, kStatusRow);
  console::WriteNumber(blockNumber, kDuplicateNumberWidth);
  formAccess.placeCursor();
}

// A frame whose SOH has come. False when the transfer has ended.
bool ReceiveFrame() {
  errorCount = 0;
  do {
    numberByte = ReceiveByte(kFrameSeconds);
    if (numberByte == kTimedOut) ShowStatus(kStatusTimeout);
  } while (numberByte == kTimedOut && errorCount < kErrorBudget);
  do {
    complementByte = ReceiveByte(kByteSeconds);
    if (complementByte == kTimedOut) ShowStatus(kStatusTimeout);
  } while (complementByte == kTimedOut && errorCount < kErrorBudget);
  if (numberByte == kAbortByte && complementByte == kAbortByte) {
    peerAbort = true;
    return false;
  }
  if (KeyAbort()) return false;
  if (numberByte + complementByte != 0xFF) {
    ShowStatus(kStatusSectorNumber);
    badBlock = true;
  } else if (numberByte == ((blockNumber + 1) & 0xFF)) {
    return ReceiveExpectedBlock();
  } else if (numberByte == (blockNumber & 0xFF)) {
    // The sender missed our ACK and sent the stored block again.
    DrainLine();
    ShowDuplicate();
    SendByte(ACK);
  } else {
    ShowStatus(kStatusSyncError);
    badBlock = true;
  }
  return true;
}

// EOT with the budget not spent. Complete only when every announced byte
// has been written; otherwise the EOT is answered, but the short file is
// given up (the caller removes it).
void FinishFile() {
  SendByte(ACK);
  if (remainingBytes > 0) {
    localAbort = true;
    ShowStatus(kStatusAborted);
    return;
  }
  ShowStatus(kStatusComplete);
  pc::Close(transferFile);
  FileFailed();
}

// Stage 3: the blocks, up to EOT.
void ReceiveBlocks() {
  for (;;) {
    ShowBlockNumber(blockNumber + 1);
    badBlock = false;
    for (;;) {  // frame start; stray bytes are dropped without counting
      if (lastReceived == kSohInHand) {
        lastReceived = SOH;
      } else if (lastReceived != EOT) {
        lastReceived = ReceiveByte(kFrameSeconds);
      }
      if (KeyAbort() || PeerAborted(lastReceived)) return;
      if (IsFrameStart(lastReceived)) break;
    }
    if (lastReceived == kTimedOut) ShowStatus(kStatusNoStartingSoh);
    if (lastReceived == SOH && !ReceiveFrame()) return;
    if (badBlock) {
      DrainLine();  // the failed copy's late bytes must not start a frame
      SendByte(NAK);
    }
    if (KeyAbort()) return;
    if (errorCount >= kErrorBudget) {
      ShowStatus(kStatusAborting);
      GiveUpTwice();
      formAccess.placeCursor();
      return;
    }
    if (lastReceived == EOT) {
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
