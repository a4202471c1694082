// Port I/O, the interrupt flag, the vector table, the BIOS data area,
// interrupt delivery and the machine's sleep.
#include "pc/ports.h"

#include <poll.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "pc/clock.h"
#include "pc/line.h"
#include "pc/machine.h"
#include "pc/process.h"
#include "pc/uart.h"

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

// While a serial device's modem lines can only be learnt by asking, a
// sleep lasts at most one timer tick (the PC's 18.2 Hz).
constexpr uint64_t kTimerTickNs = 54'925'000;
constexpr size_t kMaxWaitFds = 16;

ComPort* PortOnIrq(int irq) {
  for (ComPort& port : machine.ports)
    if (port.irq == irq && port.wire != WireKind::kNone) return &port;
  return nullptr;
}

// A request level changes only with the UART's state: a register access
// (ReadPort, WritePort), a byte handed over, or what the pump found.
[[gnu::always_inline]] inline void PumpWire(ComPort& port) {
  if (port.wire == WireKind::kNone) return;
  if (port.wire == WireKind::kReal && !UartTransmitterToReport(port) &&
      !RealModemMayChange(port.real, machine.rounds))
    return;  // nothing new
  if (UartPump(port)) RaiseRequest(port);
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
[[gnu::noinline]] void DeliverInterrupts() {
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
    port->lastByteStep = machine.step;  // its byte for this step is being taken
    machine.interruptsEnabled = false;
    ++machine.interruptsDelivered;
    InterruptHandler handler = machine.vectors[kFirstIrqVector + irq];
    SetHandlerDepth(machine.handlerDepth + 1);
    RefreshQuickRounds();  // the flag is clear: the handler's rounds
    if (handler != nullptr)
      handler();
    else
      UnexpectedInterrupt(irq);
    SetHandlerDepth(machine.handlerDepth - 1);
    machine.interruptsEnabled = true;
    // What the handler did may have news for the pump (a THR written, a
    // line found gone), unless nothing has stirred since a full round of
    // this step found none; a tty's modem lines fall due with the rounds.
    bool calm = machine.calmStep == machine.step;
    for (ComPort& each : machine.ports) {
      if (!calm || (each.wire == WireKind::kReal && each.real.line.hasModemLines)) PumpWire(each);
    }
  }
}

}  // namespace

void OpenWiring(ComPort& port) {
  port.wiringTried = true;
  std::string wiring = WiringFor(port.number);
  std::string reason;
  if (!WireRealLine(port, wiring, reason)) {
    reason += WiringAdvice(port.number, reason);
    std::fprintf(stderr, "%s: COM%d: %s: %s\n", std::string(ProgramName()).c_str(), port.number,
                 wiring.c_str(), reason.c_str());
  }
}

ComPort& ComPortNumber(int number) {
  return machine.ports[number == 2 ? 1 : 0];
}

// Set by the console: draws the screen before the machine sleeps.
WaitHook beforeWait = nullptr;

