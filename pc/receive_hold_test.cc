#include "pc/receive_hold.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

using pc::ReceiveHold;

// A cable on a virtual clock: the times (ns) its bytes arrive, and the
// machine's sleeps as the virtual PC takes them: watching the line while it
// is quiet, holding while it is busy. Counts the wakes and the longest a
// byte waited between its arrival and the read that took it.
struct Simulation {
  int wakes = 0;
  uint64_t longestWaitNs = 0;
  uint64_t lastByteWaitNs = 0;
  ReceiveHold hold;

  void Run(const std::vector<uint64_t>& arrivalsNs) {
    size_t taken = 0;
    uint64_t now = 0;
    while (taken < arrivalsNs.size() || hold.untilNs != 0) {
      // A quiet line wakes the machine with its next byte; a busy one at the
      // hold's end.
      now = hold.untilNs != 0 ? hold.untilNs : std::max(now, arrivalsNs[taken]);
      ++wakes;
      size_t count = 0;
      for (; taken < arrivalsNs.size() && arrivalsNs[taken] <= now; ++taken, ++count) {
        lastByteWaitNs = now - arrivalsNs[taken];
        longestWaitNs = std::max(longestWaitNs, lastByteWaitNs);
      }
      hold.AfterRead(count, now);
    }
  }
};

// Bytes at a line's pace, handed over one or two at a time as a paced
// cable does.
std::vector<uint64_t> Block(size_t bytes, unsigned baud, uint64_t startNs = 0) {
  uint64_t characterNs = 10'000'000'000ull / baud;
  std::vector<uint64_t> arrivals;
  for (size_t i = 0; i < bytes; ++i) arrivals.push_back(startNs + (i / 2 * 2 + 1) * characterNs);
  return arrivals;
}

TEST(ReceiveHold, ALoneByteOnAQuietLineIsTakenTheMomentItArrivesWithOneWake) {
  Simulation machine;
  machine.Run({5'000'000});
  EXPECT_EQ(machine.longestWaitNs, 0u);
  // One wake for the byte; no hold follows it to find the line quiet again.
  EXPECT_EQ(machine.wakes, 1);
  EXPECT_EQ(machine.hold.untilNs, 0u);
}

// The exchange of an unpaced cable as each end sees it: an acknowledgement
// (or a block's last byte) alone after a silence of 35 ms, a whole block
// at once right after it.
TEST(ReceiveHold, AnswersAfterASilenceAndWholeBurstsCostOneWakeEach) {
  struct Case {
    const char* what;
    std::vector<uint64_t> arrivalsNs;
    int wakes;
  };
  constexpr uint64_t kQuietWaitNs = 35'000'000;
  std::vector<uint64_t> acknowledgements, blocks;
  for (uint64_t block = 0; block < 10; ++block) {
    uint64_t startNs = 1'000 + block * (kQuietWaitNs + 1'000'000);
    acknowledgements.push_back(startNs);
    blocks.push_back(startNs);  // the last byte of the block before
    for (int i = 0; i < 1028; ++i) blocks.push_back(startNs + 300'000);
  }
  for (const Case& c :
       {Case{"acknowledgements", acknowledgements, 10}, Case{"blocks", blocks, 20}}) {
    Simulation machine;
    machine.Run(c.arrivalsNs);
    EXPECT_EQ(machine.wakes, c.wakes) << c.what;
    EXPECT_EQ(machine.longestWaitNs, 0u) << c.what;
  }
}

TEST(ReceiveHold, BytesThatComeSoonAfterALoneOneStartTheHoldAtItsShortest) {
  ReceiveHold hold;
  hold.AfterRead(1, 100'000'000);
  EXPECT_EQ(hold.untilNs, 0u);
  hold.AfterRead(1, 101'000'000);
  EXPECT_EQ(hold.holdNs, ReceiveHold::kMinHoldNs);
  EXPECT_EQ(hold.untilNs, 101'000'000 + ReceiveHold::kMinHoldNs);
}

TEST(ReceiveHold, ABlockWakesTheMachineAFractionOfItsBytesAndNoByteWaitsLong) {
  struct Case {
    unsigned baud;
    int maxWakes;
  };
  constexpr size_t kBlockBytes = 1029;
  for (Case c : {Case{9600, 1029 / 6}, Case{38400, 1029 / 6}, Case{115200, 1029 / 6}}) {
    Simulation machine;
    machine.Run(Block(kBlockBytes, c.baud));
    EXPECT_LE(machine.wakes, c.maxWakes) << c.baud;
    // At the pace of the line a byte waits at most a few times the target
    // number of character times (the hold adapts by doubling).
    EXPECT_LE(machine.longestWaitNs, 4 * ReceiveHold::kTargetBytes * 10'000'000'000ull / c.baud)
        << c.baud;
  }
}

TEST(ReceiveHold, AByteAfterTheLineWentQuietIsTakenAtOnceAgain) {
  Simulation machine;
  std::vector<uint64_t> arrivals = Block(200, 115200);
  arrivals.push_back(arrivals.back() + 50'000'000);  // an acknowledgement 50 ms later
  machine.Run(arrivals);
  Simulation lone;
  lone.Run({0});
  EXPECT_LE(machine.longestWaitNs, ReceiveHold::kMaxHoldNs);
  EXPECT_EQ(machine.lastByteWaitNs, 0u);
  // The late byte cost one wake, to take it.
  Simulation block;
  block.Run(Block(200, 115200));
  EXPECT_EQ(machine.wakes, block.wakes + lone.wakes);
}

TEST(ReceiveHold, AFloodKeepsTheHoldAtItsShortest) {
  ReceiveHold hold;
  // A line that has become busy: a byte, and another soon after.
  hold.AfterRead(1, 100'000'000);
  uint64_t now = 101'000'000;
  hold.AfterRead(1, now);
  now = hold.untilNs;
  for (int read = 0; read < 20; ++read) {
    hold.AfterRead(4096, now);
    now = hold.untilNs;
  }
  EXPECT_EQ(hold.holdNs, ReceiveHold::kMinHoldNs);
  hold.AfterRead(0, now);
  EXPECT_EQ(hold.untilNs, 0u);
}

}  // namespace
