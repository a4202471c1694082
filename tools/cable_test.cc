#include "tools/cable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

namespace nullmodem {
namespace {

constexpr uint64_t kMs = 1'000'000;
constexpr int kA = 0, kB = 1;

// Two lines in memory. What a program writes waits in `unsent` until the
// cable takes it; what the cable gives waits in `unread` until the program
// reads it. Openings are queued by the test; a renewed line starts empty.
class MemoryWires : public Wires {
 public:
  struct Line {
    std::string unsent, unread;
    size_t room = SIZE_MAX;  // how much more the line accepts
    int renewals = 0;
  };
  Line line[2];
  std::deque<Opening> openings;
  bool renewFails = false;

  size_t Take(int end, uint8_t* into, size_t room) override {
    size_t count = std::min(room, line[end].unsent.size());
    line[end].unsent.copy(reinterpret_cast<char*>(into), count);
    line[end].unsent.erase(0, count);
    return count;
  }
  size_t Give(int end, const uint8_t* bytes, size_t count) override {
    count = std::min(count, line[end].room);
    line[end].unread.append(reinterpret_cast<const char*>(bytes), count);
    line[end].room -= line[end].room == SIZE_MAX ? 0 : count;
    return count;
  }
  size_t Unsent(int end) override { return line[end].unsent.size(); }
  size_t Unread(int end) override { return line[end].unread.size(); }
  void DiscardUnread(int end) override { line[end].unread.clear(); }
  bool Renew(int end, std::string& error) override {
    if (renewFails) {
      error = "no more pseudo-terminals";
      return false;
    }
    int renewals = line[end].renewals + 1;
    line[end] = Line();
    line[end].renewals = renewals;
    return true;
  }
  bool NextOpening(Opening& opening) override {
    if (openings.empty()) return false;
    opening = openings.front();
    openings.pop_front();
    return true;
  }
};

// A cable on a clock of the test's own. Turn is one pass of Run's loop: the
// wait reports what the last Step asked for and the lines can do, after
// the time the test let pass.
class CableTest : public ::testing::Test {
 protected:
  void Make(Options options = {}) {
    cable_.emplace(options, 1, wires);
    wait = cable_->Step(now, Polled());
  }
  // One pass after ms more milliseconds.
  void Turn(uint64_t ms = 0) {
    now += ms * kMs;
    Polled polled;
    for (int i = 0; i < 2; ++i) {
      polled.take[i] = wait.take[i] && !wires.line[i].unsent.empty();
      polled.give[i] = wait.give[i] && wires.line[i].room > 0;
    }
    wait = cable_->Step(now, polled);
  }
  // Passes with no time going by while a line is ready for what the cable
  // waits for, as Run's poll returns at once then.
  void Settle() {
    for (int i = 0; i < 100 && wait.ended == nullptr && Ready(); ++i) Turn();
  }
  bool Ready() const {
    if (!wires.openings.empty()) return true;
    for (int i = 0; i < 2; ++i) {
      if ((wait.take[i] && !wires.line[i].unsent.empty()) ||
          (wait.give[i] && wires.line[i].room > 0)) {
        return true;
      }
    }
    return false;
  }
  // Passes until ms milliseconds have gone, in steps of stepMs.
  void RunFor(uint64_t ms, uint64_t stepMs = 1) {
    for (uint64_t gone = 0; gone < ms && wait.ended == nullptr; gone += stepMs) Turn(stepMs);
  }
  // A cable with programs on both ends.
  void Connect(Options options = {}) {
    Make(options);
    Open(kA);
    Open(kB);
    Settle();
  }
  // The program on end writes bytes, and the cable does what it can.
  void Send(int end, const std::string& bytes) {
    wires.line[end].unsent += bytes;
    Settle();
  }
  // What A sends while B's line is vacant goes nowhere; once a program
  // opens B, what A sends reaches it.
  void ExpectLostTillBOpens(const std::string& lost, const std::string& heard) {
    Send(kA, lost);
    Open(kB);
    Settle();
    EXPECT_EQ(Read(kB), "");
    Send(kA, heard);
    EXPECT_EQ(Read(kB), heard);
  }
  void Open(int end) { wires.openings.push_back({end, true}); }
  void Close(int end) { wires.openings.push_back({end, false}); }
  // What the program on end has been given, taken as it reads it.
  std::string Read(int end) {
    std::string got;
    got.swap(wires.line[end].unread);
    return got;
  }
  Cable& cable() { return *cable_; }

