// Prompt wake-ups for a process that stands in for serial hardware.
//
// Principles of operation. A UART's interrupt is served within microseconds
// whatever else the PC is doing; a process that serves a line sleeps in the
// kernel and runs again only when the scheduler picks it. On a machine whose
// cores are busy with CPU-bound work that pick can wait for the running
// task's time slice, and each turn of a block exchange (the last byte of a
// block, its acknowledgement) pays it at each end and in the cable between
// them. A short slice makes a woken process's deadline early, so the fair
// scheduler lets it preempt a CPU-bound task at once (Linux 6.12 and later,
// no privilege needed; older kernels ignore the request), and no timer slack
// lets the short sleeps of the receive hold end when they are due. Neither
// changes how often the process wakes or what it does then: waiting costs
// the same. A process the user started as batch or idle work keeps its
// slice; children start with the default one.
#pragma once
#include <cstdint>

namespace pc {

// The fair scheduler's shortest slice.
inline constexpr uint64_t kPromptSliceNs = 100'000;

// Asks for prompt wake-ups for the rest of the process: the short slice and
// no timer slack. Whether the scheduler now runs it with the short slice.
bool AskForPromptWakeups();
// The slice the fair scheduler gives this process now (0 when unknown).
uint64_t SchedulerSliceNs();

}  // namespace pc
