// The DOS clock, the pause and the virtual clock of tests.
#include "pc/clock.h"

#include <time.h>

#include <algorithm>
#include <cstddef>

#include "pc/machine.h"
#include "pc/ports.h"

namespace pc {
namespace core {

uint64_t MonotonicNs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<uint64_t>(now.tv_nsec);
}

uint64_t MachineNs() {
  if (machine.virtualClock) return machine.virtualMs * 1'000'000u;
  return MonotonicNs();
}

void ClockMovedOn() {
  machine.clockTaken = false;
}

namespace {

// The program's view of the real clock: monotonic and the time of day,
// taken together once per wait (see clock.h).
void TakeClock() {
  if (machine.clockTaken && --machine.asksToClock > 0) return;
  machine.clockTaken = true;
  machine.asksToClock = Machine::kClockAsks;
  machine.takenMonotonicNs = MonotonicNs();
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  machine.takenSeconds = static_cast<uint8_t>(now.tv_sec % 60);
}

}  // namespace

uint64_t NsToNextSecond() {
  if (machine.virtualClock) return (1000 - machine.virtualMs % 1000) * 1'000'000u;
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return 1'000'000'000u - static_cast<uint64_t>(now.tv_nsec);
}

void PauseUntil(uint64_t untilNs) {
  for (;;) {
    // Every byte that has come is delivered, as the line would have
    // delivered it during the pause; a flood cannot hold the pause past
    // its end.
    Service();
    for (size_t i = 0; i < RealWire::kBufferSize && ByteHandedOver(); ++i) Service();
    if (MachineNs() >= untilNs) {
      ClockMovedOn();  // the program sees the pause's time gone by
      return;
    }
    Sleep(untilNs, false);
  }
}

}  // namespace core

using namespace core;

uint8_t DosSeconds() {
  Service();
  if (machine.virtualClock) return static_cast<uint8_t>((machine.virtualMs / 1000) % 60);
  // Time zones differ from UTC by whole minutes: the seconds are the same.
  TakeClock();
  return machine.takenSeconds;
}

void PauseMs(uint32_t ms) {
  Service();
  PauseUntil(MachineNs() + static_cast<uint64_t>(ms) * 1'000'000u);
}

uint64_t NowMs() {
  if (machine.virtualClock) return machine.virtualMs;
  TakeClock();
  return (machine.takenMonotonicNs - machine.startNs) / 1'000'000u;
}

}  // namespace pc
