// The 8250 UART model: one small procedure per register and direction.
//
// The receiver holds one byte in RBR; the next byte moves in from the wire
// only once RBR has been read, so nothing is lost at the UART (the wire or
// the kernel holds the rest). With the received-data interrupt on, bytes
// move in when the machine waits (machine.h); with it off, a read of LSR
// that finds the receiver empty takes the next byte (a program polling the
// UART), and otherwise the line is left alone. The transmitter hands each
// THR byte to the wire at once; THRE (and TEMT with it) is clear only while
// the wire cannot take more, as an 8250 shows it. A real line's wire
// gathers the bytes as a 16550's transmit FIFO would (machine.h): the
// program sees none of that. Line speed and format registers (divisor
// latch, LCR) are stored and change nothing.
#include <cstdint>

#include "pc/machine.h"

namespace pc::core {
namespace {

enum Offset : int {
  kData = 0,             // RBR / THR, or DLL with DLAB
  kInterruptEnable = 1,  // IER, or DLM with DLAB
  kInterruptId = 2,      // IIR (read), FCR (write, no FIFO on an 8250)
  kLineControl = 3,
  kModemControl = 4,
  kLineStatus = 5,
  kModemStatus = 6,
  kScratch = 7,
};

// IER
constexpr uint8_t kIerWritable = 0x0F;
// IIR
constexpr uint8_t kIirNonePending = 0x01;
constexpr uint8_t kIirModemStatus = 0x00;
constexpr uint8_t kIirTransmitterEmpty = 0x02;
constexpr uint8_t kIirReceivedData = 0x04;
constexpr uint8_t kIirFifosOn = 0xC0;
// LCR
constexpr uint8_t kLcrDivisorLatch = 0x80;
// MCR
constexpr uint8_t kMcrDtr = 0x01;
constexpr uint8_t kMcrRts = 0x02;
constexpr uint8_t kMcrWritable = 0x1F;
// LSR
constexpr uint8_t kLsrDataReady = 0x01;
constexpr uint8_t kLsrTransmitterHoldingEmpty = 0x20;
constexpr uint8_t kLsrTransmitterEmpty = 0x40;
// MSR
constexpr uint8_t kMsrDeltaCts = 0x01;
constexpr uint8_t kMsrDeltaDsr = 0x02;
constexpr uint8_t kMsrTrailingEdgeRi = 0x04;
constexpr uint8_t kMsrDeltaDcd = 0x08;
constexpr uint8_t kMsrCts = 0x10;
constexpr uint8_t kMsrDsr = 0x20;
constexpr uint8_t kMsrRi = 0x40;
constexpr uint8_t kMsrDcd = 0x80;

bool DivisorLatchSelected(const ComPort& port) {
  return port.lineControl & kLcrDivisorLatch;
}

// Sets the current modem inputs, with the change bits as an 8250 keeps them.
void UpdateModemStatus(ComPort& port, const ModemInputs& inputs) {
  uint8_t now = (inputs.clearToSend ? kMsrCts : 0) | (inputs.dataSetReady ? kMsrDsr : 0) |
                (inputs.ringIndicator ? kMsrRi : 0) | (inputs.carrier ? kMsrDcd : 0);
  uint8_t before = port.modemStatus & ~kMsrChanges;
  uint8_t changed = now ^ before;
  if (changed == 0) return;
  uint8_t deltas = 0;
  if (changed & kMsrCts) deltas |= kMsrDeltaCts;
  if (changed & kMsrDsr) deltas |= kMsrDeltaDsr;
  if ((changed & kMsrRi) && !(now & kMsrRi)) deltas |= kMsrTrailingEdgeRi;
  if (changed & kMsrDcd) deltas |= kMsrDeltaDcd;
  port.modemStatus = now | ((port.modemStatus | deltas) & kMsrChanges);
}

uint8_t ReadReceiverBuffer(ComPort& port) {
  if (!port.dataReady) return port.receiverBuffer;  // an 8250 gives the last byte again
  port.dataReady = false;
  Stir();  // it takes the next byte
  return port.receiverBuffer;
}

// The THRE interrupt this write clears comes again when the wire has taken
// the byte (at the next pump), so a THRE-driven sender sees a fresh edge.
void WriteTransmitterHolding(ComPort& port, uint8_t value) {
  port.lineStatusPolls = 0;
  port.transmitterInterrupt = false;
  port.transmitterEmptying = true;
  if (port.interruptEnable & kIerTransmitterEmpty) Stir();  // its THRE interrupt is due
  WireSend(port, value);
}

uint8_t ReadInterruptEnable(const ComPort& port) {
  return port.interruptEnable;
}

void WriteInterruptEnable(ComPort& port, uint8_t value) {
  bool transmitterWasOff = !(port.interruptEnable & kIerTransmitterEmpty);
  port.interruptEnable = value & kIerWritable;
  Stir();
  // Enabling the THRE interrupt while THR is empty raises it at once, and
  // only then: a byte written while it was off has left.
  if (transmitterWasOff && (port.interruptEnable & kIerTransmitterEmpty) &&
      WireTransmitterReady(port)) {
    port.transmitterInterrupt = true;
    port.transmitterEmptying = false;
  }
}

// Highest priority first: line status (never: no line errors are made),
// received data, transmitter empty, modem status.
uint8_t ReadInterruptId(ComPort& port) {
  uint8_t fifoBits = port.fifosOn ? kIirFifosOn : 0;
  if (ReceivedDataInterrupt(port)) return fifoBits | kIirReceivedData;
  if (TransmitterInterrupt(port)) {
    port.transmitterInterrupt = false;  // reading IIR that reports it clears it
    return fifoBits | kIirTransmitterEmpty;
  }
  if (ModemStatusInterrupt(port)) return fifoBits | kIirModemStatus;
  return fifoBits | kIirNonePending;
}

uint8_t ReadLineControl(const ComPort& port) {
  return port.lineControl;
}
void WriteLineControl(ComPort& port, uint8_t value) {
  port.lineControl = value;
}

uint8_t ReadModemControl(const ComPort& port) {
  return port.modemControl;
}

void WriteModemControl(ComPort& port, uint8_t value) {
  uint8_t outputs = kMcrDtr | kMcrRts;
  bool outputsChanged = (port.modemControl ^ value) & outputs;
  port.modemControl = value & kMcrWritable;
  if (outputsChanged)
    WireSetModemControl(port, port.modemControl & kMcrDtr, port.modemControl & kMcrRts);
}

uint8_t ReadLineStatus(ComPort& port) {
  if (!(port.interruptEnable & kIerReceivedData) && !port.dataReady) {
    // Polled: the program asks the UART itself, so the line is asked too.
    // A second look in a row, with no THR write between, is a program
    // polling for an answer (one look before each byte is its THRE poll):
    // what it wrote goes out then, since the answer may depend on it.
    if (++port.lineStatusPolls >= 2) WireFlush(port);
    port.real.readable = true;
    Stir();
    UartTakeLineByte(port);
  }
  uint8_t status = 0;
  if (port.dataReady) status |= kLsrDataReady;
  if (WireTransmitterReady(port)) status |= kLsrTransmitterHoldingEmpty | kLsrTransmitterEmpty;
  return status;
}

uint8_t ReadModemStatus(ComPort& port) {
  uint8_t status = port.modemStatus;
  port.modemStatus &= ~kMsrChanges;
  return status;
}

uint8_t ReadScratch(const ComPort& port) {
  return port.scratch;
}
void WriteScratch(ComPort& port, uint8_t value) {
  port.scratch = value;
}

uint8_t ReadDivisorLow(const ComPort& port) {
  return port.divisor & 0xFF;
}
uint8_t ReadDivisorHigh(const ComPort& port) {
  return port.divisor >> 8;
}
void WriteDivisorLow(ComPort& port, uint8_t value) {
  port.divisor = static_cast<uint16_t>((port.divisor & 0xFF00) | value);
}
void WriteDivisorHigh(ComPort& port, uint8_t value) {
  port.divisor = static_cast<uint16_t>((port.divisor & 0x00FF) | (value << 8));
}

}  // namespace

uint8_t UartRead(ComPort& port, int offset) {
  switch (offset) {
    case kData:
      return DivisorLatchSelected(port) ? ReadDivisorLow(port) : ReadReceiverBuffer(port);
    case kInterruptEnable:
      return DivisorLatchSelected(port) ? ReadDivisorHigh(port) : ReadInterruptEnable(port);
    case kInterruptId:
      return ReadInterruptId(port);
    case kLineControl:
      return ReadLineControl(port);
    case kModemControl:
      return ReadModemControl(port);
    case kLineStatus:
      return ReadLineStatus(port);
    case kModemStatus:
      return ReadModemStatus(port);
    default:
      return ReadScratch(port);
  }
}

void UartWrite(ComPort& port, int offset, uint8_t value) {
  switch (offset) {
    case kData:
      if (DivisorLatchSelected(port))
        WriteDivisorLow(port, value);
      else
        WriteTransmitterHolding(port, value);
      break;
    case kInterruptEnable:
      if (DivisorLatchSelected(port))
        WriteDivisorHigh(port, value);
      else
        WriteInterruptEnable(port, value);
      break;
    case kInterruptId:
      break;  // FIFO control: an 8250 has no FIFOs
    case kLineControl:
      WriteLineControl(port, value);
      break;
    case kModemControl:
      WriteModemControl(port, value);
      break;
    case kLineStatus:
    case kModemStatus:
      break;  // read-only
    default:
      WriteScratch(port, value);
  }
}

bool UartPump(ComPort& port) {
  bool changed = false;
  if (WireRefresh(port)) {
    UpdateModemStatus(port, WireModemInputs(port));
    changed = true;
  }
  if (port.transmitterEmptying && WireTransmitterReady(port)) {
    port.transmitterEmptying = false;
    port.transmitterInterrupt = true;
    changed = true;
  }
  return changed;
}

bool UartTakeLineByte(ComPort& port) {
  if (port.dataReady || !WireHasByte(port)) return false;
  port.receiverBuffer = WireTakeByte(port);
  port.dataReady = true;
  Stir();
  return true;
}

void UartPowerOn(ComPort& port) {
  port.receiverBuffer = 0;
  port.dataReady = false;
  port.interruptEnable = 0;
  port.lineControl = 0x03;  // 8 data bits, as a BIOS leaves it
  port.modemControl = 0;
  port.modemStatus = 0;
  port.scratch = 0;
  port.divisor = 0x000C;  // 9600 baud
  port.transmitterInterrupt = false;
  port.transmitterEmptying = false;
  port.lineStatusPolls = 0;
  port.fifosOn = false;
  port.requestLevel = false;
  Stir();
}

void UartTakeModemInputs(ComPort& port) {
  UpdateModemStatus(port, WireModemInputs(port));
  port.modemStatus &= ~kMsrChanges;
}

}  // namespace pc::core
