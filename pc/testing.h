// Test switches of the virtual PC: a fresh machine, the virtual clock, COM
// ports wired to in-memory lines with a scripted peer, and process ends
// that come back to the test instead of exiting.
//
// Principles of operation. Reset() gives a machine as after boot with the
// virtual clock at 0 and no port wired. An in-memory line has two sides: the
// program's UART and a peer that the test scripts. The peer sees each byte
// the program sends (onByte callback, run at the moment of the send) and
// queues bytes for the program, each with its arrival time on the virtual
// clock. The clock advances only when the program pauses or idles.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace pc::test {

// Thrown by Halt in test mode, after the exit chain has run.
struct ProcessEnded {
  int exitCode;
};

// The exit code an operation ends the process with; -1 when it returns.
template <typename Operation>
int ExitCodeOf(Operation operation) {
  try {
    operation();
  } catch (const ProcessEnded& ended) {
    return ended.exitCode;
  }
  return -1;
}

// A fresh machine in test mode: virtual clock at 0, interrupts enabled,
// every 8259 line masked, no vectors, no exit procedure, no port wired;
// then the reset hooks below run.
void Reset();

// How a unit above the machine puts back state of its own that a test may
// have changed: the DOS runtime registers unmounting its drives when it
// mounts them (the next file operation mounts them again from the
// environment and the working directory of that moment), and a test's
// choice of replacement kind. Reset runs the hooks, the last registered
// first, and forgets them; one registered again stays where it was. A hook
// of the program outside test mode is never run.
using ResetHook = void (*)();
void AtReset(ResetHook hook);

// Wires COMn (1 or 2) to an in-memory line: BIOS word set, carrier and CTS
// present, transmitter ready.
void WireMemoryLine(int port);
// Wires COMn to a real line (a pty in tests), as PLOVER_COMn would; false
// with the reason when it cannot be opened.
bool WireLine(int port, std::string_view wiring, std::string& reason);
// Opens COMn's wiring as the machine does on the first read of its BIOS
// word (PLOVER_COMn, one line on standard error when it cannot be opened);
// whether it is wired now.
bool WireFromEnvironment(int port);
// Leaves COMn unwired: its BIOS word reads 0.
void UnwirePort(int port);

// Bytes the program sent on COMn since the last call (and takes them).
std::vector<uint8_t> TakeSent(int port);
// All bytes sent since Reset (not taken).
const std::vector<uint8_t>& AllSent(int port);
// Called with every byte the program sends on COMn, at the moment it goes.
void OnPeerReceives(int port, std::function<void(uint8_t)> onByte);
// Queues bytes to reach the program's UART delayMs after now (virtual).
void PeerSends(int port, const std::vector<uint8_t>& bytes, uint32_t delayMs = 0);
// Bytes queued but not yet taken into the UART.
size_t PendingForProgram(int port);

// Modem lines and UART faults as the peer or the hardware shows them.
void SetCarrier(int port, bool present, uint32_t delayMs = 0);
void SetClearToSend(int port, bool present);
void SetTransmitterStuck(int port, bool stuck);  // THRE never set
void SetFifosOn(int port, bool on);              // IIR reads C1h

// The virtual clock.
uint64_t NowMs();
// Switches the virtual clock off, for tests with real lines: time is the
// real clock from here until the next Reset.
void UseRealClock();
void AdvanceMs(uint32_t ms);
// Called each time the virtual clock advances, with the new time, before
// the machine serves its wires; returns the virtual time it wants to be
// called at next (UINT64_MAX: whenever the clock next advances), which the
// clock does not jump past. A test may queue input, change a modem line or
// stop a program that waits too long (by throwing) from it. The first call
// comes a millisecond after it is set.
void OnClockAdvance(std::function<uint64_t(uint64_t nowMs)> onAdvance);

// Peeks for tests of the hardware model.
uint8_t PicMask();
bool LineInService(int irq);
int InterruptsDelivered();

}  // namespace pc::test
