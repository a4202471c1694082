/*
 * Tests the clock against the machine's waits and deliveries. The virtual clock starts at 0 and
 * moves only with pauses and halts, and a halt jumps straight to the next scheduled event. A
 * watcher installed with OnClockAdvance is called at the times it asks for and may throw to stop a
 * waiting program. Received bytes are handed over a step at a time, but all of them within a
 * pause. The real clock, read once per wait, still moves for a program that only polls.
 */
#include "pc/clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "pc/ports.h"
#include "pc/test_support.h"
#include "pc/testing.h"

namespace {

class Clock : public ::testing::Test {
 protected:
  void SetUp() override { pc::test::Reset(); }
};

TEST_F(Clock, VirtualClockStartsAtZeroAndMovesOnlyWithPauses) {
  EXPECT_EQ(pc::NowMs(), 0u);
  EXPECT_EQ(pc::DosSeconds(), 0);
  // A port read is not a pause, so the virtual clock stays at 0.
  pc::ReadPort(0x21);
  EXPECT_EQ(pc::NowMs(), 0u);
  pc::PauseMs(1500);
  EXPECT_EQ(pc::test::NowMs(), 1500u);
  EXPECT_EQ(pc::DosSeconds(), 1);
}

TEST_F(Clock, DosSecondsWrapAfterFiftyNine) {
  struct Case {
    uint32_t ms;
    uint8_t seconds;
  };
  // DosSeconds is (virtualMs / 1000) % 60: 61'500 ms gives 61 s, which wraps to 1, and 999 ms is
  // still second 0.
  const Case cases[] = {{999, 0}, {1000, 1}, {59'999, 59}, {60'000, 0}, {61'500, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ms);
    pc::test::Reset();
    pc::test::AdvanceMs(c.ms);
    EXPECT_EQ(pc::DosSeconds(), c.seconds);
  }
}

// A program that polls and halts when it finds nothing sees the virtual
// clock jump straight to the event it waits for.
TEST_F(Clock, AHaltRecordsWhenItWatchedTheKeyboardAndAPauseDoesNot) {
  EXPECT_EQ(pc::InputWatchedAtMs(), 0u);
  pc::PauseMs(30);
  EXPECT_EQ(pc::InputWatchedAtMs(), 0u) << "a pause leaves keys for later";
  pc::WaitForInterrupt();
  EXPECT_GT(pc::NowMs(), 30u);
  EXPECT_EQ(pc::InputWatchedAtMs(), pc::NowMs());
}

TEST_F(Clock, AHaltMovesTheVirtualClockStraightToTheNextEvent) {
  struct Case {
    const char* name;
    void (*schedule)();
    bool (*happened)();
    uint64_t atMs;
    int mostHalts;
  };
  // Static so that the captureless lambdas, which must convert to the Case function pointers, can
  // share it.
  static uint8_t startSeconds;
  // Port 0x3FD is COM1's line status register, whose bit 0 is data ready; 0x3FE is its modem
  // status register, whose bit 7 is carrier detect.
  const Case cases[] = {
      {"a byte on a polled line", [] { pc::test::PeerSends(1, {0x55}, 300); },
       [] { return (pc::ReadPort(0x3FD) & 0x01) != 0; }, 300, 2},
      {"the carrier coming back",
       [] {
         pc::test::SetCarrier(1, false);
         pc::test::SetCarrier(1, true, 2000);
       },
       [] { return (pc::ReadPort(0x3FE) & 0x80) != 0; }, 2000, 3},
      {"only the clock watched", [] { startSeconds = pc::DosSeconds(); },
       [] { return pc::DosSeconds() != startSeconds; }, 1000, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pc::test::Reset();
    pc::test::WireMemoryLine(1);
    c.schedule();
    int halts = 0;
    while (!c.happened()) {
      pc::WaitForInterrupt();
      ++halts;
    }
    EXPECT_EQ(pc::NowMs(), c.atMs);
    EXPECT_LE(halts, c.mostHalts);  // one per second boundary on the way, no more
  }
}

TEST_F(Clock, ClockWatcherIsCalledAtTheTimesItAsksForAndItsInputArrivesThen) {
  pc::test::WireMemoryLine(1);
  std::vector<uint64_t> calls;
  // The watcher returns the time it next wants to be called; UINT64_MAX asks for no more calls, so
  // after 40 it is not called again.
  pc::test::OnClockAdvance([&calls](uint64_t nowMs) -> uint64_t {
    calls.push_back(nowMs);
    // Sent with no delay, the byte arrives at 40, and the polling loop ends there.
    if (nowMs == 40) pc::test::PeerSends(1, {0x41});
    return nowMs < 40 ? 40 : UINT64_MAX;
  });
  while (!(pc::ReadPort(0x3FD) & 0x01)) pc::WaitForInterrupt();
  EXPECT_EQ(calls, (std::vector<uint64_t>{1, 40}));
  EXPECT_EQ(pc::NowMs(), 40u);
  EXPECT_EQ(pc::ReadPort(0x3F8), 0x41);
}

TEST_F(Clock, ClockWatcherThatThrowsStopsAWaitingProgramAndResetForgetsIt) {
  struct WaitedTooLong {};
  int calls = 0;
  pc::test::OnClockAdvance([&calls](uint64_t nowMs) -> uint64_t {
    ++calls;
    if (nowMs >= 250) throw WaitedTooLong{};
    return 250;
  });
  // The exception leaves PauseMs, with the clock stopped at the time of the throwing call.
  EXPECT_THROW(pc::PauseMs(10'000), WaitedTooLong);
  EXPECT_EQ(pc::NowMs(), 250u);
  pc::test::Reset();
  pc::PauseMs(3000);
  // Reset forgot the watcher, so the 3000 ms pause makes no third call.
  EXPECT_EQ(calls, 2);
}

// Filled by FillRing, a plain function-pointer handler, so it lives at namespace scope; FillRing
// takes the byte from COM1's receive buffer and sends the PIC a non-specific EOI.
std::vector<uint8_t> ring;
void FillRing() {
  ring.push_back(pc::ReadPort(0x3F8));
  pc::WritePort(0x20, 0x20);
}

TEST_F(Clock, AHaltWithABytePendingReturnsAtOnceWithTheByteTaken) {
  pc::test::WireMemoryLine(1);
  // COM1's base, its vector 0x0C and its PIC mask bit 0x10.
  pc::test::OpenForReception(0x3F8, 0x0C, FillRing, 0x10);
  ring.clear();
  pc::test::PeerSends(1, {0x31, 0x32}, 40);
  pc::WaitForInterrupt();
  EXPECT_EQ(pc::NowMs(), 40u);
  ASSERT_FALSE(ring.empty());
  EXPECT_EQ(ring[0], 0x31);
  while (ring.size() < 2) pc::WaitForInterrupt();
  // The second byte came with the first at 40, so taking it costs no virtual time.
  EXPECT_EQ(pc::NowMs(), 40u);
}

TEST_F(Clock, TheLineHandsTheProgramOneByteAStepSoItsRingFillsNoFasterThanItRuns) {
  pc::test::WireMemoryLine(1);
  pc::test::OpenForReception(0x3F8, 0x0C, FillRing, 0x10);
  ring.clear();
  pc::test::PeerSends(1, std::vector<uint8_t>(100, 0x33));
  for (size_t step = 1; step <= 5; ++step) {
    // Any port operation is a step, and each step hands the handler one more byte.
    pc::ReadPort(0x3FE);
    EXPECT_EQ(ring.size(), step);
  }
  pc::PauseMs(1);  // a pause delivers everything that came
  EXPECT_EQ(ring.size(), 100u);
}

}  // namespace

namespace {

// Lets real time pass without any platform operation.
void BusyFor(std::chrono::milliseconds span) {
  // Spins on std::chrono rather than pc calls, so the machine's taken clock is not refreshed.
  auto end = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < end) {
  }
}

class RealClock : public ::testing::Test {
 protected:
  void SetUp() override {
    pc::test::Reset();
    pc::test::UseRealClock();
  }
  // Resets again so that later tests get the virtual clock back.
  void TearDown() override { pc::test::Reset(); }
};

TEST_F(RealClock, IsReadOncePerWaitAndShowsEveryPauseGoneBy) {
  uint64_t before = pc::NowMs();
  BusyFor(std::chrono::milliseconds(5));
  EXPECT_EQ(pc::NowMs(), before) << "read again with no wait between";
  pc::PauseMs(20);
  EXPECT_GE(pc::NowMs(), before + 25);  // the busy 5 ms and the pause
}

TEST_F(RealClock, AProgramPollingItWithoutEverWaitingStillSeesItMove) {
  uint64_t before = pc::NowMs();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  // The taken clock is refreshed after 64 asks, so this loop ends; the 2 s deadline turns a clock
  // that never moves into a failure rather than a hang.
  while (pc::NowMs() < before + 10 && std::chrono::steady_clock::now() < deadline) {
  }
  EXPECT_GE(pc::NowMs(), before + 10);
  uint8_t seconds = pc::DosSeconds();
  while (pc::DosSeconds() == seconds && std::chrono::steady_clock::now() < deadline) {
  }
  EXPECT_NE(pc::DosSeconds(), seconds);
}

}  // namespace
