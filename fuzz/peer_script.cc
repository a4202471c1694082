#include "fuzz/peer_script.h"

#include <algorithm>

#include "console/console.h"
#include "pc/testing.h"

namespace fuzz {

namespace {
constexpr uint8_t kAfterSendBit = 0x80;
constexpr uint8_t kKeysBit = 0x40;
constexpr uint8_t kPauseBits = 0x3F;
constexpr uint32_t kPauseUnitMs = 4;
// Longer than any wait of the protocol (the launch waits 10 s).
constexpr uint64_t kGiveUpWaitingMs = 20'000;
}  // namespace

PeerScript::PeerScript(const uint8_t* data, size_t size) {
  size_t pos = 0;
  while (pos + 2 <= size) {
    Record record;
    uint8_t timing = data[pos];
    record.afterSend = (timing & kAfterSendBit) != 0;
    record.keys = (timing & kKeysBit) != 0;
    uint32_t d = timing & kPauseBits;
    record.pauseMs = d * d * kPauseUnitMs;
    size_t length = std::min<size_t>(data[pos + 1], size - pos - 2);
    record.bytes.assign(data + pos + 2, data + pos + 2 + length);
    records_.push_back(std::move(record));
    pos += 2 + length;
  }
}

void PeerScript::Attach(int port) {
  port_ = port;
  pc::test::OnPeerReceives(port, [this](uint8_t b) {
    if (!sentSinceLast_) firstSendMs_ = pc::test::NowMs();
    sentSinceLast_ = true;
    if (!cablePulled_) Play(pc::test::NowMs());
    if (onProgramSends) onProgramSends(b);
  });
  pc::test::OnClockAdvance([this](uint64_t nowMs) {
    PressDueKeys(nowMs);
    if (!cablePulled_) Play(nowMs);
    if (!Played()) {
      quietSinceMs_ = kNotQuiet;
    } else if (quietSinceMs_ == kNotQuiet) {
      quietSinceMs_ = nowMs;
    }
    uint64_t dueMs = NextDueMs();
    if (onClockAdvance) dueMs = std::min(dueMs, onClockAdvance(nowMs));
    return dueMs;
  });
  Play(pc::test::NowMs());
}

bool PeerScript::Played() const {
  return next_ == records_.size() && dueKeys_.empty() && pc::test::PendingForProgram(port_) == 0 &&
         console::test::KeysWaiting() == 0;
}

uint64_t PeerScript::QuietForMs() const {
  uint64_t now = pc::test::NowMs();
  return quietSinceMs_ == kNotQuiet || now < quietSinceMs_ ? 0 : now - quietSinceMs_;
}

void PeerScript::PullCable() {
  cablePulled_ = true;
  pc::test::SetCarrier(port_, false);
}

void PeerScript::Play(uint64_t nowMs) {
  while (next_ < records_.size()) {
    const Record& record = records_[next_];
    // A record that answers the program goes its pause after the program's
    // first byte since the record before it went (so a short pause lets a
    // burst end first), or, when the program stays silent, as a far end
    // that gives up waiting would; the others go their pause after the
    // record before them. Every record goes in bounded time.
    if (record.afterSend) {
      bool answered = sentSinceLast_ && nowMs >= firstSendMs_ + record.pauseMs;
      bool gaveUp = nowMs >= lastAtMs_ + record.pauseMs + kGiveUpWaitingMs;
      if (!answered && !gaveUp) return;
    }
    uint64_t at =
        record.afterSend ? std::max(nowMs, lastAtMs_) : std::max(lastAtMs_ + record.pauseMs, nowMs);
    if (record.keys) {
      dueKeys_.push_back({at, record.bytes});
    } else {
      pc::test::PeerSends(port_, record.bytes, static_cast<uint32_t>(at - nowMs));
    }
    lastAtMs_ = at;
    sentSinceLast_ = false;
    ++next_;
  }
}

uint64_t PeerScript::NextDueMs() const {
  uint64_t dueMs = UINT64_MAX;
  if (!dueKeys_.empty()) dueMs = dueKeys_.front().atMs;
  if (!cablePulled_ && next_ < records_.size() && records_[next_].afterSend) {
    const Record& record = records_[next_];
    uint64_t gaveUpMs = lastAtMs_ + record.pauseMs + kGiveUpWaitingMs;
    dueMs = std::min(dueMs, sentSinceLast_ ? firstSendMs_ + record.pauseMs : gaveUpMs);
  }
  return dueMs;
}

void PeerScript::PressDueKeys(uint64_t nowMs) {
  while (!dueKeys_.empty() && dueKeys_.front().atMs <= nowMs) {
    console::test::PressKeys(dueKeys_.front().keys);
    dueKeys_.erase(dueKeys_.begin());
  }
}

}  // namespace fuzz
