// The block protocol's bytes on the wire: control bytes, the file header,
// the 1029-byte block frame and their CRC-16 (XMODEM-CRC: polynomial 1021h,
// start 0, most significant bit first).
//
// Principles of operation. A transfer is a header (3Fh, the 32 name
// characters, 3Fh, the size in four bytes most significant first, CRC high
// and low) followed by block frames (SOH, number, 255 - number, 1024 data
// bytes, CRC high and low) and EOT. The CRC runs in crcAccumulator; the two
// byte operations fold every protected byte into it on its way out or in,
// and the caller sets it to 0 before the first one. The control bytes travel
// raw, never as link pairs.
//
// The second half of this header is the small ground both engines stand on:
// the key abort check and the block-number and protocol lines of the window.
#pragma once
#include <cstdint>
#include <string_view>

#include "dos/dos_file.h"
#include "link/protocol.h"

namespace transfer {

inline constexpr int kBlockDataBytes = 1024;
inline constexpr int kHeaderNameBytes = 32;  // the File Name field's length

struct BlockFormatState {
  uint16_t crcAccumulator = 0;  // the CRC of the frame going out or coming in
  pc::DosFile transferFile;     // named and opened by the transfer command
  void Reset();                 // CRC 0, no file
};
extern BlockFormatState blockFormat;

// Folds one byte into a CRC value.
uint16_t UpdateCrc(uint16_t crc, uint8_t value);
// Folds value into crcAccumulator, then sends it.
void SendByteWithCrc(uint8_t value);
// ReceiveByte(seconds); a byte is folded into crcAccumulator, kTimedOut is not.
uint16_t ReceiveByteWithCrc(int16_t seconds);

// --- Shared by the sender and the receiver ---

inline constexpr std::string_view kCrcProtocolText = "Transfer under CRC protocol";

// Number of BlockFrames a file of size bytes needs: 0 for an empty file.
// Counted in 32 bits, so every size the header can carry is covered.
uint32_t BlocksForSize(uint32_t size);
// Key abort check: takes a waiting key (whatever it is); on Ctrl-X or Ctrl-K
// sends one AbortByte, sets localAbort, shows "Transfer aborted." and gives
// true.
bool KeyAbort();
// The one failure report of a file operation: ioResult := result, its text
// shown, lastStatus := the result's status value, localAbort set.
void GiveUpOnFileError(uint16_t result);
// Sends the AbortByte twice: the way an end gives up after repeated errors.
void SendAbortTwice();
// Row 5 of the window: clears the block number field (eight spaces) and
// writes number at column 15; the cursor goes back into the form.
void ShowBlockNumber(uint32_t number);
// Row 8 of the window: "Transfer under CRC protocol" in place of the key
// hint, then the file size and block count (ShowFileSize).
void ShowCrcProtocol();

}  // namespace transfer
