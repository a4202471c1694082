// Port I/O, the interrupt flag, the vector table, the BIOS data area,
// interrupt delivery and idle waits.
#include "pc/ports.h"

#include <poll.h>
#include <time.h>

#include <algorithm>
#include <cstdio>

#include "pc/clock.h"
#include "pc/line.h"
#include "pc/machine.h"
#include "pc/process.h"

namespace pc {
namespace core {

Machine::Machine() {
  static constexpr uint16_t kBases[kComPorts] = {0x3F8, 0x2F8};
  for (int i = 0; i < kComPorts; ++i) {
    ports[i].number = i + 1;
    ports[i].base = kBases[i];
    ports[i].irq = (kBases[i] >> 8) + 1;  // the PC's wiring: 3F8h on IRQ 4, 2F8h on IRQ 3
    UartPowerOn(ports[i]);
  }
  startNs = MonotonicNs();
}

Machine machine;

namespace {

constexpr uint16_t kPicCommand = 0x20;
constexpr uint16_t kPicMask = 0x21;
constexpr uint8_t kFirstIrqVector = 0x08;
constexpr uint8_t kEmptyBus = 0xFF;  // what an I/O read with nothing behind it gives
constexpr int kUartRegisters = 8;

// Idle polls in a row before the machine waits (real clock: up to a
// millisecond for input; virtual clock: one millisecond passes). Each byte
// that arrives grants more polls: the program has it to take from its own
// ring, and draining a ring (a key test, a clock reading and a carrier test
// per byte, say) is work, not waiting. The grant is bounded by what a ring
// and the line's buffer could hold, so idleness after a long transfer is
// noticed soon.
constexpr int kIdleRun = 50;
constexpr int kPollsPerArrivedByte = 4;
constexpr int kMostGrantedPolls = kPollsPerArrivedByte * 4096;
constexpr uint64_t kIdleWaitNs = 1'000'000;

ComPort* PortOnIrq(int irq) {
  for (ComPort& port : machine.ports)
    if (port.irq == irq && port.wire != WireKind::kNone) return &port;
  return nullptr;
}

void PumpWires() {
  for (ComPort& port : machine.ports)
    if (port.wire != WireKind::kNone) UartPump(port);
  RaiseRequests();
}

// What the BIOS does with an interrupt nobody installed a handler for:
// acknowledge it and mask the line, so it cannot flood the machine.
void UnexpectedInterrupt(int irq) {
  PicEndOfInterrupt();
  machine.picMask |= static_cast<uint8_t>(1u << irq);
}

// Runs handlers while the interrupt flag is set and the 8259 has a line to
// serve. The handler runs with the flag clear; its return restores the flag
// as IRET does.
void DeliverInterrupts() {
  while (machine.interruptsEnabled) {
    int irq = PicLineToServe();
    if (irq < 0) return;
    ComPort* port = PortOnIrq(irq);
    if (port == nullptr || !port->requestLevel) {
      // The request went away before it was served.
      machine.picRequests &= static_cast<uint8_t>(~(1u << irq));
      continue;
    }
    PicStartService(irq);
    machine.interruptsEnabled = false;
    ++machine.interruptsDelivered;
    InterruptHandler handler = machine.vectors[kFirstIrqVector + irq];
    ++machine.handlerDepth;
    if (handler != nullptr)
      handler();
    else
      UnexpectedInterrupt(irq);
    --machine.handlerDepth;
    machine.interruptsEnabled = true;
    PumpWires();
  }
}

}  // namespace

ComPort* UartAt(uint16_t ioPort, int& offset) {
  for (ComPort& port : machine.ports) {
    if (port.wire != WireKind::kNone && ioPort >= port.base &&
        ioPort < port.base + kUartRegisters) {
      offset = ioPort - port.base;
      return &port;
    }
  }
  return nullptr;
}

void OpenWiring(ComPort& port) {
  port.wiringTried = true;
  std::string wiring = WiringFor(port.number);
  std::string reason;
  if (!WireRealLine(port, wiring, reason))
    std::fprintf(stderr, "%s: COM%d: %s: %s\n", std::string(ProgramName()).c_str(), port.number,
                 wiring.c_str(), reason.c_str());
}

ComPort& ComPortNumber(int number) {
  return machine.ports[number == 2 ? 1 : 0];
}

void NoteActivity() {
  machine.idleRun = 0;
}

void NoteArrival() {
  machine.idleRun =
      std::max(std::min(machine.idleRun, kIdleRun) - kPollsPerArrivedByte, -kMostGrantedPolls);
}

// Set by the console: draws the screen before the program sits still.
WaitHook beforeWait = nullptr;

void WaitForInput(uint64_t maxNs, bool includeWatched) {
  if (beforeWait != nullptr) beforeWait();
  constexpr size_t kMaxFds = 16;
  pollfd fds[kMaxFds];
  ComPort* fdPort[kMaxFds] = {};
  int fdWatched[kMaxFds];
  size_t count = 0;
  for (ComPort& port : machine.ports) {
    if (port.wire != WireKind::kReal) continue;
    RealWire& wire = port.real;
    // Only a line whose input would be taken now: one that is gone, or whose
    // bytes wait unread, would wake the wait again at once.
    if (wire.line.hungUp || wire.receivedStart < wire.receivedEnd) continue;
    int fd = LineWaitFd(wire.line);
    if (fd < 0) continue;
    fds[count] = {fd, POLLIN, 0};
    fdPort[count] = &port;
    fdWatched[count] = -1;
    ++count;
  }
  if (includeWatched) {
    for (size_t i = 0; i < machine.watchedFds.size() && count < kMaxFds; ++i) {
      if (machine.watchedMuted[i]) continue;
      fds[count] = {machine.watchedFds[i], POLLIN, 0};
      fdPort[count] = nullptr;
      fdWatched[count] = static_cast<int>(i);
      ++count;
    }
  }
  timespec timeout = {static_cast<time_t>(maxNs / 1'000'000'000),
                      static_cast<long>(maxNs % 1'000'000'000)};
  int ready = ppoll(fds, count, &timeout, nullptr);
  uint64_t quietUntil = MonotonicNs() + kReadQuietNs;
  for (size_t i = 0; i < count; ++i) {
    if (fds[i].revents == 0) {
      // Nothing came during the wait: no need to ask the line again at once.
      if (fdPort[i] != nullptr && ready == 0) fdPort[i]->real.nextReadNs = quietUntil;
      continue;
    }
    if (fdPort[i] != nullptr)
      fdPort[i]->real.readable = true;
    else
      // A key the program does not read yet would wake every wait: the
      // keyboard is left out until the program takes a key.
      machine.watchedMuted[fdWatched[i]] = true;
  }
}

}  // namespace core

using namespace core;

uint8_t ReadPort(uint16_t port) {
  Service();
  if (port == kPicCommand || port == kPicMask) return PicRead(port);
  int offset = 0;
  ComPort* uart = UartAt(port, offset);
  if (uart == nullptr) return kEmptyBus;
  uint8_t value = UartRead(*uart, offset);
  RaiseRequests();
  return value;
}

void WritePort(uint16_t port, uint8_t value) {
  Service();
  if (port == kPicCommand || port == kPicMask) {
    PicWrite(port, value);
    return;
  }
  int offset = 0;
  ComPort* uart = UartAt(port, offset);
  if (uart == nullptr) return;
  UartWrite(*uart, offset, value);
  RaiseRequests();
}

void DisableInterrupts() {
  Service();
  machine.interruptsEnabled = false;
}

void EnableInterrupts() {
  machine.interruptsEnabled = true;
  Service();
}

bool InterruptsEnabled() {
  return machine.interruptsEnabled;
}

InterruptHandler GetInterruptVector(uint8_t vector) {
  Service();
  return machine.vectors[vector];
}

void SetInterruptVector(uint8_t vector, InterruptHandler handler) {
  Service();
  machine.vectors[vector] = handler;
}

uint16_t ReadBiosWord(uint16_t offset) {
  Service();
  if (offset != 0 && offset != 2) return 0;
  ComPort& port = machine.ports[offset / 2];
  if (!machine.testMode && !port.wiringTried) OpenWiring(port);
  return port.wire != WireKind::kNone ? port.base : 0;
}

void Service() {
  if (TerminationRequested()) Halt(TerminationExitCode());
  PumpWires();
  DeliverInterrupts();
}

void NoteIdlePoll() {
  if (machine.handlerDepth > 0) return;  // a handler runs in no time and never waits
  if (++machine.idleRun < kIdleRun) return;
  if (machine.virtualClock)
    AdvanceVirtualMs(1);
  else
    WaitForInput(kIdleWaitNs, true);
}

void NoteBusyPoll() {
  NoteActivity();
  for (size_t i = 0; i < machine.watchedMuted.size(); ++i) machine.watchedMuted[i] = false;
}

void SetBeforeWait(WaitHook hook) {
  beforeWait = hook;
}

void WatchInputFd(int fd) {
  for (int watched : machine.watchedFds)
    if (watched == fd) return;
  machine.watchedFds.push_back(fd);
  machine.watchedMuted.push_back(false);
}

}  // namespace pc