namespace {

// The virtual clock moves to the first thing that happens, no later than
// limitNs: never standing still, so a program that waits always sees time
// pass.
void SleepVirtual(uint64_t limitNs) {
  uint64_t nowMs = machine.virtualMs;
  uint64_t nextMs = (limitNs + 999'999) / 1'000'000;
  for (ComPort& port : machine.ports) nextMs = std::min(nextMs, WireNextEventMs(port, nowMs));
  nextMs = std::min(nextMs, machine.clockWatchDueMs);
  machine.virtualMs = std::max(nextMs, nowMs + 1);
  if (machine.onClockAdvance) machine.clockWatchDueMs = machine.onClockAdvance(machine.virtualMs);
}

}  // namespace

void Sleep(uint64_t untilNs, bool includeKeyboard, int extraFd) {
  // What the program wrote goes out first: the other end may be waiting
  // for it (an acknowledgement) while this end draws its screen.
  SendWrittenLineBytes();
  uint64_t now = MachineNs();
  uint64_t limit = std::min(untilNs, now + NsToNextSecond());
  if (beforeWait != nullptr) {
    uint64_t hookMs = beforeWait();
    if (hookMs != UINT64_MAX) limit = std::min(limit, now + hookMs * 1'000'000);
  }
  if (machine.virtualClock) {
    SleepVirtual(limit);
    if (includeKeyboard) machine.inputWatchedMs = machine.virtualMs;
    return;
  }
  pollfd fds[kMaxWaitFds];
  ComPort* fdPort[kMaxWaitFds] = {};
  Machine::Watched* fdWatched[kMaxWaitFds] = {};
  size_t count = 0;
  for (ComPort& port : machine.ports) {
    if (port.wire != WireKind::kReal) continue;
    RealWire& wire = port.real;
    bool toSend = WireFlush(port);
    if (wire.line.hungUp) continue;
    if (wire.line.hasModemLines) limit = std::min(limit, now + kTimerTickNs);
    short events = 0;
    // Input only for a port that would take it now: bytes nobody takes
    // would end every sleep at once. A busy line is not watched while its
    // bytes gather: the hold's end wakes the machine.
    if (UartWantsByte(port) && wire.receivedStart == wire.receivedEnd) {
      if (wire.hold.untilNs == 0)
        events |= POLLIN;
      else
        limit = std::min(limit, wire.hold.untilNs);
    }
    if (toSend) events |= POLLOUT;
    int fd = LineWaitFd(wire.line);
    if (events == 0 || fd < 0) continue;
    fds[count] = {fd, events, 0};
    fdPort[count++] = &port;
  }
  if (includeKeyboard) {
    for (Machine::Watched& watched : machine.watched) {
      if (watched.muted || count >= kMaxWaitFds) continue;
      fds[count] = {watched.fd, POLLIN, 0};
      fdWatched[count++] = &watched;
    }
  }
  if (extraFd >= 0 && count < kMaxWaitFds) fds[count++] = {extraFd, POLLIN, 0};
  uint64_t ns = limit > now ? limit - now : 0;
  timespec timeout = {static_cast<time_t>(ns / 1'000'000'000),
                      static_cast<long>(ns % 1'000'000'000)};
  int ready = ppoll(fds, count, &timeout, nullptr);
  ClockMovedOn();
  // A busy line whose hold has run out is read next, whatever ended the
  // sleep.
  uint64_t after = MonotonicNs();
  if (includeKeyboard) machine.inputWatchedMs = (after - machine.startNs) / 1'000'000;
  for (ComPort& port : machine.ports) {
    if (port.wire != WireKind::kReal) continue;
    if (port.real.hold.Due(after)) port.real.readable = true;
    port.real.modemCheckRound = 0;  // time has passed: the modem lines are due a look
  }
  Stir();
  if (ready <= 0) return;  // the limit, or a signal
  for (size_t i = 0; i < count; ++i) {
    if (fds[i].revents == 0) continue;
    if (fdPort[i] != nullptr && (fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
      fdPort[i]->real.readable = true;
    // The keyboard's interrupt: its input is taken into the key buffer now.
    // Input that could not be taken would end every sleep: it is no longer
    // watched.
    if (fdWatched[i] != nullptr && !fdWatched[i]->onInput()) fdWatched[i]->muted = true;
  }
}

}  // namespace core

using namespace core;

namespace {

// What a full round does for one port: it pumps the wire when the port
// has something to report and hands it the next byte its line has when it
// wants one and has had none in this step of the program. How quiet the
// port is then.
[[gnu::always_inline]] inline Quietness ServePort(ComPort& port) {
  if (port.wire == WireKind::kNone) return Quietness::kQuiet;
  bool real = port.wire == WireKind::kReal;
  // News: a transmitter or modem change to report (an in-memory line may
  // always have one: its peer is scripted from outside).
  bool news =
      !real || UartTransmitterToReport(port) || RealModemMayChange(port.real, machine.rounds);
  if (news) {
    if (UartPump(port)) RaiseRequest(port);
    news = !real || UartTransmitterToReport(port) || RealModemMayChange(port.real, machine.rounds);
  }
  Quietness ifNoNews = Quietness::kQuiet;
  if (UartWantsByte(port) && (!real || RealMayHaveByte(port.real))) {
    if (port.lastByteStep == machine.step) {
      ifNoNews = Quietness::kQuietThisStep;
    } else if (UartTakeLineByte(port)) {
      port.lastByteStep = machine.step;
      RaiseRequest(port);
      machine.handedOverStep = machine.step;
    } else {
      return UartQuietness(port, machine.step);  // the line had nothing after all
    }
  }
  return news ? Quietness::kBusy : ifNoNews;
}

// A round that looks at every port, then says how long the machine is
// calm: while no port has anything to do in any step, up to a tty's next
// look at its modem lines; or for the rest of this step.
[[gnu::noinline]] void FullRound() {
  Quietness least = Quietness::kQuiet;
  uint64_t calmUntil = machine.rounds + Machine::kCalmRounds;
  for (ComPort& port : machine.ports) {
    least = std::min(least, ServePort(port));
    if (port.wire == WireKind::kReal && port.real.line.hasModemLines)
      calmUntil = std::min(calmUntil, port.real.modemCheckRound);
  }
  machine.calmUntilRound = least == Quietness::kQuiet ? calmUntil : 0;
  machine.calmStep = least != Quietness::kBusy ? machine.step : 0;
}

// The rest of a round that may have something to do (the round is
// counted).
[[gnu::noinline]] void LookingRound() {
  if (terminationSignalled != 0 && TerminationRequested()) Halt(TerminationExitCode());
  // One line byte per port per step of the program: the line never runs
  // ahead of the program that takes its bytes. A handler's own platform
  // calls are part of the step that started it (so another port's byte can
  // still come in the middle of a handler, as on a PC).
  machine.step += machine.stepsPerRound;
  // Most rounds of a busy program find nothing new: a sender filling the
  // transmit FIFO, a receiver between its line's reads.
  if (machine.rounds >= machine.calmUntilRound && machine.calmStep != machine.step) FullRound();
  if (machine.interruptsEnabled && PicHasRequest()) DeliverInterrupts();
  RefreshQuickRounds();
}

// The start of every service round, inlined into the port operations: it
// counts the round and, while nothing can have changed, that is all; false
// when the round has to look (LookingRound).
[[gnu::always_inline]] inline bool QuickRound() {
  if (++machine.rounds < machine.quickUntilRound.load(std::memory_order_relaxed)) [[likely]] {
    machine.step += machine.stepsPerRound;
    return true;
  }
  return false;
}

inline void ServiceRound() {
  if (!QuickRound()) LookingRound();
}

[[gnu::always_inline]] inline uint8_t In(uint16_t port) {
  int offset = 0;
  if (ComPort* uart = UartAt(port, offset)) return UartRead(*uart, offset);
  if (port == kPicCommand || port == kPicMask) return PicRead(port);
  return kEmptyBus;
}

[[gnu::always_inline]] inline void Out(uint16_t port, uint8_t value) {
  int offset = 0;
  if (ComPort* uart = UartAt(port, offset)) return UartWrite(*uart, offset, value);
  if (port == kPicCommand || port == kPicMask) PicWrite(port, value);
}

// A port operation whose round has to look first: apart, so that the
// quick one saves no registers for the call.
[[gnu::noinline]] uint8_t LookThenIn(uint16_t port) {
  LookingRound();
  return In(port);
}
[[gnu::noinline]] void LookThenOut(uint16_t port, uint8_t value) {
  LookingRound();
  Out(port, value);
}

}  // namespace

void Service() {
  ServiceRound();
}

uint8_t ReadPort(uint16_t port) {
  if (!QuickRound()) [[unlikely]]
    return LookThenIn(port);
  return In(port);
}

void WritePort(uint16_t port, uint8_t value) {
  if (!QuickRound()) [[unlikely]]
    return LookThenOut(port, value);
  Out(port, value);
}

void DisableInterrupts() {
  ServiceRound();
  machine.interruptsEnabled = false;
}

void EnableInterrupts() {
  machine.interruptsEnabled = true;
  if (PicHasRequest()) LookAtPic();
  ServiceRound();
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

void SendWrittenLineBytes() {
  for (ComPort& port : machine.ports) WireFlush(port);
}

void WaitForInterrupt() {
  int delivered = machine.interruptsDelivered;
  Service();
  if (machine.handlerDepth > 0) return;  // a handler runs in no time and never waits
  // Something came since the program last looked: it has that to take.
  if (machine.interruptsDelivered != delivered || ByteHandedOver()) return;
  Sleep(UINT64_MAX, true);
  Service();
}

void SetBeforeWait(WaitHook hook) {
  beforeWait = hook;
}

uint64_t InputWatchedAtMs() {
  return machine.inputWatchedMs;
}

void WatchInputFd(int fd, InputHook onInput) {
  for (Machine::Watched& watched : machine.watched) {
    if (watched.fd == fd) {
      watched = {fd, onInput, false};
      return;
    }
  }
  machine.watched.push_back({fd, onInput, false});
}

}  // namespace pc
