#include "tools/cable.h"

#include <algorithm>

namespace nullmodem {

namespace {

// A program that leaves an end drops the other end's carrier once that end
// has taken what was still on its way, or after this long at the latest.
constexpr uint64_t kCarrierDropGraceNs = 1'000'000'000;
// How often an end whose carrier is about to drop is looked at, and how
// long nothing must be on its way to it (bytes pass through the kernel's
// buffers a little after they were written, later still on a busy machine).
constexpr uint64_t kCarrierDropPollNs = 10'000'000;
constexpr uint64_t kCarrierDropSettledNs = 150'000'000;

// A line renewed when its carrier dropped keeps what a new caller sends
// for its next opener this long (kestrel opens it again at once, or after
// the HOST's pause before it hands the line back); then, if nobody opened
// it, it is vacant like a line nobody ever opened.
constexpr uint64_t kHandOverNs = 10'000'000'000;

// What is still queued when the hang-up comes gets this long to go out.
constexpr uint64_t kHangupGraceNs = 2'000'000'000;

// Bytes taken from a line at a time.
constexpr size_t kChunkBytes = 4096;

// Paced, a direction holds about a UART FIFO's worth, so a writer is held
// back by the line rate; unpaced, enough for bulk reads.
constexpr size_t kPacedCapacity = 16;
constexpr size_t kUnpacedCapacity = 65536;

// The B-to-A direction's faults come from a stream of their own.
constexpr uint64_t kSecondStreamSeed = 0xA5A5A5A5A5A5A5A5ull;

}  // namespace

void Cable::Direction::DropStale() {
  queue.erase(0, std::min(followedBytes, queue.size()));
  followedBytes = 0;
}

void Cable::Direction::Clear() {
  queue.clear();
  followedBytes = 0;
}

Cable::Cable(const Options& options, uint64_t seed, Wires& wires)
    : wires_(wires),
      hangupAfter_(options.hangupAfter),
      paced_(options.baud > 0),
      capacity_(paced_ ? kPacedCapacity : kUnpacedCapacity),
      directions_{
          Direction{0,
                    1,
                    {},
                    FaultInjector(seed, options.corruptRate, options.dropRate),
                    Pacer(paced_ ? options.baud / 10.0 : 1.0)},
          Direction{1,
                    0,
                    {},
                    FaultInjector(seed ^ kSecondStreamSeed, options.corruptRate, options.dropRate),
                    Pacer(paced_ ? options.baud / 10.0 : 1.0)},
      } {}

Wait Cable::Step(uint64_t now, const Polled& polled) {
  Wait broken;
  broken.ended = "broken";
  // Opens already made count before anything is taken: a program that
  // opened its end before the other end's program wrote hears it.
  if (!FollowOpeners(now)) return broken;
  for (Direction& d : directions_) {
    if (polled.take[d.from]) TakeFrom(d, now);
  }
  // Whether or not the poll saw them: an open that came after it may
  // already have sent what was just taken. The last bytes of a program
  // that left go on their way before its partner's carrier drops.
  if (!FollowOpeners(now)) return broken;
  for (Direction& d : directions_) {
    if (polled.give[d.to]) GiveTo(d, now);
  }
  for (Direction& d : directions_) d.followedBytes = d.queue.size();
  return Timers(now);
}

void Cable::TakeFrom(Direction& d, uint64_t now) {
  size_t room = std::min(kChunkBytes, capacity_ - d.queue.size());
  if (hangupAfter_ > 0)
    room = static_cast<size_t>(std::min<uint64_t>(room, hangupAfter_ - carried_));
  if (hangingUp_ || room == 0) return;
  uint8_t chunk[kChunkBytes];
  size_t got = wires_.Take(d.from, chunk, room);
  for (size_t i = 0; i < got; ++i) {
    uint8_t byte = chunk[i];
    // Sent to an end whose program has gone: nobody is there to hear it.
    if (d.faults.Pass(byte) && !ends_[d.to].vacant) d.queue.push_back(static_cast<char>(byte));
  }
  carried_ += got;
  if (hangupAfter_ > 0 && carried_ >= hangupAfter_) {
    hangingUp_ = true;
    hangupDeadlineNs_ = now + kHangupGraceNs;
  }
}

void Cable::GiveTo(Direction& d, uint64_t now) {
  size_t count = d.queue.size();
  if (paced_) count = std::min(count, d.pacer.Allowed(now));
  if (count == 0) return;
  size_t put = wires_.Give(d.to, reinterpret_cast<const uint8_t*>(d.queue.data()), count);
  d.queue.erase(0, put);
  if (paced_) d.pacer.Spend(put);
}

// An end opened again while its partner waits to drop its carrier lets it
// drop at once: what was on its way before belongs to the session that
// ended, what was taken in this turn may be the new program's first bytes
// and goes to the fresh line (a program opens its line before it writes,
// and the open is seen here before anything taken in this turn is given on).
bool Cable::FollowOpeners(uint64_t now) {
  Opening opening;
  while (wires_.NextOpening(opening)) {
    EndState& end = ends_[opening.end];
    int other = 1 - opening.end;
    if (opening.opened) {
      ++end.openers;
      end.vacant = false;
      end.handOverUntilNs = 0;
      if (ends_[other].dropping) {
        Toward(other).DropStale();
        if (!RenewEnd(other, now)) return false;
      }
    } else if (end.openers > 0 && --end.openers == 0) {
      ProgramLeft(opening.end, now);
    }
  }
  return true;
}

// The program on `left` has gone: nothing more is kept for it, and the
// other end's carrier drops once that end has taken what was on its way.
void Cable::ProgramLeft(int left, uint64_t now) {
  ends_[left].vacant = true;
  ends_[left].dropping = false;  // nobody there to tell
  Toward(left).queue.clear();
  wires_.DiscardUnread(left);
  EndState& other = ends_[1 - left];
  if (other.openers > 0) {
    other.dropping = true;
    other.dropAtNs = now + kCarrierDropGraceNs;
    other.settledSinceNs = 0;
  }
}

// Whether a dropping end has taken all its leaving partner sent (for a
// while now), or may wait no longer.
bool Cable::DropDue(int end, uint64_t now) {
  EndState& state = ends_[end];
  if (now >= state.dropAtNs) return true;
  bool settled =
      Toward(end).queue.empty() && wires_.Unsent(1 - end) == 0 && wires_.Unread(end) == 0;
  if (!settled) {
    state.settledSinceNs = 0;
    return false;
  }
  if (state.settledSinceNs == 0) state.settledSinceNs = now;
  return now - state.settledSinceNs >= kCarrierDropSettledNs;
}

// The fresh line is nobody's yet, but a caller may already be sending to
// the program that will open it next: that waits for it (the hand-over).
bool Cable::RenewEnd(int end, uint64_t now) {
  if (!wires_.Renew(end, error_)) return false;
  ends_[end] = EndState{};
  ends_[end].vacant = false;
  ends_[end].handOverUntilNs = now + kHandOverNs;
  return true;
}

Wait Cable::Timers(uint64_t now) {
  Wait wait;
  if (hangingUp_ && (now >= hangupDeadlineNs_ ||
                     (directions_[0].queue.empty() && directions_[1].queue.empty()))) {
    wait.ended = "hung up";
    return wait;
  }
  for (int i = 0; i < 2; ++i) {
    if (!ends_[i].dropping) continue;
    // A take, unlike a count of what waits, first brings in what the
    // kernel still has on its way from the program that left.
    TakeFrom(Toward(i), now);
    if (DropDue(i, now)) {
      Toward(i).DropStale();
      Toward(1 - i).Clear();
      if (!RenewEnd(i, now)) {
        wait.ended = "broken";
        return wait;
      }
    } else {
      wait.timeoutNs = std::min(wait.timeoutNs, kCarrierDropPollNs);
    }
  }
  for (int i = 0; i < 2; ++i) {
    EndState& end = ends_[i];
    if (end.handOverUntilNs == 0) continue;
    if (now < end.handOverUntilNs) {
      wait.timeoutNs = std::min(wait.timeoutNs, end.handOverUntilNs - now);
      continue;
    }
    // Nobody came for what the caller sent: it is lost, as on a cable
    // with nobody at the other end.
    end.handOverUntilNs = 0;
    end.vacant = true;
    Toward(i).Clear();
    wires_.DiscardUnread(i);
  }
  for (Direction& d : directions_) {
    if (!hangingUp_ && d.queue.size() < capacity_) wait.take[d.from] = true;
    if (d.queue.empty()) continue;
    uint64_t paceNs = paced_ ? d.pacer.WaitNs(now) : 0;
    if (paceNs == 0) {
      wait.give[d.to] = true;
    } else {
      wait.timeoutNs = std::min(wait.timeoutNs, paceNs);
    }
  }
  if (hangingUp_) wait.timeoutNs = std::min(wait.timeoutNs, hangupDeadlineNs_ - now);
  return wait;
}

}  // namespace nullmodem
