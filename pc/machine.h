// The virtual PC's inside: the state of the machine and the procedures its
// units (ports, UART, 8259, clock, process, test switches) share. Nothing
// outside pc/ includes this header.
//
// Principles of operation. There is one machine, a program-global record.
// Each COM port is a UART model plus the wire behind it: nothing, an
// in-memory line with a scripted peer (tests), or a real Line. Service()
// runs before every platform operation: it refreshes the modem inputs and
// the transmitter, latches the UARTs' interrupt request levels into the
// 8259 and delivers what the 8259 lets through. Like a PC's IN and OUT, an
// operation costs next to nothing while nothing has changed: a round that
// finds every port quiet makes the rounds after it calm (they only count,
// a few instructions inlined into the port operations) until something a
// round looks at changes (Stir: a register access that matters, a line read
// or write, the wiring, a sleep; LookAtPic: a request raised, the 8259
// written, STI with a request waiting; a signal that asks the process to
// end), a tty's modem lines are due a look, or 64 rounds have passed. The
// rounds of an interrupt handler are calm for the rest of its step once
// every port has had its byte in it. Time is the real monotonic clock or,
// in test mode, a virtual millisecond counter.
//
// Line bytes. A byte that has come enters a port's UART when the program
// takes bytes by interrupt (IER) and RBR is empty, at most one per port
// per step of the program (one platform operation and the handlers it
// runs), so the line never runs ahead of the program that takes the bytes.
// A real line is read (one bulk read) only when the machine's receive
// buffer is empty and the line may have input: never read yet, the last
// read filled the buffer, a sleep saw it readable, or a hold ran out. A
// line that has just given bytes soon after others is busy: a sleep does
// not wake for its next byte but holds for a while and lets its bytes gather
// (receive_hold.h), as a UART's FIFO gathers them up to its trigger level. A port whose receive
// interrupt is off (a closed port) takes nothing from its line: what
// arrives stays there for whoever reads the line next.
//
// Sleeping. The program polls without pause, as on DOS, and says when a
// polling round found nothing (pc::WaitForInterrupt, the HLT instruction)
// or pauses (pc::PauseMs). Only then does the machine sleep: a halt returns
// at once when something came since the program last looked, else sleeps
// until something the program could observe happens; a pause delivers
// every byte as it comes until its end.
// The machine sleeps in one ppoll on every descriptor it serves: each line
// whose bytes the program would take now (input), each line with bytes
// still to send (room to write), the keyboard, and a descriptor a service
// call waits on (the KESTREL channel); a busy line's input is not watched
// while its hold runs. Its limit is the next thing the program can observe
// without input: the next change of the DOS seconds, the end of a busy
// line's hold, the end of a pause, the next 55 ms timer tick while a
// serial device's modem lines must be asked for, the console's next due
// redraw. A signal (SIGTERM, SIGHUP, a terminal resize) ends the sleep
// too. On the virtual clock the same sleep moves the clock straight to the
// first of those times or to the next scheduled byte or carrier change of
// an in-memory line.
//
// Sending. A real line's send buffer is a transmit FIFO in front of the
// line: the bytes the program writes to THR gather there and go out in one
// write when the program waits (a halt or a pause), polls the line (reads
// LSR twice with no THR write between, the receive interrupt off), starts
// a file operation (which may keep it in the kernel for a while), ends, or
// the FIFO is full. A program
// writes a block far faster than any line sends it and waits for the
// answer right after, so the line gets the same bytes in the same order no
// later than from a UART, for one system call where a byte at a time took
// one each. What the program sees of the transmitter is the 8250's: THR
// and the shift register empty while the FIFO has room (it waits for the
// kernel only when full; a byte written while it is full replaces the one
// waiting, as an 8250's THR does).
#pragma once
#include <atomic>
#include <bit>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "pc/line.h"
#include "pc/ports.h"
#include "pc/receive_hold.h"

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

