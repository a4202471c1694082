#include "link/serial_port.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "console/console.h"
#include "control/program.h"
#include "link/protocol.h"
#include "link/reactions.h"
#include "pc/clock.h"
#include "pc/ports.h"
#include "pc/process.h"
#include "pc/testing.h"

namespace serial {
namespace {

constexpr uint16_t kCom1Base = 0x3F8;
constexpr uint8_t kCom1Vector = 0x0C;
constexpr uint8_t kCom2Vector = 0x0B;
constexpr uint8_t kCom1MaskBit = 0x10;  // IRQ 4
constexpr uint64_t kClockSlackMs = 2;

void SentinelHandler() {}

// The statuses the driver asked the status line to show, in order.
std::vector<uint16_t> statusesShown;
void RecordStatus(uint16_t code) {
  statusesShown.push_back(code);
}

std::string Trimmed(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

class SerialPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pc::test::Reset();
    control::ResetProgram();
    console::test::UseHeadless();
    console::SetWindow(19, 10, 63, 18);
    statusesShown.clear();
    linkReactions.showStatus = RecordStatus;
    ResetReceiveStats();
  }
  void TearDown() override { ClosePort(); }

  // A fresh machine with COM1 open on a line whose sending side is as given.
  static void OpenFreshCom1(bool clearToSend, bool transmitterStuck) {
    pc::test::Reset();
    console::test::UseHeadless();
    OpenCom1();
    pc::test::SetClearToSend(1, clearToSend);
    pc::test::SetTransmitterStuck(1, transmitterStuck);
  }
  static void OpenCom1() {
    pc::test::WireMemoryLine(1);
    ASSERT_TRUE(OpenPort(1));
  }
  // Lets the machine deliver what the peer has sent by now.
  static void Deliver() { pc::PauseMs(1); }

