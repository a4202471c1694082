#include "link/serial_port.h"

#include <string_view>

#include "console/console.h"
#include "link/protocol.h"
#include "link/reactions.h"
#include "pc/clock.h"
#include "pc/process.h"

namespace serial {

SerialPort serialPort;

void SerialPort::Reset() {
  uartBase = 0;
  irqLine = 0;
  savedVector = nullptr;
  portOpen = false;
  ringHead = 0;
  ringTail = 0;
}

namespace {

// 8250 registers, by offset from the UART's base address.
constexpr uint16_t kDataRegister = 0;  // RBR when read, THR when written
constexpr uint16_t kInterruptEnable = 1;
constexpr uint16_t kInterruptIdent = 2;
constexpr uint16_t kLineControl = 3;
constexpr uint16_t kModemControl = 4;
constexpr uint16_t kLineStatus = 5;
constexpr uint16_t kModemStatus = 6;

constexpr uint8_t kReceivedDataInterrupt = 0x01;  // IER
constexpr uint8_t kNoInterrupts = 0x00;           // IER
constexpr uint8_t kIdentAlwaysZero = 0xF8;        // IIR bits 3..7 of an 8250
constexpr uint8_t kDivisorLatchOff = 0x7F;        // LCR AND mask
constexpr uint8_t kDtrRtsOut2 = 0x0B;             // MCR
constexpr uint8_t kTransmitterEmpty = 0x20;       // LSR THRE
constexpr uint8_t kClearToSend = 0x10;            // MSR CTS
constexpr uint8_t kCarrierDetect = 0x80;          // MSR DCD

// The master 8259.
constexpr uint16_t kPicCommand = 0x20;
constexpr uint16_t kPicMask = 0x21;
constexpr uint8_t kEndOfInterrupt = 0x20;
constexpr uint8_t kFirstIrqVector = 8;

// BIOS data area words of the COM base addresses, by port.
constexpr uint16_t kCom1BiosOffset = 0;
constexpr uint16_t kCom2BiosOffset = 2;

constexpr int kClearToSendPolls = 5000;
constexpr int kTransmitterPolls = 500;
constexpr uint32_t kPollPauseMs = 1;
constexpr uint32_t kFatalPauseMs = 3000;
constexpr uint32_t kPurgeQuietMs = 35;
constexpr uint32_t kCarrierGraceMs = 1000;
constexpr std::string_view kBlockedLineMessage = "CTS is false, unable to output - aborting...";

constexpr uint16_t kLastSlot = kRingSlots - 1;

uint16_t NextSlot(uint16_t slot) {
  return slot >= kLastSlot ? 0 : slot + 1;
}

uint8_t ReadRegister(uint16_t offset) {
  return pc::ReadPort(serialPort.uartBase + offset);
}
void WriteRegister(uint16_t offset, uint8_t value) {
  pc::WritePort(serialPort.uartBase + offset, value);
}

uint8_t ReceiveVector() {
  return static_cast<uint8_t>(serialPort.irqLine + kFirstIrqVector);
}
uint8_t IrqMaskBit() {
  return static_cast<uint8_t>(1u << serialPort.irqLine);
}

void WriteTransmitter(uint8_t value) {
  pc::DisableInterrupts();
  WriteRegister(kDataRegister, value);
  pc::EnableInterrupts();
}

bool CarrierPresent() {
  return (ReadRegister(kModemStatus) & kCarrierDetect) != 0;
}

// Polls a status bit in 1 ms steps; the polls left when it came (0: never).
int WaitForBit(uint16_t offset, uint8_t bit, int polls) {
  while (polls != 0 && (ReadRegister(offset) & bit) == 0) {
    pc::PauseMs(kPollPauseMs);
    --polls;
  }
  return polls;
}

[[noreturn]] void AbortBlockedLine() {
  pc::NoteEndingCause(kBlockedLineMessage);
  console::SetWindow(1, 1, 80, 25);
  console::SetTextColor(7);
  console::SetBackground(0);
  console::ClearScreen();
  console::WriteText(kBlockedLineMessage);
  console::LineBreak();
  pc::PauseMs(kFatalPauseMs);
  pc::Halt(pc::kExitCodes.lineLost);
}

}  // namespace

void ResetReceiveStats() {
  serialPort.portOpen = false;
}

bool OpenPort(uint16_t portNumber) {
  // A BIOS word of 0 means no such port. For COM1 too: with no UART at all
  // we must not go on to poke I/O ports 0..7 (the DMA controller).
  uint16_t biosOffset = portNumber == 2 ? kCom2BiosOffset : kCom1BiosOffset;
  uint16_t base = pc::ReadBiosWord(biosOffset);
  if (base == 0) return false;
  serialPort.uartBase = base;
  serialPort.irqLine = static_cast<uint16_t>((base >> 8) + 1);

  // Bits 3..7 of an 8250's IIR always read 0: anything else is no UART, or
  // one with its FIFOs on, which would hand us several bytes per interrupt.
  if ((ReadRegister(kInterruptIdent) & kIdentAlwaysZero) != 0) return false;

  serialPort.ringHead = 0;
  serialPort.ringTail = 0;
  serialPort.savedVector = pc::GetInterruptVector(ReceiveVector());
  pc::SetInterruptVector(ReceiveVector(), ReceiveInterrupt);

  pc::DisableInterrupts();
  WriteRegister(kLineControl, ReadRegister(kLineControl) & kDivisorLatchOff);
  ReadRegister(kLineStatus);
  ReadRegister(kDataRegister);
  pc::WritePort(kPicMask, pc::ReadPort(kPicMask) & static_cast<uint8_t>(~IrqMaskBit()));
  WriteRegister(kInterruptEnable, kReceivedDataInterrupt);
  WriteRegister(kModemControl, ReadRegister(kModemControl) | kDtrRtsOut2);
  pc::EnableInterrupts();

  serialPort.portOpen = true;
  return true;
}

void ClosePort() {
  if (!serialPort.portOpen) return;
  pc::SetInterruptVector(ReceiveVector(), serialPort.savedVector);
  pc::DisableInterrupts();
  pc::WritePort(kPicMask, pc::ReadPort(kPicMask) | IrqMaskBit());
  WriteRegister(kInterruptEnable, kNoInterrupts);
  pc::EnableInterrupts();
  // DTR, RTS and OUT2 stay up so that the modem keeps the connection.
  serialPort.portOpen = false;
}

void SendByte(uint8_t value) {
  WriteRegister(kModemControl, kDtrRtsOut2);
  int polls = WaitForBit(kModemStatus, kClearToSend, kClearToSendPolls);
  if (polls != 0) polls = WaitForBit(kLineStatus, kTransmitterEmpty, kTransmitterPolls);
  if (polls == 0) AbortBlockedLine();
  WriteTransmitter(value);
}

bool SendByteIfClear(uint8_t value) {
  if ((ReadRegister(kModemStatus) & kClearToSend) == 0) return false;
  if (WaitForBit(kLineStatus, kTransmitterEmpty, kTransmitterPolls) == 0) return false;
  WriteTransmitter(value);
  return true;
}

bool TryReadByte(uint8_t& value) {
  CheckCarrier();
  uint16_t tail = serialPort.ringTail;
  if (serialPort.ringHead == tail) return false;
  value = serialPort.ReceiveRing[tail];
  serialPort.ringTail = NextSlot(tail);
  return true;
}

uint16_t ReceiveByte(int16_t seconds) {
  CheckCarrier();
  int remaining = seconds + 1;
  uint8_t last = pc::DosSeconds();
  for (;;) {
    uint8_t now = pc::DosSeconds();
    if (now != last) {
      last = now;
      --remaining;
    }
    uint8_t value;
    if (TryReadByte(value)) return value;
    if (remaining <= 0) return kTimedOut;
    pc::WaitForInterrupt();
  }
}

void PurgeInput() {
  uint8_t dropped;
  while (TryReadByte(dropped)) {
  }
  do {
    pc::PauseMs(kPurgeQuietMs);
  } while (TryReadByte(dropped));
}

void CheckCarrier() {
  if (CarrierPresent()) return;
  linkReactions.showStatus(kStatusCarrierLost);
  pc::PauseMs(kCarrierGraceMs);
  if (CarrierPresent()) {
    linkReactions.showStatus(kStatusEmpty);
    return;
  }
  // The exit handler closes the port on the way out.
  pc::Halt(pc::kExitCodes.lineLost);
}

void ReceiveInterrupt() {
  // Higher-priority interrupts (timer, keyboard) may run meanwhile; this
  // line cannot, since the 8259 has not had its end of interrupt yet.
  pc::EnableInterrupts();
  uint16_t head = serialPort.ringHead;
  serialPort.ReceiveRing[head] = ReadRegister(kDataRegister);
  uint16_t next = NextSlot(head);
  // Full: the byte stays in the one free slot and the next one overwrites it.
  if (next != serialPort.ringTail) serialPort.ringHead = next;
  pc::DisableInterrupts();
  pc::WritePort(kPicCommand, kEndOfInterrupt);
}

}  // namespace serial
