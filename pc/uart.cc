// The 8250 UART model's rarer parts: modem-line changes, IER written, a
// polled LSR, power-on (the registers a driver uses per byte are in uart.h).
#include "pc/uart.h"

#include <cstdint>

#include "pc/machine.h"

namespace pc::core {
namespace uart {
namespace {

// MSR
constexpr uint8_t kMsrDeltaCts = 0x01;
constexpr uint8_t kMsrDeltaDsr = 0x02;
constexpr uint8_t kMsrTrailingEdgeRi = 0x04;
constexpr uint8_t kMsrDeltaDcd = 0x08;
constexpr uint8_t kMsrCts = 0x10;
constexpr uint8_t kMsrDsr = 0x20;
constexpr uint8_t kMsrRi = 0x40;
constexpr uint8_t kMsrDcd = 0x80;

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

}  // namespace

void WriteInterruptEnable(ComPort& port, uint8_t value) {
  constexpr uint8_t kIerWritable = 0x0F;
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
  RaiseRequest(port);
}

void PollLine(ComPort& port) {
  // A second look in a row, with no THR write between, is a program
  // polling for an answer (one look before each byte is its THRE poll):
  // what it wrote goes out then, since the answer may depend on it.
  if (++port.lineStatusPolls >= 2) WireFlush(port);
  port.real.readable = true;
  Stir();
  UartTakeLineByte(port);
}

}  // namespace uart

using namespace uart;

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
  RaiseRequest(port);  // no modem status interrupt now
}

}  // namespace pc::core