  static uint64_t Elapsed(uint64_t since) { return pc::test::NowMs() - since; }
};

// What an open port does, seen from the line: the peer's bytes arrive by
// interrupt, ours reach the peer, and the vector that was there before is
// what closing puts back.
TEST_F(SerialPortTest, AnOpenPortReceivesByInterruptAndSendsOnTheLine) {
  pc::test::WireMemoryLine(1);
  pc::SetInterruptVector(kCom1Vector, SentinelHandler);
  ASSERT_TRUE(OpenPort(1));
  int deliveredBefore = pc::test::InterruptsDelivered();
  pc::test::PeerSends(1, {0x41, 0x42});
  EXPECT_EQ(ReceiveByte(1), 0x41);
  EXPECT_EQ(ReceiveByte(1), 0x42);
  EXPECT_EQ(pc::test::InterruptsDelivered() - deliveredBefore, 2) << "one interrupt a byte";
  EXPECT_EQ(ReceiveByte(0), kTimedOut) << "nothing left over";
  SendByte(0x5A);
  EXPECT_EQ(pc::test::TakeSent(1), std::vector<uint8_t>{0x5A});
  ClosePort();
  EXPECT_EQ(pc::GetInterruptVector(kCom1Vector), &SentinelHandler);
}

TEST_F(SerialPortTest, OpenPortFailsWithoutTouchingVectorMaskOrUart) {
  const struct {
    const char* name;
    int wired;  // 0: no port wired
    bool fifosOn;
    uint16_t port;
  } cases[] = {
      {"COM2 missing from the BIOS table", 1, false, 2},
      {"COM1 missing from the BIOS table", 0, false, 1},
      {"UART with its FIFOs on", 1, true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pc::test::Reset();
    ResetReceiveStats();
    if (c.wired) pc::test::WireMemoryLine(c.wired);
    pc::test::SetFifosOn(1, c.fifosOn);
    pc::SetInterruptVector(kCom1Vector, SentinelHandler);
    uint8_t mask = pc::test::PicMask();
    uint8_t ier = pc::ReadPort(kCom1Base + 1);
    uint8_t lcr = pc::ReadPort(kCom1Base + 3);
    uint8_t mcr = pc::ReadPort(kCom1Base + 4);
    serialPort.uartBase = 0x1234;  // stays when the BIOS word is 0

    EXPECT_FALSE(OpenPort(c.port));

    EXPECT_FALSE(serialPort.portOpen);
    EXPECT_EQ(pc::GetInterruptVector(kCom1Vector), &SentinelHandler);
    EXPECT_EQ(pc::GetInterruptVector(kCom2Vector), nullptr);
    EXPECT_EQ(pc::test::PicMask(), mask);
    EXPECT_EQ(pc::ReadPort(kCom1Base + 1), ier);
    EXPECT_EQ(pc::ReadPort(kCom1Base + 3), lcr);
    EXPECT_EQ(pc::ReadPort(kCom1Base + 4), mcr);
    if (!c.fifosOn) {
      EXPECT_EQ(serialPort.uartBase, 0x1234);
    }
  }
}

TEST_F(SerialPortTest, ClosePortRestoresTheVectorMasksTheLineAndKeepsTheModemLines) {
  pc::test::WireMemoryLine(1);
  pc::SetInterruptVector(kCom1Vector, SentinelHandler);
  pc::WritePort(0x21, 0x00);  // every line unmasked before we start
  ASSERT_TRUE(OpenPort(1));
  ClosePort();
  EXPECT_FALSE(serialPort.portOpen);
  EXPECT_EQ(pc::GetInterruptVector(kCom1Vector), &SentinelHandler);
  EXPECT_EQ(pc::test::PicMask(), kCom1MaskBit);
  EXPECT_EQ(pc::ReadPort(kCom1Base + 1), 0x00);
  EXPECT_EQ(pc::ReadPort(kCom1Base + 4) & 0x0B, 0x0B);

  // Closing again (or a port never opened) changes nothing.
  pc::WritePort(0x21, 0x00);
  ClosePort();
  EXPECT_EQ(pc::test::PicMask(), 0x00);
  EXPECT_EQ(pc::GetInterruptVector(kCom1Vector), &SentinelHandler);
}

TEST_F(SerialPortTest, ReceivedBytesArriveInOrder) {
  OpenCom1();
  pc::test::PeerSends(1, {0x00, 0x41, 0xFF, 0x0D});
  Deliver();
  std::vector<uint8_t> got;
  uint8_t value;
  while (TryReadByte(value)) got.push_back(value);
  EXPECT_EQ(got, (std::vector<uint8_t>{0x00, 0x41, 0xFF, 0x0D}));
}

TEST_F(SerialPortTest, FullRingDropsTheNextByteAndStoresAgainOnceOneIsTaken) {
  OpenCom1();
  std::vector<uint8_t> burst;
  for (int i = 0; i < 2049; ++i) burst.push_back(static_cast<uint8_t>(i * 7));
  pc::test::PeerSends(1, burst);
  Deliver();
  EXPECT_EQ(serialPort.ringHead, 2048);  // 2048 bytes wait, the 2049th was dropped
  EXPECT_EQ(serialPort.ringTail, 0);

  uint8_t value = 0;
  ASSERT_TRUE(TryReadByte(value));
  EXPECT_EQ(value, burst[0]);
  pc::test::PeerSends(1, {0xAA});
  Deliver();
  EXPECT_EQ(serialPort.ringHead, 0);  // stored in slot 2048, wrapped

  std::vector<uint8_t> rest;
  while (TryReadByte(value)) {
    rest.push_back(value);
    if (rest.size() == 2047) {
      EXPECT_EQ(serialPort.ringTail, 2048);
    }
  }
  EXPECT_EQ(serialPort.ringTail, 0);  // took slot 2048, wrapped
  std::vector<uint8_t> expected(burst.begin() + 1, burst.begin() + 2048);
  expected.push_back(0xAA);
  EXPECT_EQ(rest, expected);
}

TEST_F(SerialPortTest, TryReadByteOnAnEmptyRingReturnsAtOnce) {
  OpenCom1();
  uint64_t start = pc::test::NowMs();
  uint8_t value = 0x5A;
  EXPECT_FALSE(TryReadByte(value));
  EXPECT_EQ(value, 0x5A);
  EXPECT_EQ(Elapsed(start), 0u);
}

TEST_F(SerialPortTest, ReceiveByteTimesOutAtTheRightChangeOfTheSeconds) {
  const struct {
    int16_t seconds;
    uint32_t startOffsetMs;  // into the current second
  } cases[] = {{0, 0}, {0, 300}, {0, 999}, {1, 0}, {1, 500}, {2, 250}, {5, 10}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.seconds << " s from " << c.startOffsetMs << " ms");
    pc::test::Reset();
    OpenCom1();
    pc::test::AdvanceMs(c.startOffsetMs);
    uint64_t start = pc::test::NowMs();
    EXPECT_EQ(ReceiveByte(c.seconds), kTimedOut);
    uint64_t elapsed = Elapsed(start);
    // The (s + 1)th change of the seconds: after s, by s + 1 seconds (the
    // virtual clock may tick once more within the pass that saw it).
    EXPECT_GE(elapsed, 1000u * c.seconds);
    EXPECT_LE(elapsed, 1000u * (c.seconds + 1) + kClockSlackMs);
    EXPECT_LE((start + elapsed) % 1000, kClockSlackMs);
    ClosePort();
  }
}

TEST_F(SerialPortTest, ReceiveByteReturnsAWaitingByteWithoutWaiting) {
  OpenCom1();
  pc::test::PeerSends(1, {0x42});
  Deliver();
  uint64_t start = pc::test::NowMs();
  EXPECT_EQ(ReceiveByte(5), 0x42);
  EXPECT_EQ(Elapsed(start), 0u);
}

TEST_F(SerialPortTest, ReceiveByteReturnsAByteArrivingInThePassInWhichTheTimeRunsOut) {
  // ReceiveByte(1) from 400 or 401 ms runs out at the change to second 2.
  // A byte due at that very millisecond is in the ring by the time the pass
  // that sees the change looks at it, and must be returned; the two start
  // times put the clock's ticks at both places within a pass.
  const struct {
    uint32_t startMs;
    uint32_t arrivesAtMs;
    uint16_t result;
  } cases[] = {
      {400, 1500, 0x99},
      {400, 2000, 0x99},
      {401, 2000, 0x99},
      {400, 2010, kTimedOut},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "from " << c.startMs << " due " << c.arrivesAtMs);
    pc::test::Reset();
    OpenCom1();
    pc::test::AdvanceMs(c.startMs);
    pc::test::PeerSends(1, {0x99}, c.arrivesAtMs - c.startMs);
    EXPECT_EQ(ReceiveByte(1), c.result);
    EXPECT_GE(pc::test::NowMs(), std::min<uint64_t>(c.arrivesAtMs, 2000));
    EXPECT_LE(pc::test::NowMs(), std::min<uint64_t>(c.arrivesAtMs, 2000) + kClockSlackMs);
    ClosePort();
  }
}

