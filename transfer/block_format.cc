#include "transfer/block_format.h"

#include <array>
#include <cstddef>

#include "console/console.h"
#include "link/link_messages.h"
#include "link/serial_port.h"
#include "transfer/form_access.h"
#include "transfer/status_line.h"

namespace transfer {

BlockFormatState blockFormat;

void BlockFormatState::Reset() {
  // Forgotten, not closed: what a descriptor number meant before a reset
  // of the machine it may not mean now.
  *this = BlockFormatState();
}

namespace {
constexpr uint16_t kCrcPolynomial = 0x1021;
constexpr std::string_view kBlankNumberField = "        ";

// The CRC of each byte value shifted through the polynomial eight times,
// so that folding a byte in is one look-up (every received and sent byte
// is folded).
constexpr std::array<uint16_t, 256> kCrcOfByte = [] {
  std::array<uint16_t, 256> table{};
  for (int value = 0; value < 256; ++value) {
    uint16_t crc = static_cast<uint16_t>(value << 8);
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ kCrcPolynomial)
                           : static_cast<uint16_t>(crc << 1);
    }
    table[static_cast<size_t>(value)] = crc;
  }
  return table;
}();
}  // namespace

uint16_t UpdateCrc(uint16_t crc, uint8_t value) {
  return static_cast<uint16_t>((crc << 8) ^ kCrcOfByte[(crc >> 8) ^ value]);
}

void SendByteWithCrc(uint8_t value) {
  blockFormat.crcAccumulator = UpdateCrc(blockFormat.crcAccumulator, value);
  serial::SendByte(value);
}

uint16_t ReceiveByteWithCrc(int16_t seconds) {
  uint16_t received = serial::ReceiveByte(seconds);
  if (received != serial::kTimedOut)
    blockFormat.crcAccumulator = UpdateCrc(blockFormat.crcAccumulator, received & 0xFF);
  return received;
}

uint32_t BlocksForSize(uint32_t size) {
  return size == 0 ? 0 : ((size - 1) >> 10) + 1;
}

bool KeyAbort() {
  if (!console::KeyWaiting()) return false;
  uint8_t key = console::ReadKey();
  if (key != serial::kCtrlX && key != serial::kCancelByte) return false;
  serial::SendByte(serial::kCancelByte);
  serial::linkState.localAbort = true;
  ShowStatus(serial::kStatusAborted);
  return true;
}

void GiveUpOnFileError(uint16_t result) {
  statusLine.ioResult = result;
  ShowIoError();
  statusLine.lastStatus = serial::IoResultStatus(result);
  serial::linkState.localAbort = true;
}

void SendAbortTwice() {
  serial::SendByte(serial::kCancelByte);
  serial::SendByte(serial::kCancelByte);
}

void ShowBlockNumber(uint32_t number) {
  console::GotoXY(kValueColumn, kCountRow);
  console::WriteText(kBlankNumberField);
  console::GotoXY(kValueColumn, kCountRow);
  console::WriteNumber(number);
  formAccess.placeCursor();
}

void ShowCrcProtocol() {
  console::GotoXY(1, kKeyHintRow);
  console::ClearToEndOfLine();
  console::WriteText(kCrcProtocolText);
  ShowFileSize();
}

}  // namespace transfer