// A real line with its receive buffer (bulk reads) and its send buffer
// (bulk writes).
struct RealWire {
  Line line;
  static constexpr size_t kBufferSize = 4096;  // also the transmit FIFO's depth
  uint8_t received[kBufferSize];
  size_t receivedStart = 0;
  size_t receivedEnd = 0;
  uint8_t unsent[kBufferSize];  // the transmit FIFO, oldest first
  size_t unsentCount = 0;
  uint64_t nextModemNs = 0;  // TIOCMGET at most this often
  // The service round (Machine::rounds) from which the clock is looked at
  // again for nextModemNs (a sleep's end sets it to 0): a busy program's
  // rounds cost no clock read.
  uint64_t modemCheckRound = 0;
  static constexpr uint32_t kModemCheckRounds = 64;
  // The line may have input: it was never read, the last read filled the
  // buffer, or a sleep saw it readable.
  bool readable = true;
  // A busy line's bytes gather for a while before they are read.
  ReceiveHold hold;
  ModemInputs modem;
  bool modemSeenHungUp = false;  // line.hungUp when modem was last taken
};

enum class WireKind { kNone, kMemory, kReal };

// Whether a real line's modem inputs may differ from the ones last taken:
// a device with modem lines from its next look's service round on;
// a pty or socket when a read or write found the other side gone since, or
// while a listen waits for its caller.
inline bool RealModemMayChange(const RealWire& wire, uint64_t round) {
  if (!wire.line.hasModemLines || wire.line.hungUp)
    return wire.line.fd < 0 || wire.line.hungUp != wire.modemSeenHungUp;
  return round >= wire.modemCheckRound;
}
// Whether a real line may have a byte for the UART now: one in the receive
// buffer, or possible input to read.
inline bool RealMayHaveByte(const RealWire& wire) {
  return wire.receivedStart < wire.receivedEnd || (wire.readable && !wire.line.hungUp);
}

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
  int lineStatusPolls = 0;            // polled LSR reads since the last THR write
  bool requestLevel = false;          // the UART's interrupt line to the 8259
  uint64_t lastByteStep = 0;          // the program step that last handed it a line byte
};

struct Machine {
  Machine();
  ComPort ports[kComPorts];
  bool testMode = false;
  bool virtualClock = false;
  uint64_t virtualMs = 0;
  uint64_t startNs = 0;
  // The clock as the program sees it, taken once per wait (clock.h).
  bool clockTaken = false;
  uint64_t takenMonotonicNs = 0;
  uint8_t takenSeconds = 0;
  static constexpr uint32_t kClockAsks = 64;
  uint32_t asksToClock = 0;  // asks left before the clock is read again

  bool interruptsEnabled = true;
  InterruptHandler vectors[256] = {};
  uint8_t picMask = 0xB8;  // as a PC boots: timer, keyboard, cascade, floppy open
  uint8_t picRequests = 0;
  uint8_t picInService = 0;
  bool picReadInService = false;
  int picInitWordsDue = 0;
  int interruptsDelivered = 0;
  int handlerDepth = 0;  // handlers running now (nested ones count)
  // What a round adds to the step: 1, or 0 while a handler runs (its rounds
  // are part of the step that started it).
  uint64_t stepsPerRound = 1;
  uint64_t step = 1;    // steps of the program: top-level platform operations
  uint64_t rounds = 0;  // service rounds run
  // Until this round, service rounds have nothing to do but count, look for
  // a signal and at the 8259: the last full round found every port quiet
  // whatever the step, and nothing that could change that has happened
  // since (Stir). Bounded, so a change nobody stirred for waits a few rounds
  // at most.
  uint64_t calmUntilRound = 0;
  static constexpr uint64_t kCalmRounds = 64;
  // The same for the rest of one step: every port that would take a byte
  // has had its byte in this step (the rounds of its interrupt handler).
  uint64_t calmStep = 0;
  // Until this round, a round only counts (the step and the round): the
  // machine is calm, no handler runs and the 8259 holds no request that
  // the interrupt flag lets through. Set by the round that looked; cleared
  // by whatever could end that (Stir, a request raised, the 8259 written,
  // STI with a request pending), so such a round takes a few instructions.
  // A signal that asks the process to end clears it from its handler (an
  // atomic that is lock-free may be written there).
  std::atomic<uint64_t> quickUntilRound = 0;
  uint64_t handedOverStep = 0;  // the step that last handed a port a line byte
  // Test switch: called as the virtual clock advances; the clock does not
  // jump past the time it last asked to be called at.
  std::function<uint64_t(uint64_t)> onClockAdvance;
  uint64_t clockWatchDueMs = UINT64_MAX;