TEST_F(SerialPortTest, SendByteSendsAtOnceWhenTheLineIsReady) {
  OpenCom1();
  uint64_t start = pc::test::NowMs();
  SendByte(0x41);
  SendByte(0x00);
  EXPECT_EQ(Elapsed(start), 0u);
  EXPECT_EQ(pc::test::TakeSent(1), (std::vector<uint8_t>{0x41, 0x00}));
}

TEST_F(SerialPortTest, SendByteIfClearSendsOnAClearLineAndGivesUpOnABlockedOneWithoutEnding) {
  const struct {
    const char* name;
    bool clearToSend;
    bool transmitterStuck;
    bool sent;
    uint64_t waitedMs;  // CTS is not waited for; THRE as SendByte waits for it
  } cases[] = {
      {"clear line", true, false, true, 0},
      {"CTS absent", false, false, false, 0},
      {"transmitter never empty", true, true, false, 500},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OpenFreshCom1(c.clearToSend, c.transmitterStuck);
    uint64_t start = pc::test::NowMs();
    EXPECT_EQ(SendByteIfClear(0x1B), c.sent);
    EXPECT_GE(Elapsed(start), c.waitedMs);
    EXPECT_LE(Elapsed(start), 2 * c.waitedMs + 20);
    EXPECT_EQ(pc::test::TakeSent(1), c.sent ? std::vector<uint8_t>{0x1B} : std::vector<uint8_t>{});
    EXPECT_TRUE(serialPort.portOpen);
  }
}

