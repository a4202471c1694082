// The block protocol's bytes on the wire: control bytes, the file header,
// the 1029-byte block frame and their CRC-16 (XMODEM-CRC: polynomial 1021h,
// start 0, most significant bit first).
#pragma once
#include <cstdint>

extern const uint8_t SOH;  // 01h, opens every BlockFrame
extern const uint8_t EOT;  // 04h, end of file
extern const uint8_t ACK;  // 06h
extern const uint8_t NAK;  // 15h
inline constexpr uint8_t kBlockRequest = 0x43;    // "C"
inline constexpr uint8_t kHeaderRequest = 0x45;   // "E"
inline constexpr uint8_t kHeaderMark = 0x3F;      // "?"
inline constexpr uint8_t kFileExistsMark = 0x46;  // "F"
inline constexpr uint8_t kAbortByte = 0x0B;
inline constexpr int kBlockDataBytes = 1024;

extern uint16_t crcAccumulator;

// Folds one byte into a CRC value.
uint16_t UpdateCrc(uint16_t crc, uint8_t value);
// Folds value into crcAccumulator, then sends it.
void SendByteWithCrc(uint8_t value);
// ReceiveByte(seconds); a byte is folded into crcAccumulator, 256 is not.
uint16_t ReceiveByteWithCrc(int16_t seconds);
