// The test switches of the virtual PC.
#include "pc/testing.h"

#include <algorithm>
#include <vector>

#include "pc/clock.h"
#include "pc/machine.h"

namespace pc::test {

using namespace core;

namespace {

// Hooks registered since the last Reset, in order of registration; Reset leaves it empty.
std::vector<ResetHook> resetHooks;

}  // namespace

void AtReset(ResetHook hook) {
  // A hook already in the list is not added again and keeps its place, so a unit that registers on
  // every mount runs once per Reset.
  for (ResetHook registered : resetHooks) {
    if (registered == hook) return;
  }
  resetHooks.push_back(hook);
}

void Reset() {
  // Each port is unwired, its UART powered on afresh and its wiringTried flag cleared.
  for (ComPort& port : machine.ports) {
    Unwire(port);
    UartPowerOn(port);
    port.wiringTried = false;
  }
  machine.testMode = true;
  machine.virtualClock = true;
  machine.virtualMs = 0;
  // Called after each change of the clock's source or time, here and in UseRealClock.
  ClockMovedOn();
  machine.interruptsEnabled = true;
  std::fill(std::begin(machine.vectors), std::end(machine.vectors), nullptr);
  machine.picMask = 0xFF;
  machine.picRequests = 0;
  machine.picInService = 0;
  machine.picReadInService = false;
  machine.picInitWordsDue = 0;
  machine.interruptsDelivered = 0;
  SetHandlerDepth(0);
  machine.watched.clear();
  machine.inputWatchedMs = 0;
  machine.onClockAdvance = nullptr;
  // With onClockAdvance cleared, UINT64_MAX leaves no clock watch due.
  machine.clockWatchDueMs = UINT64_MAX;
  ResetProcess();
  // Popped from the back, so the last registered hook runs first.
  while (!resetHooks.empty()) {
    ResetHook hook = resetHooks.back();
    resetHooks.pop_back();
    hook();
  }
}

void WireMemoryLine(int port) {
  ComPort& com = ComPortNumber(port);
  Unwire(com);
  com.wire = WireKind::kMemory;
  com.wiringTried = true;
  // The modem inputs are taken only after the wire kind is memory, so the UART sees the memory
  // line's carrier and CTS.
  UartTakeModemInputs(com);
}

bool WireLine(int port, std::string_view wiring, std::string& reason) {
  return WireRealLine(ComPortNumber(port), wiring, reason);
}

bool WireFromEnvironment(int port) {
  ComPort& com = ComPortNumber(port);
  OpenWiring(com);
  // The wire stays kNone when the wiring cannot be opened, and that is what the result reports.
  return com.wire != WireKind::kNone;
}

void UnwirePort(int port) {
  Unwire(ComPortNumber(port));
}

std::vector<uint8_t> TakeSent(int port) {
  MemoryWire& wire = ComPortNumber(port).memory;
  // Only the bytes past sentTaken are returned, and sent keeps them for AllSent. With 5 bytes sent
  // and 3 taken, bytes 3 and 4 are returned and sentTaken becomes 5.
  std::vector<uint8_t> taken(wire.sent.begin() + static_cast<long>(wire.sentTaken),
                             wire.sent.end());
  wire.sentTaken = wire.sent.size();
  return taken;
}

const std::vector<uint8_t>& AllSent(int port) {
  return ComPortNumber(port).memory.sent;
}

void OnPeerReceives(int port, std::function<void(uint8_t)> onByte) {
  ComPortNumber(port).memory.onPeerReceives = std::move(onByte);
}

void PeerSends(int port, const std::vector<uint8_t>& bytes, uint32_t delayMs) {
  std::deque<ScheduledByte>& queue = ComPortNumber(port).memory.toProgram;
  uint64_t at = pc::NowMs() + delayMs;
  // After everything due at the same time or earlier: a peer's bytes keep
  // the order in which it sent them.
  auto position = std::upper_bound(
      queue.begin(), queue.end(), at,
      [](uint64_t time, const ScheduledByte& queued) { return time < queued.atMs; });
  std::vector<ScheduledByte> scheduled;
  // Every byte of one call shares the time at and goes in as one run at that position, in its own
  // order.
  for (uint8_t value : bytes) scheduled.push_back({at, value});
  queue.insert(position, scheduled.begin(), scheduled.end());
}

size_t PendingForProgram(int port) {
  return ComPortNumber(port).memory.toProgram.size();
}

void SetCarrier(int port, bool present, uint32_t delayMs) {
  MemoryWire& wire = ComPortNumber(port).memory;
  // With no delay the carrier changes at once, without going through carrierChanges, even while
  // earlier changes are still queued.
  if (delayMs == 0) {
    wire.carrier = present;
    return;
  }
  // carrierChanges stays sorted by time; a change goes after those already due at the same
  // millisecond.
  ScheduledCarrier change = {pc::NowMs() + delayMs, present};
  auto position = std::upper_bound(
      wire.carrierChanges.begin(), wire.carrierChanges.end(), change.atMs,
      [](uint64_t time, const ScheduledCarrier& queued) { return time < queued.atMs; });
  wire.carrierChanges.insert(position, change);
}

void SetClearToSend(int port, bool present) {
  ComPortNumber(port).memory.clearToSend = present;
}
void SetTransmitterStuck(int port, bool stuck) {
  ComPortNumber(port).memory.transmitterStuck = stuck;
}
void SetFifosOn(int port, bool on) {
  ComPortNumber(port).fifosOn = on;
}

uint64_t NowMs() {
  return pc::NowMs();
}

void AdvanceMs(uint32_t ms) {
  pc::PauseMs(ms);
}

void OnClockAdvance(std::function<uint64_t(uint64_t)> onAdvance) {
  machine.onClockAdvance = std::move(onAdvance);
  // The first call is due one millisecond after the current virtual time.
  machine.clockWatchDueMs = machine.virtualMs + 1;
}

void UseRealClock() {
  machine.virtualClock = false;
  ClockMovedOn();
}

uint8_t PicMask() {
  return machine.picMask;
}
bool LineInService(int irq) {
  // Bit irq of the in-service register: for irq 4 the bit is 0x10.
  return machine.picInService & (1u << irq);
}
int InterruptsDelivered() {
  return machine.interruptsDelivered;
}

}  // namespace pc::test