TEST_F(SerialPortTest, SendByteOnABlockedLineEndsTheProgramWithItsMessage) {
  const struct {
    const char* name;
    bool clearToSend;
    bool transmitterStuck;
    uint64_t polls;  // each with a 1 ms pause, then the 3 s pause
  } cases[] = {
      {"CTS never present", false, false, 5000},
      {"transmitter never empty", true, true, 500},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OpenFreshCom1(c.clearToSend, c.transmitterStuck);
    uint64_t start = pc::test::NowMs();
    int exitCode = pc::test::ExitCodeOf([] { SendByte(0x41); });
    EXPECT_EQ(exitCode, pc::kExitCodes.lineLost);  // a failure, not a quit
    // Only the 1 ms pauses between the status reads and the message's
    // 3 s take time.
    EXPECT_EQ(Elapsed(start), c.polls + 3000);
    EXPECT_EQ(Trimmed(console::test::RowText(1)), "CTS is false, unable to output - aborting...");
    EXPECT_EQ(Trimmed(console::test::RowText(2)), "");
    EXPECT_EQ(console::test::TextColorAt(1, 1), 7);
    EXPECT_EQ(console::test::BackgroundAt(1, 1), 0);
    EXPECT_TRUE(pc::test::TakeSent(1).empty());
    ClosePort();
  }
}

TEST_F(SerialPortTest, ShortCarrierDropShowsCarrierLostThenBlanksItAndGoesOn) {
  OpenCom1();
  pc::test::PeerSends(1, {0x37});
  Deliver();
  pc::test::SetCarrier(1, false);
  pc::test::SetCarrier(1, true, 400);
  uint64_t start = pc::test::NowMs();
  uint8_t value = 0;
  EXPECT_TRUE(TryReadByte(value));
  EXPECT_EQ(value, 0x37);
  EXPECT_EQ(Elapsed(start), 1000u);
  EXPECT_EQ(statusesShown, (std::vector<uint16_t>{kStatusCarrierLost, kStatusEmpty}));
}

TEST_F(SerialPortTest, LastingCarrierLossEndsTheProgramWithCodeOne) {
  OpenCom1();
  pc::test::SetCarrier(1, false);
  uint64_t start = pc::test::NowMs();
  int exitCode = pc::test::ExitCodeOf([] { ReceiveByte(10); });
  EXPECT_EQ(exitCode, 1);
  EXPECT_EQ(Elapsed(start), 1000u);
  EXPECT_EQ(statusesShown, std::vector<uint16_t>{kStatusCarrierLost});
}

TEST_F(SerialPortTest, PurgeInputWaitsWhileTheLineKeepsDelivering) {
  OpenCom1();
  pc::test::PeerSends(1, {1, 2, 3});
  Deliver();
  for (uint32_t at = 30; at <= 300; at += 30) pc::test::PeerSends(1, {0x55}, at);
  uint64_t start = pc::test::NowMs();
  PurgeInput();
  EXPECT_GE(Elapsed(start), 300u + 35u);
  EXPECT_EQ(pc::test::PendingForProgram(1), 0u);
  uint8_t value;
  EXPECT_FALSE(TryReadByte(value));
}

TEST_F(SerialPortTest, PurgeInputOnAQuietLineReturnsAfterOnePause) {
  OpenCom1();
  uint64_t start = pc::test::NowMs();
  PurgeInput();
  EXPECT_EQ(Elapsed(start), 35u);
}

}  // namespace
}  // namespace serial
