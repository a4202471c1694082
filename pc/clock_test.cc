#include "pc/clock.h"

#include <gtest/gtest.h>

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
  const Case cases[] = {{999, 0}, {1000, 1}, {59'999, 59}, {60'000, 0}, {61'500, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ms);
    pc::test::Reset();
    pc::test::AdvanceMs(c.ms);
    EXPECT_EQ(pc::DosSeconds(), c.seconds);
  }
}

TEST_F(Clock, ProgramPollingAnEmptyLineLetsVirtualTimePass) {
  pc::test::WireMemoryLine(1);
  pc::test::PeerSends(1, {0x55}, 300);
  while (!(pc::ReadPort(0x3FD) & 0x01)) {
  }
  EXPECT_GE(pc::NowMs(), 300u);
  EXPECT_LT(pc::NowMs(), 310u);
  EXPECT_EQ(pc::ReadPort(0x3F8), 0x55);
}

TEST_F(Clock, ProgramWaitingOnTheCarrierBitLetsVirtualTimePass) {
  pc::test::WireMemoryLine(1);
  pc::test::SetCarrier(1, false);
  pc::test::SetCarrier(1, true, 2000);
  while (!(pc::ReadPort(0x3FE) & 0x80)) {
  }
  EXPECT_EQ(pc::NowMs(), 2000u);
}

TEST_F(Clock, ProgramWatchingOnlyTheClockSeesItChange) {
  uint8_t start = pc::DosSeconds();
  while (pc::DosSeconds() == start) {
  }
  EXPECT_EQ(pc::NowMs(), 1000u);
}

TEST_F(Clock, TickWatcherSeesEachVirtualMillisecondAndItsInputArrivesAtOnce) {
  pc::test::WireMemoryLine(1);
  std::vector<uint64_t> ticks;
  pc::test::OnClockTick([&ticks](uint64_t nowMs) {
    ticks.push_back(nowMs);
    if (nowMs == 3) pc::test::PeerSends(1, {0x41});
  });
  pc::PauseMs(5);
  EXPECT_EQ(ticks, (std::vector<uint64_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(pc::test::PendingForProgram(1), 0u);
  EXPECT_EQ(pc::ReadPort(0x3F8), 0x41);
}

TEST_F(Clock, TickWatcherThatThrowsStopsAWaitingProgramAndResetForgetsIt) {
  struct WaitedTooLong {};
  int calls = 0;
  pc::test::OnClockTick([&calls](uint64_t nowMs) {
    ++calls;
    if (nowMs == 250) throw WaitedTooLong{};
  });
  EXPECT_THROW(pc::PauseMs(10'000), WaitedTooLong);
  EXPECT_EQ(pc::NowMs(), 250u);
  pc::test::Reset();
  pc::PauseMs(10);
  EXPECT_EQ(calls, 250);
}

std::vector<uint8_t> ring;
void FillRing() {
  ring.push_back(pc::ReadPort(0x3F8));
  pc::WritePort(0x20, 0x20);
}

TEST_F(Clock, DrainingAFullRingIsWorkNotWaitingAndTakesNoVirtualTime) {
  // The handler has filled the program's ring; the foreground takes byte
  // after byte with a key test, a clock reading and a carrier test each,
  // all of which find nothing new at the UART.
  pc::test::WireMemoryLine(1);
  pc::test::OpenForReception(0x3F8, 0x0C, FillRing, 0x10);
  ring.clear();
  pc::test::PeerSends(1, std::vector<uint8_t>(2048, 0x33));
  pc::PauseMs(1);
  ASSERT_EQ(ring.size(), 2048u);
  uint64_t start = pc::NowMs();
  for (size_t tail = 0; tail < ring.size(); ++tail) {
    pc::NoteIdlePoll();
    pc::DosSeconds();
    pc::ReadPort(0x3FE);
  }
  EXPECT_EQ(pc::NowMs(), start);
}

}  // namespace
