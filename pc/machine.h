// The virtual PC's inside: the state of the machine and the procedures its
// units (ports, UART, 8259, clock, process, test switches) share. Nothing
// outside pc/ includes this header.
//
// Principles of operation. There is one machine, a program-global record.
// Each COM port is a UART model plus the wire behind it: nothing, an
// in-memory line with a scripted peer (tests), or a real Line. Service()
// pumps every wire into its UART, latches the UARTs' interrupt request
// levels into the 8259 and delivers what the 8259 lets through. Time is the
// real monotonic clock or, in test mode, a virtual millisecond counter.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "pc/line.h"
#include "pc/ports.h"

namespace pc::core {

inline constexpr int kComPorts = 2;

// The modem inputs as the far side shows them (MSR bits 4..7).
using ModemInputs = ModemLines;

struct ScheduledByte {
  uint64_t atMs;
  uint8_t value;
};
struct ScheduledCarrier {
  uint64_t atMs;
  bool present;
};

// An in-memory line: the test scripts the peer.
struct MemoryWire {
  std::deque<ScheduledByte> toProgram;  // ordered by atMs, ties in order queued
  std::vector<ScheduledCarrier> carrierChanges;
  std::vector<uint8_t> sent;
  size_t sentTaken = 0;
  std::function<void(uint8_t)> onPeerReceives;
  bool carrier = true;
  bool clearToSend = true;
  bool transmitterStuck = false;
};

// A real line with its receive buffer (bulk reads) and the bytes the kernel
// would not take yet.
struct RealWire {
  Line line;
  static constexpr size_t kBufferSize = 4096;
  uint8_t received[kBufferSize];
  size_t receivedStart = 0;
  size_t receivedEnd = 0;
  std::vector<uint8_t> unsent;
  uint64_t nextReadNs = 0;   // no read before this after an empty one
  uint64_t nextModemNs = 0;  // TIOCMGET at most this often
  bool readable = false;     // a wait saw input: read at the next pump
  ModemInputs modem;
};

// After a read (or a wait) that found nothing the line is not read again
// for this long, unless a wait saw input: port I/O calls Service() often,
// and a system call each time would cost more than the byte rate needs.
inline constexpr uint64_t kReadQuietNs = 100'000;

enum class WireKind { kNone, kMemory, kReal };

struct ComPort {
  int number = 0;     // 1 or 2
  uint16_t base = 0;  // 3F8h, 2F8h
  int irq = 0;        // 4, 3
  bool wiringTried = false;
  WireKind wire = WireKind::kNone;
  MemoryWire memory;
  RealWire real;

  // 8250 registers.
  uint8_t receiverBuffer = 0;
  bool dataReady = false;
  uint8_t interruptEnable = 0;
  uint8_t lineControl = 0;
  uint8_t modemControl = 0;
  uint8_t modemStatus = 0;  // inputs in bits 4..7, change bits 0..3
  uint8_t scratch = 0;
  uint16_t divisor = 0x000C;
  bool transmitterInterrupt = false;  // THR emptied since IIR reported it
  bool transmitterEmptying = false;   // a byte written, THRE interrupt when it has gone
  bool fifosOn = false;               // test switch: reads as a UART with FIFOs on
  bool requestLevel = false;          // the UART's interrupt line to the 8259
};

struct Machine {
  Machine();
  ComPort ports[kComPorts];
  bool testMode = false;
  bool virtualClock = false;
  uint64_t virtualMs = 0;
  uint64_t startNs = 0;

  bool interruptsEnabled = true;
  InterruptHandler vectors[256] = {};
  uint8_t picMask = 0xB8;  // as a PC boots: timer, keyboard, cascade, floppy open
  uint8_t picRequests = 0;
  uint8_t picInService = 0;
  bool picReadInService = false;
  int picInitWordsDue = 0;
  int interruptsDelivered = 0;
  int handlerDepth = 0;                       // handlers running now (nested ones count)
  std::function<void(uint64_t)> onClockTick;  // test switch, after each virtual millisecond

  // Idle accounting.
  int idleRun = 0;
  std::vector<int> watchedFds;
  std::vector<bool> watchedMuted;
};

extern Machine machine;

// The COM port that owns an I/O port, and the register offset; nullptr when
// the I/O port is not a wired UART's.
ComPort* UartAt(uint16_t ioPort, int& offset);
ComPort& ComPortNumber(int number);  // 1 or 2

// Opens the port's wiring (PLOVER_COMn) once; when it cannot, says why in
// one line on standard error.
void OpenWiring(ComPort& port);

// UART (uart.cc).
uint8_t UartRead(ComPort& port, int offset);
void UartWrite(ComPort& port, int offset, uint8_t value);
// Moves line input into RBR, refreshes the modem inputs, pushes unsent bytes.
void UartPump(ComPort& port);
// Whether the UART asks for an interrupt (IER, the condition and OUT2).
bool UartRequestsInterrupt(const ComPort& port);
// A UART as after power-on, keeping its identity and wire.
void UartPowerOn(ComPort& port);
// Takes the wire's modem inputs as they are now, with no change bits (at
// wiring time).
void UartTakeModemInputs(ComPort& port);

// Wires (wire.cc).
bool WireHasByte(ComPort& port);
uint8_t WireTakeByte(ComPort& port);
void WireSend(ComPort& port, uint8_t value);
bool WireTransmitterReady(ComPort& port);
ModemInputs WireModemInputs(ComPort& port);
void WireSetModemControl(ComPort& port, bool dtr, bool rts);
void WireRefresh(ComPort& port);  // reads the line, flushes, due changes
void Unwire(ComPort& port);
// Opens a real line behind the port; false with reason on failure.
bool WireRealLine(ComPort& port, std::string_view wiring, std::string& reason);

// The 8259 (pic.cc).
uint8_t PicRead(uint16_t ioPort);
void PicWrite(uint16_t ioPort, uint8_t value);
// Latches rising request levels of the UARTs; the one place interrupts are
// raised.
void RaiseRequests();
// The line to serve now, or -1.
int PicLineToServe();
void PicStartService(int irq);
void PicEndOfInterrupt();

// Clock (clock.cc).
uint64_t MonotonicNs();
// Advances the virtual clock one millisecond at a time, serving each step.
void AdvanceVirtualMs(uint64_t ms);

// Idle (ports.cc).
// Work seen (a byte sent, a key taken): the idle run starts again.
void NoteActivity();
// A byte arrived at a UART: the program gets polls to take it.
void NoteArrival();
// Waits at most maxNs for input on the lines (and the watched descriptors).
void WaitForInput(uint64_t maxNs, bool includeWatched);

// Process (process.cc).
void ResetProcess();
// The program's name for messages (argv[0] without its directory).
std::string_view ProgramName();
bool TerminationRequested();

}  // namespace pc::core
