// What sits behind a UART: an in-memory line with a scripted peer, or a real
// line with a receive buffer filled by bulk reads.
#include <poll.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "pc/clock.h"
#include "pc/machine.h"
#include "pc/process.h"
#include "pc/prompt_wakeups.h"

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
  if (wire.unsentCount == 0) return;
  Stir();  // the write may find the other side gone
  size_t sent = LineWriteSome(wire.line, wire.unsent, wire.unsentCount);
  wire.unsentCount -= sent;
  if (sent > 0 && wire.unsentCount > 0)
    std::memmove(wire.unsent, wire.unsent + sent, wire.unsentCount);
}

bool SameModemLines(const ModemInputs& a, const ModemInputs& b) {
  return a.clearToSend == b.clearToSend && a.dataSetReady == b.dataSetReady &&
         a.ringIndicator == b.ringIndicator && a.carrier == b.carrier;
}

// Takes the line's modem inputs; whether they differ from the last ones.
bool TakeModemLines(RealWire& wire) {
  ModemInputs now = LineModemLines(wire.line);
  bool changed = !SameModemLines(now, wire.modem);
  wire.modem = now;
  return changed;
}

// The modem lines of a device that has them are asked for at most every
// kModemPollNs, the clock looked at every kModemCheckRounds rounds and after
// every sleep. A pty's or a socket's follow from the last read or write
// (the other side there or gone), so they are looked at again only when a
// read or write found it gone, or while a listen waits for its caller (the
// look accepts it): most rounds cost a comparison and no clock read.
bool RefreshReal(ComPort& port) {
  RealWire& wire = port.real;
  if (!RealModemMayChange(wire, machine.rounds)) return false;
  if (!wire.line.hasModemLines || wire.line.hungUp) {
    wire.modemSeenHungUp = wire.line.hungUp;
    return TakeModemLines(wire);
  }
  wire.modemCheckRound = machine.rounds + RealWire::kModemCheckRounds;
  uint64_t now = MonotonicNs();
  if (now < wire.nextModemNs) return false;
  wire.nextModemNs = now + kModemPollNs;
  return TakeModemLines(wire);
}

// Reads the line into the empty buffer when it may have input.
bool FillReceived(RealWire& wire) {
  if (wire.receivedStart < wire.receivedEnd) return true;
  if (!wire.readable || wire.line.hungUp) return false;
  Stir();
  size_t count = LineRead(wire.line, wire.received, RealWire::kBufferSize);
  wire.receivedStart = 0;
  wire.receivedEnd = count;
  // A read that did not fill the buffer took all there was: the next sleep
  // (or the hold's end) says when more has come.
  wire.readable = count == RealWire::kBufferSize;
  wire.hold.AfterRead(count, MonotonicNs());
  return count > 0;
}

}  // namespace

bool WireRefresh(ComPort& port) {
  if (port.wire == WireKind::kMemory) {
    RefreshMemory(port);
    return true;
  }
  return port.wire == WireKind::kReal && RefreshReal(port);
}

bool WireHasByte(ComPort& port) {
  if (port.wire == WireKind::kMemory)
    return !port.memory.toProgram.empty() && port.memory.toProgram.front().atMs <= NowMs();
  if (port.wire == WireKind::kReal) return FillReceived(port.real);
  return false;
}

uint8_t WireTakeByte(ComPort& port) {
  if (port.wire == WireKind::kMemory) {
    uint8_t value = port.memory.toProgram.front().value;
    port.memory.toProgram.pop_front();
    return value;
  }
  Stir();
  return port.real.received[port.real.receivedStart++];
}

// WireSend's uncommon cases: an in-memory line, a real one whose FIFO fills.
void WireSendSlow(ComPort& port, uint8_t value) {
  if (port.wire == WireKind::kMemory) {
    port.memory.sent.push_back(value);
    // A copy: the peer may replace its own callback while it runs.
    std::function<void(uint8_t)> peer = port.memory.onPeerReceives;
    if (peer) peer(value);
  } else if (port.wire == WireKind::kReal) {
    RealWire& wire = port.real;
    // A byte written while THRE was clear replaces the one waiting, as in
    // an 8250's THR (a driver polls THRE first and never does this).
    if (wire.unsentCount == RealWire::kBufferSize) --wire.unsentCount;
    wire.unsent[wire.unsentCount++] = value;
    if (wire.unsentCount == RealWire::kBufferSize) FlushUnsent(wire);
  }
}

bool WireTransmitterReadySlow(ComPort& port) {
  if (port.wire == WireKind::kReal) {
    FlushUnsent(port.real);
    return port.real.unsentCount < RealWire::kBufferSize;
  }
  if (port.wire == WireKind::kMemory) return !port.memory.transmitterStuck;
  return true;
}

bool WireFlush(ComPort& port) {
  if (port.wire != WireKind::kReal) return false;
  FlushUnsent(port.real);
  return port.real.unsentCount > 0;
}

uint64_t WireNextEventMs(ComPort& port, uint64_t nowMs) {
  uint64_t next = UINT64_MAX;
  if (port.wire != WireKind::kMemory) return next;
  const MemoryWire& wire = port.memory;
  for (const ScheduledCarrier& change : wire.carrierChanges)
    if (change.atMs > nowMs) next = std::min(next, change.atMs);
  if (!port.dataReady)
    for (const ScheduledByte& byte : wire.toProgram)
      if (byte.atMs > nowMs) return std::min(next, byte.atMs);
  return next;
}

void FlushAllLines() {
  constexpr int kEndWaitMs = 2000;
  uint64_t deadline = MonotonicNs() + kEndWaitMs * 1'000'000ull;
  for (ComPort& port : machine.ports) {
    while (WireFlush(port) && !port.real.line.hungUp) {
      uint64_t now = MonotonicNs();
      if (now >= deadline) break;
      pollfd wait = {port.real.line.fd, POLLOUT, 0};
      poll(&wait, 1, static_cast<int>((deadline - now) / 1'000'000 + 1));
    }
  }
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
  Stir();
  if (port.wire == WireKind::kReal) LineSetModemControl(port.real.line, dtr, rts);
}

void Unwire(ComPort& port) {
  if (port.wire == WireKind::kReal) CloseLine(port.real.line);
  port.real.receivedStart = port.real.receivedEnd = 0;
  port.real.unsentCount = 0;
  port.real.readable = true;
  port.real.hold = ReceiveHold{};
  port.real.nextModemNs = 0;
  port.real.modem = {};
  port.real.modemSeenHungUp = false;
  port.real.modemCheckRound = 0;
  port.memory = MemoryWire{};
  Stir();
  port.wire = WireKind::kNone;
}

bool WireRealLine(ComPort& port, std::string_view wiring, std::string& reason) {
  Unwire(port);
  if (!OpenLine(port.real.line, wiring, reason)) return false;
  port.wire = WireKind::kReal;
  port.wiringTried = true;
  Stir();
  // The machine now stands in for a UART: it asks to be woken as promptly
  // as one would be served (asking again, at a later wiring, changes
  // nothing).
  AskForPromptWakeups();
  // What the program wrote last (the quit pair of its exit procedure) goes
  // out before the process ends.
  pc::AtProcessEnd(FlushAllLines);
  port.real.modem = LineModemLines(port.real.line);
  port.real.nextModemNs = MonotonicNs() + kModemPollNs;
  UartTakeModemInputs(port);
  return true;
}

}  // namespace pc::core
