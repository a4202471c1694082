// The DOS clock, the pause and the virtual clock of tests.
#include "pc/clock.h"

#include <time.h>

#include <algorithm>

#include "pc/machine.h"
#include "pc/ports.h"

namespace pc {
namespace core {

namespace {
// Real pauses wait in steps so that modem-line changes are seen during a
// long pause too; line input ends a step at once.
constexpr uint64_t kPauseStepNs = 5'000'000;
}  // namespace

uint64_t MonotonicNs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<uint64_t>(now.tv_nsec);
}

void AdvanceVirtualMs(uint64_t ms) {
  for (uint64_t step = 0; step < ms; ++step) {
    ++machine.virtualMs;
    if (machine.onClockTick) machine.onClockTick(machine.virtualMs);
    Service();
  }
}

void RealPause(uint64_t ns) {
  uint64_t deadline = MonotonicNs() + ns;
  for (;;) {
    uint64_t now = MonotonicNs();
    if (now >= deadline) return;
    WaitForInput(std::min(deadline - now, kPauseStepNs), false);
    Service();
  }
}

}  // namespace core

using namespace core;

uint8_t DosSeconds() {
  Service();
  // A program watching the clock for a change is waiting: without this a
  // loop on the clock alone would spin (real) or never see time pass
  // (virtual).
  NoteIdlePoll();
  if (machine.virtualClock) return static_cast<uint8_t>((machine.virtualMs / 1000) % 60);
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  // Time zones differ from UTC by whole minutes: the seconds are the same.
  return static_cast<uint8_t>(now.tv_sec % 60);
}

void PauseMs(uint32_t ms) {
  Service();
  if (machine.virtualClock)
    AdvanceVirtualMs(ms);
  else
    RealPause(static_cast<uint64_t>(ms) * 1'000'000u);
}

uint64_t NowMs() {
  if (machine.virtualClock) return machine.virtualMs;
  return (MonotonicNs() - machine.startNs) / 1'000'000u;
}

}  // namespace pc
