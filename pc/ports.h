// The virtual PC's processor side: I/O ports, the interrupt flag, the vector
// table and the BIOS data area.
//
// Principles of operation. Program code drives hardware exactly as on a PC:
// it reads and writes 8-bit I/O ports, disables and enables interrupts and
// installs handlers in the vector table. Behind the ports sit an 8250 UART
// model at the base address of every wired COM port (3F8h COM1, 2F8h COM2)
// and the master 8259 at 20h/21h. Ports with nothing behind them read FFh
// and ignore writes, as an empty ISA slot does.
//
// Interrupts are delivered the way an emulator does it: between the
// program's steps. Every platform operation (port I/O, pause, clock,
// keyboard, screen, file) first calls Service(), which, when the interrupt
// flag is set, the UART's IER and MCR OUT2 allow it, the 8259 leaves the
// line unmasked and the line is not in service, runs the installed handler
// to completion. One thread, no data races. Line bytes enter the UARTs when
// the program waits: WaitForInterrupt (HLT) or a pause. A program never
// spins: a polling round that found nothing ends in WaitForInterrupt, and
// the machine sleeps until there is something to find (see machine.h).
#pragma once
#include <cstdint>

namespace pc {

using InterruptHandler = void (*)();

// Reads an 8-bit I/O port. Reading RBR takes the received byte; reading LSR
// and MSR clears their change bits, as on an 8250.
uint8_t ReadPort(uint16_t port);
// Writes an 8-bit I/O port.
void WritePort(uint16_t port, uint8_t value);

// CLI: no maskable interrupt starts until EnableInterrupts.
void DisableInterrupts();
// STI: a pending interrupt may run at once, before this returns.
void EnableInterrupts();
bool InterruptsEnabled();

// DOS INT 21h function 35h: the handler of a vector (nullptr when none).
InterruptHandler GetInterruptVector(uint8_t vector);
// DOS INT 21h function 25h: installs a handler for a vector.
void SetInterruptVector(uint8_t vector, InterruptHandler handler);

// A 16-bit word of the BIOS data area at segment 40h. Offsets 0 and 2 are
// the COM1 and COM2 base addresses: 3F8h/2F8h when that port's wiring could
// be opened, 0 when not (the reason was printed once on standard error).
// The wiring of a port is opened the first time its word is read.
uint16_t ReadBiosWord(uint16_t offset);

// Delivers what is due: modem-line and transmitter changes, pending
// interrupts, a pending request to end the process (SIGTERM/SIGHUP). Called by every
// platform operation; program code never needs to call it.
void Service();

// What the program has written to the UARTs goes on the line now, as far as
// the kernel takes it without waiting. For a platform operation that may
// keep the program in the kernel for a while (a file on a slow disk): a
// UART sends meanwhile, and the other end may be waiting for the byte.
void SendWrittenLineBytes();

// HLT: the program has nothing to do until something happens (a polling
// round found no key, no byte, no change). Hands over the next line byte
// that has come (its interrupt runs before this returns) or, when none has,
// sleeps until the next interrupt or the next thing the program could
// observe: a line byte, a key, a modem-line or transmitter change, the next
// change of the DOS seconds. Returns after one such event; the program
// polls again and calls it again when there is still nothing to do. Inside
// an interrupt handler it only delivers what is due.
void WaitForInterrupt();

// An extra descriptor (the keyboard) that halts also wake for; onInput
// takes its input (the keyboard's interrupt) and says whether it could. A
// descriptor whose input could not be taken is watched no more.
using InputHook = bool (*)();
void WatchInputFd(int fd, InputHook onInput);
// When a halt last slept watching those descriptors, in NowMs's
// milliseconds (0: never): input that had come by then has been taken, so a
// keyboard test need not ask the terminal again soon after.
uint64_t InputWatchedAtMs();

// A procedure of the platform itself (the console drawing the latest screen)
// that runs whenever the machine is about to sleep. It returns in how many
// milliseconds it needs to run again (a redraw falling due), or UINT64_MAX.
// One at a time; nullptr removes it.
using WaitHook = uint64_t (*)();
void SetBeforeWait(WaitHook hook);

}  // namespace pc
