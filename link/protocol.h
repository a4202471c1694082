// The program's bytes, sentinels and status codes: everything two ends (or
// two units of one end) must agree on, in one place.
//
// Principles of operation. Outside a transfer the ends exchange key
// messages and control pairs (link_messages.h); during one they exchange
// the raw bytes of the block protocol (block_format.h). Both kinds share
// the cancel byte 0Bh: as a pair it cancels a transfer from the window, as
// a raw byte it aborts the block protocol, and both ends send it for the
// keys Ctrl-K and Ctrl-X. Status codes are what ShowStatus shows and what
// the status relay carries; a file-system result travels in the same byte
// as kIoResultOffset plus the result.
#pragma once
#include <cstdint>

namespace serial {

// --- Control pairs (each sent twice) and their answers ---
inline constexpr uint8_t kCancelByte = 0x0B;        // cancel pair; the block protocol's abort
inline constexpr uint8_t kQuitByte = 0x1B;          // quit pair: the other end leaves
inline constexpr uint8_t kHostToRemoteByte = 0x01;  // direction pair
inline constexpr uint8_t kRemoteToHostByte = 0x02;  // direction pair
inline constexpr uint8_t kStatusRelayByte = 0xFE;   // followed by one status byte, twice
inline constexpr uint8_t kAcknowledgeByte = 0xFF;   // answer to cancel and quit; goodbye

// --- The block protocol's raw bytes ---
inline constexpr uint8_t SOH = 0x01;              // opens every BlockFrame
inline constexpr uint8_t EOT = 0x04;              // end of file
inline constexpr uint8_t ACK = 0x06;              // block accepted
inline constexpr uint8_t NAK = 0x15;              // block refused, send it again
inline constexpr uint8_t kBlockRequest = 0x43;    // "C"
inline constexpr uint8_t kHeaderRequest = 0x45;   // "E"
inline constexpr uint8_t kHeaderMark = 0x3F;      // "?"
inline constexpr uint8_t kFileExistsMark = 0x46;  // "F"

// --- Key codes the program acts on ---
// Ctrl-K types kCancelByte itself.
inline constexpr uint8_t kCtrlX = 0x18;  // cancels a transfer; sent as the cancel pair

// --- Sentinels ---
// What ReceiveByte gives when its time ran out, and what a 16-bit "last
// value read" holds before anything was read: its low byte is 00h.
inline constexpr uint16_t kTimedOut = 256;
// The line decoder's remembered byte after a complete key message and after
// a complete control pair.
inline constexpr uint8_t kAfterKeyMessage = 1;
inline constexpr uint8_t kAfterControlPair = 3;

// --- Status codes ---
enum StatusCode : uint16_t {
  kStatusUnableToSync = 1,
  kStatusNakInSector = 2,
  kStatusTimeoutInSector = 3,
  kStatusAnotherC = 4,
  kStatusNoAckOnSector = 5,
  kStatusNoAckOnEot = 6,
  kStatusComplete = 7,
  kStatusTimeout = 8,
  kStatusNamesDiffer = 9,
  kStatusNoStartingSoh = 10,
  kStatusAborted = 11,
  kStatusShortBlock = 12,
  kStatusCrcError = 13,
  kStatusDuplicate = 14,
  kStatusSyncError = 15,
  kStatusSectorNumber = 16,
  kStatusAborting = 17,
  kStatusEmpty = 18,
  kStatusFileExists = 19,
  kStatusAbortedByOther = 20,
  kStatusCarrierLost = 21,
};
// Relayed status bytes 1..29 are status codes; from 30 on they carry a
// file-system result plus this offset.
inline constexpr uint16_t kLastRelayedStatus = 29;
inline constexpr uint16_t kIoResultOffset = 30;

// The status value (lastStatus, the relayed byte) of a file-system result.
constexpr uint16_t IoResultStatus(uint16_t result) {
  return static_cast<uint16_t>(result + kIoResultOffset);
}

}  // namespace serial