  MemoryWires wires;
  Wait wait;
  uint64_t now = 1000 * kMs;

 private:
  std::optional<Cable> cable_;
};

// Both ends opened, each end's program having written what it holds.
TEST_F(CableTest, BytesPassBothWaysBetweenTwoOpenEnds) {
  Connect();
  wires.line[kA].unsent = "ATDT";
  Send(kB, "CONNECT");
  EXPECT_EQ(Read(kB), "ATDT");
  EXPECT_EQ(Read(kA), "CONNECT");
  EXPECT_EQ(cable().carried(), 11u);
}

TEST_F(CableTest, AnIdleCableWaitsWithoutATimeout) {
  Make();
  EXPECT_EQ(wait.timeoutNs, Wait::kForever);
  Open(kA);
  Settle();
  Send(kA, "to nobody");
  EXPECT_EQ(wait.timeoutNs, Wait::kForever);
  EXPECT_FALSE(wait.give[kB]);
  EXPECT_TRUE(wait.take[kA]);
}

// Regression: what was typed into a cable with nobody at the other end
// waited there for whoever opened it next.
TEST_F(CableTest, BytesSentBeforeTheFarEndOpensAreLost) {
  Make();
  Open(kA);
  Settle();
  ExpectLostTillBOpens("PLOVER HOST\r", "PLOVER HOST\r");
}

TEST_F(CableTest, APacedDirectionGoesAtTheLineRateAndHoldsTheWriterBack) {
  Options options;
  options.baud = 9600;  // 960 bytes a second
  Connect(options);
  wires.line[kA].unsent = std::string(960, 'x');
  RunFor(500);
  size_t half = wires.line[kB].unread.size();
  EXPECT_GE(half, 470u);
  EXPECT_LE(half, 500u);
  // The cable holds a FIFO's worth; the rest is still the writer's.
  EXPECT_GE(wires.line[kA].unsent.size(), 960u - half - 16u);
  RunFor(600);
  EXPECT_EQ(Read(kB), std::string(960, 'x'));
}

TEST_F(CableTest, APacedCableSleepsUntilTheNextByteMayLeave) {
  Options options;
  options.baud = 1000;  // a byte every 10 ms
  Connect(options);
  Send(kA, "ab");
  EXPECT_EQ(Read(kB), "a");
  EXPECT_FALSE(wait.give[kB]);
  EXPECT_GT(wait.timeoutNs, 9 * kMs);
  EXPECT_LE(wait.timeoutNs, 10 * kMs);
  Turn(11);
  Settle();
  EXPECT_EQ(Read(kB), "b");
}

TEST_F(CableTest, AProgramThatLeavesDropsTheOtherCarrierOnceItsLastBytesAreRead) {
  Connect();
  wires.line[kB].unsent = "\x1B\x1B";  // the quit pair, then B's program is gone
  Close(kB);
  Settle();
  EXPECT_EQ(wires.line[kA].unread, "\x1B\x1B");
  RunFor(500, 10);
  EXPECT_EQ(wires.line[kA].renewals, 0) << "dropped before A's program read its last bytes";
  EXPECT_EQ(Read(kA), "\x1B\x1B");
  RunFor(140, 10);
  EXPECT_EQ(wires.line[kA].renewals, 0) << "dropped before the line had settled";
  RunFor(20, 10);
  EXPECT_EQ(wires.line[kA].renewals, 1);
  EXPECT_EQ(wires.line[kB].renewals, 0);
}

TEST_F(CableTest, TheOtherCarrierDropsAfterASecondWhenItsProgramDoesNotRead) {
  Connect();
  wires.line[kB].unsent = "bye";
  Close(kB);
  Settle();
  RunFor(990, 10);
  EXPECT_EQ(wires.line[kA].renewals, 0);
  RunFor(20, 10);
  EXPECT_EQ(wires.line[kA].renewals, 1);
}

// The hand-over: kestrel opens its renewed line again while a caller is
// already sending the next launch command.
TEST_F(CableTest, ARenewedEndKeepsWhatACallerSendsForItsNextOpenerTenSeconds) {
  // The line is renewed some 160 ms into the 200 below.
  struct Case {
    uint64_t openAfterMs;
    const char* got;
  };
  for (const Case& c : {Case{9'800, "PLOVER HOST\r"}, Case{10'000, ""}}) {
    SCOPED_TRACE(c.openAfterMs);
    wires = MemoryWires();
    Connect();
    Close(kB);
    Settle();
    RunFor(200, 10);  // A's carrier has dropped; its program sees the hang-up
    ASSERT_EQ(wires.line[kA].renewals, 1);
    Open(kB);
    wires.line[kB].unsent = "PLOVER HOST\r";
    Settle();
    EXPECT_EQ(wires.line[kA].unread, "PLOVER HOST\r");
    RunFor(c.openAfterMs, 100);
    Open(kA);
    Settle();
    EXPECT_EQ(Read(kA), c.got);
  }
}

TEST_F(CableTest, WhatIsSentToAProgramThatLeftIsNotKeptForTheNextOne) {
  Connect();
  Send(kA, "unread by B");
  Close(kB);
  Settle();
  EXPECT_EQ(wires.line[kB].unread, "") << "what B's program left unread is thrown away";
  RunFor(200, 10);
  ASSERT_EQ(wires.line[kA].renewals, 1);
  Open(kA);  // the host side comes back and talks to nobody
  Settle();
  ExpectLostTillBOpens("stale prompt", "fresh");
}

// Regression: a caller that opened its end and wrote at once while the
// other end's carrier was still dropping lost its first bytes to the line
// that was being dropped.
TEST_F(CableTest, ANewCallersFirstBytesReachTheNextOpenerWhileTheOtherCarrierIsDropping) {
  Connect();
  // A neither reads it nor has room for it: its carrier waits, and the
  // bytes wait in the cable.
  wires.line[kA].room = 0;
  Send(kB, "unread");
  Close(kB);
  Settle();
  ASSERT_EQ(wires.line[kA].renewals, 0);
  // The open and the first bytes come within one wait.
  Open(kB);
  wires.line[kB].unsent = "PLOVER HOST\r";
  Turn();
  EXPECT_EQ(wires.line[kA].renewals, 1);
  Open(kA);
  Settle();
  EXPECT_EQ(Read(kA), "PLOVER HOST\r");
}

TEST_F(CableTest, HangupAfterEndsTheCableOnceTheLastBytesAreOut) {
  Options options;
  options.hangupAfter = 100;
  Connect(options);
  Send(kA, std::string(256, 'h'));
  EXPECT_EQ(Read(kB), std::string(100, 'h'));
  ASSERT_NE(wait.ended, nullptr);
  EXPECT_STREQ(wait.ended, "hung up");
  EXPECT_EQ(cable().carried(), 100u);
}

TEST_F(CableTest, HangupAfterGivesWhatIsStillQueuedTwoSeconds) {
  Options options;
  options.hangupAfter = 10;
  Connect(options);
  wires.line[kB].room = 4;
  wires.line[kA].unsent = "0123456789";
  Turn();
  EXPECT_EQ(wait.ended, nullptr);
  EXPECT_FALSE(wait.take[kA]) << "nothing more is taken once the line is cut";
  EXPECT_LE(wait.timeoutNs, 2000 * kMs);
  RunFor(1990, 10);
  EXPECT_EQ(wait.ended, nullptr);
  RunFor(20, 10);
  ASSERT_NE(wait.ended, nullptr);
  EXPECT_STREQ(wait.ended, "hung up");
  EXPECT_EQ(Read(kB), "0123");
}

TEST_F(CableTest, DroppedBytesNeverArriveYetCountAsCarried) {
  Options options;
  options.dropRate = 1;
  Connect(options);
  Send(kA, "lost");
  EXPECT_EQ(Read(kB), "");
  EXPECT_EQ(cable().carried(), 4u);
}

TEST_F(CableTest, ALineThatCannotBeRenewedBreaksTheCableWithTheReason) {
  Connect();
  Close(kB);
  Settle();
  wires.renewFails = true;
  RunFor(200, 10);
  ASSERT_NE(wait.ended, nullptr);
  EXPECT_STREQ(wait.ended, "broken");
  EXPECT_EQ(cable().error(), "no more pseudo-terminals");
}

}  // namespace
}  // namespace nullmodem
