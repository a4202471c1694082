// The DOS clock and the millisecond pause.
//
// Principles of operation. The programs use the real clock. Tests switch on
// a virtual clock (pc::test::Reset) that starts at 0 and advances only when
// the program pauses or halts (pc::WaitForInterrupt), straight to the next
// scheduled event, so a path with ten one-second timeouts runs in
// milliseconds and every run is the same.
//
// The real clock is read once per wait, as a PC's time of day moves on at
// its timer ticks: what DosSeconds and NowMs give is taken at the first ask
// after the machine slept and kept until it sleeps again or for 64 asks
// (so a program that polls the clock without ever waiting still sees it
// move). Pauses and sleeps measure time afresh.
#pragma once
#include <cstdint>

namespace pc {

// DOS INT 21h function 2Ch: the seconds value (0..59, DH) of the time of day.
uint8_t DosSeconds();

// Pauses for ms milliseconds, sleeping (machine.h). Interrupts stay
// deliverable all the while, so reception goes on during a pause.
void PauseMs(uint32_t ms);

// Milliseconds since the machine started (real or virtual): for tests and
// diagnostics, not for program logic, which counts DOS seconds.
uint64_t NowMs();

}  // namespace pc
