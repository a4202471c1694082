// How long the machine lets a busy line's bytes gather before it reads
// them, as a 16550's receive FIFO gathers bytes up to its trigger level
// before it interrupts.
//
// Principles of operation. A cable hands bytes over one or two at a time at
// the line's pace; waking the machine for each costs far more than the
// bytes do. A line that was quiet wakes the machine at its first byte, so a
// lone byte (an acknowledgement, a mirrored key) arrives at once. A line
// that speaks again soon after its last bytes counts as busy: the next
// sleep does not watch its input but lasts a hold, and the read at the
// hold's end takes what gathered. The hold doubles while a read finds fewer
// than kTargetBytes and halves when one finds twice that, so a busy line is
// read about every kTargetBytes character times at any speed, without
// knowing the speed; it never exceeds kMaxHoldNs, which bounds how late any
// byte is taken. A read that finds nothing means the line went quiet:
// holding ends and the next sleep watches the input again. When the line
// speaks again soon after (a slow line whose bytes come further apart than
// the hold), the hold it had doubles.
// Two wakes by a quiet line start no hold, because a hold after them would
// most often cost a wake-up and a read that finds nothing: the first bytes
// after a long silence (an answer, which comes alone; when more follow
// soon, the next wake holds, at the shortest hold), and a burst of at least
// twice kTargetBytes (the line hands its bytes over in pieces that are each
// worth a wake-up).
// Only when the machine reads changes: what the program sees of the UART is
// the same.
#pragma once
#include <cstddef>
#include <cstdint>

namespace pc {

struct ReceiveHold {
  // About 2.8 ms of a 115,200 baud line: a block's last bytes wait at most
  // that long, a small part of the block's own 89 ms, and a line that hands
  // bytes over at an even pace wakes the receiver about 20 times a KiB
  // rather than 60 (at 8).
  static constexpr size_t kTargetBytes = 32;
  static constexpr uint64_t kMinHoldNs = 200'000;
  static constexpr uint64_t kMaxHoldNs = 8'000'000;

  // A line silent this long has gone quiet: its next bytes start no hold,
  // and the hold after them starts afresh.
  static constexpr uint64_t kSilenceNs = 2 * kMaxHoldNs;

  uint64_t holdNs = 0;       // the last hold's length (0: none since the silence)
  uint64_t untilNs = 0;      // the running hold's end; 0 while the line is quiet
  uint64_t lastBytesNs = 0;  // when a read last found bytes

  // A read at nowNs took count bytes: starts the next hold or ends holding.
  void AfterRead(size_t count, uint64_t nowNs);
  // Whether a hold has run out at nowNs: the line is to be read now. While
  // a hold runs (untilNs not 0) the line's input is not watched.
  bool Due(uint64_t nowNs) const { return untilNs != 0 && untilNs <= nowNs; }
};

}  // namespace pc
