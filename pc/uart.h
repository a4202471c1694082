// The 8250 UART model: one small procedure per register and direction.
//
// Principles of operation. The receiver holds one byte in RBR; the next
// byte moves in from the wire only once RBR has been read, so nothing is
// lost at the UART (the wire or the kernel holds the rest). With the
// received-data interrupt on, bytes move in when the machine waits
// (machine.h); with it off, a read of LSR that finds the receiver empty
// takes the next byte (a program polling the UART), and otherwise the line
// is left alone. The transmitter hands each THR byte to the wire at once;
// THRE (and TEMT with it) is clear only while the wire cannot take more,
// as an 8250 shows it. A real line's wire gathers the bytes as a 16550's
// transmit FIFO would (machine.h): the program sees none of that. Line
// speed and format registers (divisor latch, LCR) are stored and change
// nothing.
//
// A serial driver goes through these registers several times per byte, so
// they are inline here, for the port operations (ports.cc); what is rarely
// done (a modem-line change, a polled LSR, IER written) is in uart.cc. Each
// access that can change the UART's interrupt request looks at it again:
// one that can only take it away (RBR, IIR and MSR read, THR written) only
// while it is up.
#pragma once
#include <cstdint>

#include "pc/machine.h"

namespace pc::core {

namespace uart {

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

// IIR
inline constexpr uint8_t kIirNonePending = 0x01;
inline constexpr uint8_t kIirModemStatus = 0x00;
inline constexpr uint8_t kIirTransmitterEmpty = 0x02;
inline constexpr uint8_t kIirReceivedData = 0x04;
inline constexpr uint8_t kIirFifosOn = 0xC0;
// LCR
inline constexpr uint8_t kLcrDivisorLatch = 0x80;
// MCR
inline constexpr uint8_t kMcrDtr = 0x01;
inline constexpr uint8_t kMcrRts = 0x02;
inline constexpr uint8_t kMcrWritable = 0x1F;
// LSR
inline constexpr uint8_t kLsrDataReady = 0x01;
inline constexpr uint8_t kLsrTransmitterHoldingEmpty = 0x20;
inline constexpr uint8_t kLsrTransmitterEmpty = 0x40;

// After an access that can only take the interrupt request away.
inline void RequestMayEnd(ComPort& port) {
  if (port.requestLevel) RaiseRequest(port);
}

inline bool DivisorLatchSelected(const ComPort& port) {
  return port.lineControl & kLcrDivisorLatch;
}

inline uint8_t ReadReceiverBuffer(ComPort& port) {
  if (!port.dataReady) return port.receiverBuffer;  // an 8250 gives the last byte again
  port.dataReady = false;
  RequestMayEnd(port);
  // It takes the next byte at the next step, or at the next round when it
  // has had none in this one: a handler's rounds after it stay calm.
  if (machine.handlerDepth > 0 && machine.calmStep == machine.step &&
      port.lastByteStep == machine.step)
    machine.calmUntilRound = 0;  // the handler's rounds count on calmStep alone
  else
    Stir();
  return port.receiverBuffer;
}

// The THRE interrupt this write clears comes again when the wire has taken
// the byte (at the next pump), so a THRE-driven sender sees a fresh edge.
inline void WriteTransmitterHolding(ComPort& port, uint8_t value) {
  port.lineStatusPolls = 0;
  port.transmitterInterrupt = false;
  port.transmitterEmptying = true;
  if (port.interruptEnable & kIerTransmitterEmpty) Stir();  // its THRE interrupt is due
  WireSend(port, value);
  RequestMayEnd(port);
}

void WriteInterruptEnable(ComPort& port, uint8_t value);

// Highest priority first: line status (never: no line errors are made),
// received data, transmitter empty, modem status.
inline uint8_t ReadInterruptId(ComPort& port) {
  uint8_t fifoBits = port.fifosOn ? kIirFifosOn : 0;
  if (ReceivedDataInterrupt(port)) return fifoBits | kIirReceivedData;
  if (TransmitterInterrupt(port)) {
    port.transmitterInterrupt = false;  // reading IIR that reports it clears it
    RequestMayEnd(port);
    return fifoBits | kIirTransmitterEmpty;
  }
  if (ModemStatusInterrupt(port)) return fifoBits | kIirModemStatus;
  return fifoBits | kIirNonePending;
}

inline void WriteModemControl(ComPort& port, uint8_t value) {
  value &= kMcrWritable;
  uint8_t changed = port.modemControl ^ value;
  if (changed == 0) return;  // a driver raises DTR, RTS and OUT2 before every byte
  port.modemControl = value;
  if (changed & (kMcrDtr | kMcrRts))
    WireSetModemControl(port, port.modemControl & kMcrDtr, port.modemControl & kMcrRts);
  RaiseRequest(port);  // OUT2 gates the request onto the bus
}

// A look at LSR by a program that polls the UART (no receive interrupt,
// RBR empty): it asks the line too.
void PollLine(ComPort& port);

inline uint8_t ReadLineStatus(ComPort& port) {
  if (!(port.interruptEnable & kIerReceivedData) && !port.dataReady) PollLine(port);
  uint8_t status = 0;
  if (port.dataReady) status |= kLsrDataReady;
  if (WireTransmitterReady(port)) status |= kLsrTransmitterHoldingEmpty | kLsrTransmitterEmpty;
  return status;
}

inline uint8_t ReadModemStatus(ComPort& port) {
  uint8_t status = port.modemStatus;
  if (status & kMsrChanges) {
    port.modemStatus &= ~kMsrChanges;
    RequestMayEnd(port);
  }
  return status;
}

}  // namespace uart

// Reads a UART register (offset 0..7), as an IN instruction does.
[[gnu::always_inline]] inline uint8_t UartRead(ComPort& port, int offset) {
  using namespace uart;
  // A driver's reads per byte first: the carrier and CTS, THRE, RBR.
  if (offset == kModemStatus) return ReadModemStatus(port);
  if (offset == kLineStatus) return ReadLineStatus(port);
  if (offset == kData && !DivisorLatchSelected(port)) return ReadReceiverBuffer(port);
  switch (offset) {
    case kData:
      return DivisorLatchSelected(port) ? port.divisor & 0xFF : ReadReceiverBuffer(port);
    case kInterruptEnable:
      return DivisorLatchSelected(port) ? port.divisor >> 8 : port.interruptEnable;
    case kInterruptId:
      return ReadInterruptId(port);
    case kLineControl:
      return port.lineControl;
    case kModemControl:
      return port.modemControl;
    case kLineStatus:
      return ReadLineStatus(port);
    case kModemStatus:
      return ReadModemStatus(port);
    default:
      return port.scratch;
  }
}

// Writes a UART register (offset 0..7), as an OUT instruction does.
[[gnu::always_inline]] inline void UartWrite(ComPort& port, int offset, uint8_t value) {
  using namespace uart;
  // A driver's writes per byte first: DTR, RTS and OUT2 up, then THR.
  if (offset == kModemControl) return WriteModemControl(port, value);
  if (offset == kData && !DivisorLatchSelected(port)) return WriteTransmitterHolding(port, value);
  switch (offset) {
    case kData:
      if (DivisorLatchSelected(port))
        port.divisor = static_cast<uint16_t>((port.divisor & 0xFF00) | value);
      else
        WriteTransmitterHolding(port, value);
      break;
    case kInterruptEnable:
      if (DivisorLatchSelected(port))
        port.divisor = static_cast<uint16_t>((port.divisor & 0x00FF) | (value << 8));
      else
        WriteInterruptEnable(port, value);
      break;
    case kInterruptId:
      break;  // FIFO control: an 8250 has no FIFOs
    case kLineControl:
      port.lineControl = value;
      break;
    case kModemControl:
      WriteModemControl(port, value);
      break;
    case kLineStatus:
    case kModemStatus:
      break;  // read-only
    default:
      port.scratch = value;
  }
}

}  // namespace pc::core
