// The receiving side of a transfer.
//
// Principles of operation. ReceiveFile runs at the end that is to get the
// file, while the other end runs SendFile. It asks for the header until a
// valid one comes, checks the name in it against its own File Name field,
// asks for the first block and then takes block frames one at a time: each
// is checked (number, complement, CRC) and answered with ACK or, after the
// line has been quiet for a second, NAK. Accepted data are written once, with
// one write per block, and never more than the size the header announced.
// EOT ends the transfer; it counts as complete only when every announced
// byte has arrived. Every ending is a return: localAbort or peerAbort and the
// status line tell how it went; the caller removes a partly received file.
#pragma once
#include <cstdint>

#include "dos/text.h"
#include "transfer/block_format.h"

namespace transfer {

// What ReceiveFile keeps between its stages; each transfer sets it afresh.
struct ReceiverState {
  uint32_t blockNumber;  // blocks stored so far
  uint16_t headerTries;  // timeouts in stages 1 and 2
  pc::Text<kHeaderNameBytes> receivedName;
  uint32_t remainingBytes;  // announced bytes not yet written
  uint16_t numberByte;      // block number of the current frame, or kTimedOut
  uint16_t complementByte;  // its complement, or kTimedOut
  bool badBlock;            // this cycle is answered with NAK
  uint8_t blockBuffer[kBlockDataBytes];
  void Reset();  // all 0
};
extern ReceiverState receiverState;

// Receives into transferFile (created empty, both abort flags false).
// Replaces fileSize with the header's size; leaves lastReceived at the first
// byte of the last frame (EOT after a complete transfer).
void ReceiveFile();
// Reads and drops bytes until the line has been quiet for a second.
void DrainLine();

}  // namespace transfer
