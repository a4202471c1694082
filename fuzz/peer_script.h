// The far end of an in-memory line and this end's keyboard, played from
// fuzz input on the virtual clock.
//
// Principles of operation. The input is a row of records: one byte of
// timing, one byte of length, then that many bytes (a record cut short by
// the end of the input carries what is left). Bits 0..5 of the timing give
// a pause d * d * 4 ms (up to about 16 s, past the protocol's one- and
// two-second waits). Bit 7 clear: the record goes its pause after the one
// before it. Bit 7 set: it answers the program: it goes its pause after
// the program's first byte since the record before it went (a short pause
// lets a burst end first), or its pause and 20 s after that record when
// the program stays silent. Bit 6: its bytes are
// keys pressed at this end's keyboard (PC codes), not bytes on the line. Attach
// installs the line and clock watchers of the test machine; the script
// plays itself from then on, as the program sends and the clock advances.
// Once the far end has been quiet for a while the target may pull the
// cable (the carrier drops), as a caller that has gone does.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace fuzz {

class PeerScript {
 public:
  PeerScript(const uint8_t* data, size_t size);

  // Starts playing on COMn's in-memory line (wired already): the first
  // records go now.
  void Attach(int port);
  // True when every record has gone and every byte and key been taken.
  bool Played() const;
  // How long the far end has been quiet (every record played, every byte
  // and key taken) on the virtual clock; 0 while it is not.
  uint64_t QuietForMs() const;
  // Stops the script and drops the carrier now.
  void PullCable();
  bool CablePulled() const { return cablePulled_; }

  // Called for each byte the program sends, after the script saw it.
  std::function<void(uint8_t)> onProgramSends;
  // Called as the virtual clock advances, after the script played; returns
  // the virtual time it wants to be called at next (UINT64_MAX: whenever).
  std::function<uint64_t(uint64_t nowMs)> onClockAdvance;

 private:
  struct Record {
    bool afterSend = false;
    bool keys = false;
    uint32_t pauseMs = 0;
    std::vector<uint8_t> bytes;
  };
  struct DueKeys {
    uint64_t atMs;
    std::vector<uint8_t> keys;
  };
  void Play(uint64_t nowMs);
  void PressDueKeys(uint64_t nowMs);
  // When the script has something to do next (a key, an answer).
  uint64_t NextDueMs() const;

  std::vector<Record> records_;
  std::vector<DueKeys> dueKeys_;
  size_t next_ = 0;
  int port_ = 1;
  uint64_t lastAtMs_ = 0;
  uint64_t firstSendMs_ = 0;
  bool sentSinceLast_ = false;
  bool cablePulled_ = false;
  static constexpr uint64_t kNotQuiet = UINT64_MAX;
  uint64_t quietSinceMs_ = kNotQuiet;
};

}  // namespace fuzz
