// What sits behind a UART: an in-memory line with a scripted peer, or a real
// line with a receive buffer filled by bulk reads.
#include <algorithm>

#include "pc/clock.h"
#include "pc/machine.h"

namespace pc::core {
namespace {

// How often a tty's modem lines are asked for (TIOCMGET).
constexpr uint64_t kModemPollNs = 1'000'000;

void RefreshMemory(ComPort& port) {
  MemoryWire& wire = port.memory;
  uint64_t now = NowMs();
  auto due = [now](const ScheduledCarrier& change) { return change.atMs <= now; };
  for (const ScheduledCarrier& change : wire.carrierChanges)
    if (due(change)) wire.carrier = change.present;
  std::erase_if(wire.carrierChanges, due);
}

void FlushUnsent(RealWire& wire) {
  if (wire.unsent.empty()) return;
  size_t sent = LineWriteSome(wire.line, wire.unsent.data(), wire.unsent.size());
  wire.unsent.erase(wire.unsent.begin(), wire.unsent.begin() + static_cast<long>(sent));
}

void RefreshReal(ComPort& port) {
  RealWire& wire = port.real;
  uint64_t now = MonotonicNs();
  if (wire.receivedStart == wire.receivedEnd && !wire.line.hungUp &&
      (wire.readable || now >= wire.nextReadNs)) {
    wire.readable = false;
    size_t count = LineRead(wire.line, wire.received, RealWire::kBufferSize);
    wire.receivedStart = 0;
    wire.receivedEnd = count;
    wire.nextReadNs = count > 0 ? now : now + kReadQuietNs;
  }
  FlushUnsent(wire);
  if (!wire.line.hasModemLines || wire.line.hungUp) {
    wire.modem = LineModemLines(wire.line);  // no system call
  } else if (now >= wire.nextModemNs) {
    wire.modem = LineModemLines(wire.line);
    wire.nextModemNs = now + kModemPollNs;
  }
}

}  // namespace

void WireRefresh(ComPort& port) {
  if (port.wire == WireKind::kMemory)
    RefreshMemory(port);
  else if (port.wire == WireKind::kReal)
    RefreshReal(port);
}

bool WireHasByte(ComPort& port) {
  if (port.wire == WireKind::kMemory)
    return !port.memory.toProgram.empty() && port.memory.toProgram.front().atMs <= NowMs();
  if (port.wire == WireKind::kReal) return port.real.receivedStart < port.real.receivedEnd;
  return false;
}

uint8_t WireTakeByte(ComPort& port) {
  if (port.wire == WireKind::kMemory) {
    uint8_t value = port.memory.toProgram.front().value;
    port.memory.toProgram.pop_front();
    return value;
  }
  return port.real.received[port.real.receivedStart++];
}

void WireSend(ComPort& port, uint8_t value) {
  if (port.wire == WireKind::kMemory) {
    port.memory.sent.push_back(value);
    // A copy: the peer may replace its own callback while it runs.
    std::function<void(uint8_t)> peer = port.memory.onPeerReceives;
    if (peer) peer(value);
  } else if (port.wire == WireKind::kReal) {
    port.real.unsent.push_back(value);
    FlushUnsent(port.real);
  }
}

bool WireTransmitterReady(ComPort& port) {
  if (port.wire == WireKind::kMemory) return !port.memory.transmitterStuck;
  if (port.wire == WireKind::kReal) return port.real.unsent.empty();
  return true;
}

ModemInputs WireModemInputs(ComPort& port) {
  if (port.wire == WireKind::kMemory) {
    const MemoryWire& wire = port.memory;
    return {wire.clearToSend, wire.carrier, false, wire.carrier};
  }
  if (port.wire == WireKind::kReal) return port.real.modem;
  return {};
}

void WireSetModemControl(ComPort& port, bool dtr, bool rts) {
  if (port.wire == WireKind::kReal) LineSetModemControl(port.real.line, dtr, rts);
}

void Unwire(ComPort& port) {
  if (port.wire == WireKind::kReal) CloseLine(port.real.line);
  port.real.receivedStart = port.real.receivedEnd = 0;
  port.real.unsent.clear();
  port.real.readable = false;
  port.real.nextReadNs = port.real.nextModemNs = 0;
  port.real.modem = {};
  port.memory = MemoryWire{};
  port.wire = WireKind::kNone;
}

bool WireRealLine(ComPort& port, std::string_view wiring, std::string& reason) {
  Unwire(port);
  if (!OpenLine(port.real.line, wiring, reason)) return false;
  port.wire = WireKind::kReal;
  port.wiringTried = true;
  port.real.modem = LineModemLines(port.real.line);
  port.real.nextModemNs = MonotonicNs() + kModemPollNs;
  UartTakeModemInputs(port);
  return true;
}

}  // namespace pc::core