  // Descriptors a halt also wakes for (the keyboard), with the procedure
  // that takes their input; one that was not taken is watched no more.
  struct Watched {
    int fd;
    bool (*onInput)();
    bool muted;
  };
  std::vector<Watched> watched;
  uint64_t inputWatchedMs = 0;  // when a halt's sleep last watched them (NowMs)
};

extern Machine machine;

// The COM port that owns an I/O port, and the register offset; nullptr when
// the I/O port is not a wired UART's.
inline ComPort* UartAt(uint16_t ioPort, int& offset) {
  constexpr uint16_t kRegisterBits = 0x07;  // a UART has eight registers
  for (ComPort& port : machine.ports) {
    if ((ioPort & ~kRegisterBits) == port.base && port.wire != WireKind::kNone) {
      offset = ioPort & kRegisterBits;
      return &port;
    }
  }
  return nullptr;
}

// Something a service round looks at has changed (a register, the line's
// buffers or state, the wiring, time after a sleep): the next round is a
// full one.
inline void Stir() {
  machine.calmUntilRound = 0;
  machine.calmStep = 0;
  machine.quickUntilRound.store(0, std::memory_order_relaxed);
}
// The next round looks at the 8259 and the interrupt flag again (a request
// raised, the mask or a command written, STI with a request pending).
inline void LookAtPic() {
  machine.quickUntilRound.store(0, std::memory_order_relaxed);
}

// The number of the signal that asks the process to end, 0 when none.
extern volatile sig_atomic_t terminationSignalled;

// Until which round the rounds only count (Machine::quickUntilRound), as
// things are now: 0 while the 8259 has a request the flag lets through; in
// a handler, whose rounds are all one step, for as long as that step is
// calm.
inline uint64_t QuickUntilRound();
// Sets Machine::quickUntilRound so; never past a signal that came
// meanwhile.
inline void RefreshQuickRounds() {
  machine.quickUntilRound.store(QuickUntilRound(), std::memory_order_relaxed);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (terminationSignalled != 0) machine.quickUntilRound.store(0, std::memory_order_relaxed);
}

// Whether a port had a line byte handed over in this step of the program.
inline bool ByteHandedOver() {
  return machine.handedOverStep == machine.step;
}
// Handlers running now: the rounds count no steps while any does.
inline void SetHandlerDepth(int depth) {
  machine.handlerDepth = depth;
  machine.stepsPerRound = depth == 0 ? 1 : 0;
}

ComPort& ComPortNumber(int number);  // 1 or 2

// Opens the port's wiring (PLOVER_COMn) once; when it cannot, says why in
// one line on standard error.
void OpenWiring(ComPort& port);

// UART (uart.cc; the registers in uart.h).
// Refreshes the modem inputs and the transmitter state; whether either may
// have changed (the interrupt request level is then to be looked at again).
bool UartPump(ComPort& port);
// The 8250's register bits that decide its interrupt request.
inline constexpr uint8_t kIerReceivedData = 0x01;
inline constexpr uint8_t kIerTransmitterEmpty = 0x02;
// (IER bit 2, line status, is stored: this model makes no line errors)
inline constexpr uint8_t kIerModemStatus = 0x08;
inline constexpr uint8_t kMcrOut2 = 0x08;
inline constexpr uint8_t kMsrChanges = 0x0F;

inline bool ReceivedDataInterrupt(const ComPort& port) {
  return (port.interruptEnable & kIerReceivedData) && port.dataReady;
}
inline bool TransmitterInterrupt(const ComPort& port) {
  return (port.interruptEnable & kIerTransmitterEmpty) && port.transmitterInterrupt;
}
inline bool ModemStatusInterrupt(const ComPort& port) {
  return (port.interruptEnable & kIerModemStatus) && (port.modemStatus & kMsrChanges);
}
// Whether the UART asks for an interrupt (IER, the condition and OUT2).
inline bool UartRequestsInterrupt(const ComPort& port) {
  if (!(port.modemControl & kMcrOut2)) return false;  // OUT2 gates INTR onto the bus
  return ReceivedDataInterrupt(port) || TransmitterInterrupt(port) || ModemStatusInterrupt(port);
}

