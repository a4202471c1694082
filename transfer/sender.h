// The sending side of a transfer.
//
// Principles of operation. SendFile runs at the end that holds the file,
// while the other end runs ReceiveFile. It waits for the receiver's header
// request (answering, together with the other end, an overwrite question the
// receiving end may raise), sends the header until the receiver asks for
// blocks, sends each 1024-byte block until it is acknowledged (ten attempts
// at most, the same data every time) and ends with EOT. Every ending is a
// return: localAbort or peerAbort and the status line tell how it went.
// Blocks are counted in 32 bits, so every size the header can announce is
// sent whole; an empty file sends EOT in place of the first block; a file
// too large for the header's 32-bit size is refused before anything is sent.
#pragma once
#include <cstdint>
#include <string_view>

#include "transfer/block_format.h"

namespace transfer {

// Text shown (with the bell) when the file is too large for the header.
inline constexpr std::string_view kFileTooLargeText = "File too large to send";

// What SendFile keeps between its stages; each transfer sets it afresh.
struct SenderState {
  uint32_t blockNumber;   // the block being sent, the first is 1
  uint32_t blocksToSend;  // BlocksForSize(fileSize)
  uint16_t attemptCount;  // attempts in the current stage
  uint16_t bytesRead;     // what the last read delivered
  uint16_t reply;         // last answer: a byte, or kTimedOut
  uint8_t blockBuffer[kBlockDataBytes];
  void Reset();  // all 0
};
extern SenderState senderState;

// Sends transferFile (open, at its start, fileSize set, both abort flags
// false) to the receiving end. Never ends the program itself, except through
// the line failures of SendByte and ReceiveByte.
void SendFile();

}  // namespace transfer
