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

// A program that polls and halts when it finds nothing sees the virtual
// clock jump straight to the event it waits for.
TEST_F(Clock, AHaltMovesTheVirtualClockStraightToTheNextEvent) {
  struct Case {
    const char* name;
    void (*schedule)();
    bool (*happened)();
    uint64_t atMs;
    int mostHalts;
  };
  static uint8_t startSeconds;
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

std::vector<uint8_t> ring;
void FillRing() {
  ring.push_back(pc::ReadPort(0x3F8));
  pc::WritePort(0x20, 0x20);
}

TEST_F(Clock, AHaltWithABytePendingReturnsAtOnceWithTheByteTaken) {
  pc::test::WireMemoryLine(1);
  pc::test::OpenForReception(0x3F8, 0x0C, FillRing, 0x10);
  ring.clear();
  pc::test::PeerSends(1, {0x31, 0x32}, 40);
  pc::WaitForInterrupt();
  EXPECT_EQ(pc::NowMs(), 40u);
  ASSERT_FALSE(ring.empty());
  EXPECT_EQ(ring[0], 0x31);
  while (ring.size() < 2) pc::WaitForInterrupt();
  EXPECT_EQ(pc::NowMs(), 40u);
}

TEST_F(Clock, TheLineHandsTheProgramOneByteAStepSoItsRingFillsNoFasterThanItRuns) {
  pc::test::WireMemoryLine(1);
  pc::test::OpenForReception(0x3F8, 0x0C, FillRing, 0x10);
  ring.clear();
  pc::test::PeerSends(1, std::vector<uint8_t>(100, 0x33));
  for (size_t step = 1; step <= 5; ++step) {
    pc::ReadPort(0x3FE);
    EXPECT_EQ(ring.size(), step);
  }
  pc::PauseMs(1);  // a pause delivers everything that came
  EXPECT_EQ(ring.size(), 100u);
}

}  // namespace
