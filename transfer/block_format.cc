#include "transfer/block_format.h"

#include "console/console.h"
#include "link/link_messages.h"
#include "link/serial_port.h"
#include "transfer/form_access.h"
#include "transfer/status_line.h"

uint16_t crcAccumulator = 0;

namespace {
constexpr uint16_t kCrcPolynomial = 0x1021;
constexpr std::string_view kBlankNumberField = "        ";
}  // namespace

uint16_t UpdateCrc(uint16_t crc, uint8_t value) {
  crc ^= static_cast<uint16_t>(value << 8);
  for (int bit = 0; bit < 8; ++bit) {
    crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ kCrcPolynomial)
                         : static_cast<uint16_t>(crc << 1);
  }
  return crc;
}

void SendByteWithCrc(uint8_t value) {
  crcAccumulator = UpdateCrc(crcAccumulator, value);
  SendByte(value);
}

uint16_t ReceiveByteWithCrc(int16_t seconds) {
  uint16_t received = ReceiveByte(seconds);
  if (received != kTimedOut) crcAccumulator = UpdateCrc(crcAccumulator, received & 0xFF);
  return received;
}

uint32_t BlocksForSize(uint32_t size) {
  return size == 0 ? 0 : ((size - 1) >> 10) + 1;
}

bool KeyAbort() {
  if (!console::KeyWaiting()) return false;
  uint8_t key = console::ReadKey();
  if (key != kCtrlX && key != kCtrlK) return false;
  SendByte(kAbortByte);
  localAbort = true;
  ShowStatus(kStatusAborted);
  return true;
}

void GiveUpOnFileError(uint16_t result) {
  ioResult = result;
  ShowIoError();
  lastStatus = IoResultStatus(result);
  localAbort = true;
}

void SendAbortTwice() {
  SendByte(kAbortByte);
  SendByte(kAbortByte);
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