// Whether the program takes the port's bytes by interrupt (IER bit 0) and
// its receiver buffer is empty: the port would take a line byte at a wait.
inline bool UartWantsByte(const ComPort& port) {
  return !port.dataReady && (port.interruptEnable & kIerReceivedData);
}
// A byte written to THR leaves it unseen while the THRE interrupt is off
// (IER bit 1): no round needs to report it then; enabling the interrupt
// looks at the transmitter again.
inline bool UartTransmitterToReport(const ComPort& port) {
  return port.transmitterEmptying && (port.interruptEnable & kIerTransmitterEmpty);
}
// How much a service round has to do for the port, least first: kBusy, a
// transmitter change to report, modem inputs to look at or a byte the UART
// would take now; kQuietThisStep, a byte it would take but it has had its
// byte in this step of the program; kQuiet, nothing (no wire, or it wants
// no byte or the line has none).
enum class Quietness { kBusy, kQuietThisStep, kQuiet };
inline Quietness UartQuietness(const ComPort& port, uint64_t step) {
  if (port.wire == WireKind::kNone) return Quietness::kQuiet;
  if (port.wire != WireKind::kReal || UartTransmitterToReport(port) ||
      RealModemMayChange(port.real, machine.rounds))
    return Quietness::kBusy;
  if (!UartWantsByte(port) || !RealMayHaveByte(port.real)) return Quietness::kQuiet;
  return port.lastByteStep == step ? Quietness::kQuietThisStep : Quietness::kBusy;
}
bool WireHasByte(ComPort& port);
uint8_t WireTakeByte(ComPort& port);
// Moves the line's next byte into an empty RBR; whether one moved. Inline
// for a byte a real line's buffer holds.
inline bool UartTakeLineByte(ComPort& port) {
  if (port.dataReady) return false;
  RealWire& real = port.real;
  if (port.wire == WireKind::kReal && real.receivedStart < real.receivedEnd) [[likely]] {
    port.receiverBuffer = real.received[real.receivedStart++];
  } else {
    if (!WireHasByte(port)) return false;
    port.receiverBuffer = WireTakeByte(port);
  }
  port.dataReady = true;
  Stir();
  return true;
}
// A UART as after power-on, keeping its identity and wire.
void UartPowerOn(ComPort& port);
// Takes the wire's modem inputs as they are now, with no change bits (at
// wiring time).
void UartTakeModemInputs(ComPort& port);

// Wires (wire.cc).
// WireHasByte: whether a byte can be taken now; on a real line with an
// empty buffer and possible input this reads the line (one bulk read).
// WireTakeByte takes it (both declared above).
// Queues a byte to send (a real line writes it when the machine waits or
// its buffer fills). The common case inline, the rest in WireSendSlow.
void WireSendSlow(ComPort& port, uint8_t value);
inline void WireSend(ComPort& port, uint8_t value) {
  RealWire& real = port.real;
  if (port.wire == WireKind::kReal && real.unsentCount + 1 < RealWire::kBufferSize) [[likely]]
    real.unsent[real.unsentCount++] = value;
  else
    WireSendSlow(port, value);
}
// Whether the wire takes a byte now (a full transmit FIFO is written out
// first, so a program polling THRE sees it drain).
bool WireTransmitterReadySlow(ComPort& port);
inline bool WireTransmitterReady(ComPort& port) {
  if (port.wire == WireKind::kReal && port.real.unsentCount < RealWire::kBufferSize) [[likely]]
    return true;
  return WireTransmitterReadySlow(port);
}
ModemInputs WireModemInputs(ComPort& port);
void WireSetModemControl(ComPort& port, bool dtr, bool rts);
// Modem inputs, due carrier changes; whether they may have changed (an
// in-memory line always says so: its peer is scripted from outside).
bool WireRefresh(ComPort& port);
// Writes what the kernel takes of the send buffer now; whether bytes wait.
bool WireFlush(ComPort& port);
// Virtual time of the next scheduled byte or carrier change after nowMs on
// an in-memory line (bytes only while RBR is empty), or UINT64_MAX.
uint64_t WireNextEventMs(ComPort& port, uint64_t nowMs);
// Writes every line's send buffer out, waiting at most a moment: at the
// end of the process.
void FlushAllLines();
void Unwire(ComPort& port);
// Opens a real line behind the port; false with reason on failure.
bool WireRealLine(ComPort& port, std::string_view wiring, std::string& reason);

