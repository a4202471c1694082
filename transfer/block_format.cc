#include "transfer/block_format.h"
// Placeholder until the block format lands.
const uint8_t SOH = 0x01;
const uint8_t EOT = 0x04;
const uint8_t ACK = 0x06;
const uint8_t NAK = 0x15;
uint16_t crcAccumulator = 0;
uint16_t UpdateCrc(uint16_t crc, uint8_t) { return crc; }
void SendByteWithCrc(uint8_t) {}
uint16_t ReceiveByteWithCrc(int16_t) { return 256; }
