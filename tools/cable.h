// The null-modem cable's behaviour, apart from the pseudo-terminals it
// joins.
//
// Principles of operation. Cable holds everything the cable decides: what
// each direction has in hand, who is on each end, when a carrier drops, how
// long a renewed end keeps a hand-over, the pacing, the faults and the
// hang-up. It touches its two lines only through Wires, so Run drives it
// with real pseudo-terminals and a test with an in-memory pair on a clock
// of its own. Run's loop is: Step with what the last poll found (nothing on
// the first turn), wait for what Step asked for, again. One Step does, in
// this order: follow the openers, take what the ready sources hold, follow
// the openers again, give to the ready sinks; then the timers (a carrier
// due to drop, a hand-over run out, the hang-up) and what to wait for next.
// A byte is handed on only after the open of the program that sent it has
// been seen, so a line renewed for a new program never loses its first
// bytes to the old line. What the ends are for is described in nullmodem.h.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "tools/nullmodem.h"

namespace nullmodem {

// A program opening or closing one end's line (end 0 is A, 1 is B).
struct Opening {
  int end = 0;
  bool opened = false;  // else closed
};

// What the cable does to its two lines.
class Wires {
 public:
  virtual ~Wires() = default;
  // Takes at most room bytes that the program on end wrote; how many came.
  virtual size_t Take(int end, uint8_t* into, size_t room) = 0;
  // Hands bytes to the program on end; how many the line accepted.
  virtual size_t Give(int end, const uint8_t* bytes, size_t count) = 0;
  // Bytes the program on end wrote that the cable has not taken yet.
  virtual size_t Unsent(int end) = 0;
  // Bytes given to end that no program there has read yet.
  virtual size_t Unread(int end) = 0;
  // Throws away what waits unread on end.
  virtual void DiscardUnread(int end) = 0;
  // Drops end's carrier: its line goes, so a program on it sees a hang-up,
  // and a fresh line takes its place. False, with error set, when no fresh
  // line could be made.
  virtual bool Renew(int end, std::string& error) = 0;
  // The next opening or closing not yet handed out; false when none is.
  virtual bool NextOpening(Opening& opening) = 0;
};

// What Step asks Run to wait for: readiness on the two lines, at most
// timeoutNs (kForever: until something happens); or that the cable has
// ended, and why.
struct Wait {
  static constexpr uint64_t kForever = UINT64_MAX;
  bool take[2] = {false, false};  // something to take from end i
  bool give[2] = {false, false};  // room to give to end i
  uint64_t timeoutNs = kForever;
  const char* ended = nullptr;  // "hung up", "broken" (see error()), or running
};

// What the last wait found: which of the asked-for readinesses came.
struct Polled {
  bool take[2] = {false, false};
  bool give[2] = {false, false};
};

class Cable {
 public:
  // seed drives the faults of both directions (each its own stream).
  Cable(const Options& options, uint64_t seed, Wires& wires);
  // One turn at time nowNs (monotonic nanoseconds) with what the last wait
  // found; what to wait for next.
  Wait Step(uint64_t nowNs, const Polled& polled);
  // Bytes taken from both ends so far.
  uint64_t carried() const { return carried_; }
  // Why the cable broke.
  const std::string& error() const { return error_; }

 private:
  // Who is on an end, as far as the cable follows it.
  struct EndState {
    int openers = 0;               // programs with the line open
    bool vacant = true;            // nobody there: what is sent to it goes nowhere
    uint64_t handOverUntilNs = 0;  // renewed for a hand-over: kept for an opener till then
    bool dropping = false;         // its carrier drops once it has taken what is on its way
    uint64_t dropAtNs = 0;         // ...or at this time
    uint64_t settledSinceNs = 0;   // nothing on its way since (0: something is)
  };
  // The bytes on their way to one end, read from the other.
  struct Direction {
    int from, to;
    std::string queue;
    FaultInjector faults;
    Pacer pacer;
    // The queue's first bytes that were read before the openers were last
    // followed: only those are known to have been sent before a program
    // that is now seen opening the source's line.
    size_t followedBytes = 0;
    // Drops what was read for a session that ended.
    void DropStale();
    void Clear();
  };

  Direction& Toward(int end) { return directions_[1 - end]; }
  void TakeFrom(Direction& d, uint64_t now);
  void GiveTo(Direction& d, uint64_t now);
  bool FollowOpeners(uint64_t now);
  void ProgramLeft(int end, uint64_t now);
  bool DropDue(int end, uint64_t now);
  bool RenewEnd(int end, uint64_t now);
  Wait Timers(uint64_t now);

  Wires& wires_;
  uint64_t hangupAfter_;
  bool paced_;
  size_t capacity_;
  EndState ends_[2];
  Direction directions_[2];  // A to B, B to A
  uint64_t carried_ = 0;
  bool hangingUp_ = false;
  uint64_t hangupDeadlineNs_ = 0;
  std::string error_;
};

}  // namespace nullmodem