// The 8259 (pic.cc).
uint8_t PicRead(uint16_t ioPort);
void PicWriteSlow(uint16_t ioPort, uint8_t value);
// A non-specific end of interrupt ends the highest priority line in service.
inline void PicEndOfInterrupt() {
  machine.picInService &= static_cast<uint8_t>(machine.picInService - 1);
}
// An OUT to 20h or 21h. Inline for the end of interrupt that every handler
// sends.
inline void PicWrite(uint16_t ioPort, uint8_t value) {
  constexpr uint16_t kCommandPort = 0x20;
  constexpr uint8_t kNonSpecificEoi = 0x20;
  if (ioPort == kCommandPort && value == kNonSpecificEoi) [[likely]]
    PicEndOfInterrupt();
  else
    PicWriteSlow(ioPort, value);
}
// Latches a rising request level of one UART into the 8259 (after an access
// to its registers or what its wire brought); the one place interrupts are
// raised.
inline void RaiseRequest(ComPort& port) {
  bool level = UartRequestsInterrupt(port);
  if (level && !port.requestLevel) {
    machine.picRequests |= static_cast<uint8_t>(1u << port.irq);
    LookAtPic();
  }
  port.requestLevel = level;
}
// Whether the 8259 has an unmasked request: only then is it scanned.
inline bool PicHasRequest() {
  return (machine.picRequests & ~machine.picMask) != 0;
}

inline uint64_t QuickUntilRound() {
  if (machine.interruptsEnabled && PicHasRequest()) return 0;
  if (machine.handlerDepth > 0 && machine.calmStep == machine.step) return UINT64_MAX;
  return machine.calmUntilRound;
}
// The line to serve now, or -1: the highest priority (lowest numbered)
// unmasked request, unless a line in service at the same or a higher
// priority holds it back.
inline int PicLineToServe() {
  if (!PicHasRequest()) return -1;  // the usual case: nothing asks
  int irq = std::countr_zero(static_cast<uint8_t>(machine.picRequests & ~machine.picMask));
  if (machine.picInService != 0 && std::countr_zero(machine.picInService) <= irq) return -1;
  return irq;
}
inline void PicStartService(int irq) {
  machine.picRequests &= static_cast<uint8_t>(~(1u << irq));
  machine.picInService |= static_cast<uint8_t>(1u << irq);
}

// Clock (clock.cc).
uint64_t MonotonicNs();
// Now on the machine's clock in nanoseconds (real monotonic, or virtual).
uint64_t MachineNs();
// Nanoseconds from now to the next change of the DOS seconds.
uint64_t NsToNextSecond();
// The program's next look at the clock reads it afresh (after a sleep or a
// pause; it also does every kClockAsks looks).
void ClockMovedOn();
// Pauses until the machine's clock reaches untilNs, delivering every line
// byte and interrupt as it comes.
void PauseUntil(uint64_t untilNs);

// Waits (ports.cc).
// Sleeps once: until an awaited descriptor is ready (or extraFd, when not
// -1, has input), the next observable event, or untilNs, whichever comes
// first. includeKeyboard: the watched descriptors wake it too (a halt; a
// pause leaves keys for later).
void Sleep(uint64_t untilNs, bool includeKeyboard, int extraFd = -1);

// Process (process.cc).
void ResetProcess();
// The program's name for messages (argv[0] without its directory).
std::string_view ProgramName();
// A SIGTERM or SIGHUP waits to end the process (and marks the end as
// requested); the exit code for it.
bool TerminationRequested();
uint8_t TerminationExitCode();

}  // namespace pc::core
