/*
 * Drives the 8250 model through port reads and writes at COM1's base, as a program's IN and OUT
 * would, with an in-memory line behind it. Its scripted peer sends bytes at set times, changes
 * carrier and CTS, and records each byte sent. Each test starts from a reset machine with only
 * COM1 wired, and moves time with AdvanceMs rather than waiting.
 */
#include <gtest/gtest.h>

#include <vector>

#include "pc/ports.h"
#include "pc/testing.h"

namespace {

constexpr uint16_t kCom1 = 0x3F8;
constexpr uint16_t kCom2 = 0x2F8;
enum : uint16_t { kData = 0, kIer = 1, kIir = 2, kLcr = 3, kMcr = 4, kLsr = 5, kMsr = 6, kScr = 7 };

class Uart : public ::testing::Test {
 protected:
  void SetUp() override {
    pc::test::Reset();
    pc::test::WireMemoryLine(1);
  }
  static uint8_t In(uint16_t offset) { return pc::ReadPort(kCom1 + offset); }
  static void Out(uint16_t offset, uint8_t value) { pc::WritePort(kCom1 + offset, value); }
};

TEST_F(Uart, InterruptIdentificationTellsAnswersAndAbsence) {
  struct Case {
    const char* name;
    bool fifos;
    bool byteWaiting;
    uint8_t ier;
    uint16_t port;
    uint8_t expected;
  };
  // With FIFOs on, IIR's high bits 0xC0 join "none pending" 0x01 to give 0xC1. A waiting byte with
  // the receive interrupt off still reads 0x01. Unwired COM2 reads 0xFF.
  const Case cases[] = {
      {"nothing pending", false, false, 0x00, kCom1, 0x01},
      {"FIFOs switched on", true, false, 0x00, kCom1, 0xC1},
      {"byte waiting, receive interrupt off", false, true, 0x00, kCom1, 0x01},
      {"byte waiting, receive interrupt on", false, true, 0x01, kCom1, 0x04},
      {"no UART behind COM2", false, false, 0x00, kCom2, 0xFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row needs a fresh machine, or IER, FIFO state and queued bytes would carry over.
    SetUp();
    pc::test::SetFifosOn(1, c.fifos);
    if (c.byteWaiting) pc::test::PeerSends(1, {0x41});
    Out(kIer, c.ier);
    EXPECT_EQ(pc::ReadPort(c.port + kIir), c.expected);
  }
}

TEST_F(Uart, DivisorLatchBitSelectsTheDivisorAtOffsetsZeroAndOne) {
  Out(kIer, 0x05);
  // 0x83 sets DLAB (0x80) and keeps 8 data bits (0x03), so offsets 0 and 1 reach the divisor's low
  // and high bytes.
  Out(kLcr, 0x83);
  Out(kData, 0x30);  // divisor low, not a byte to send
  Out(kIer, 0x00);   // divisor high, not IER
  EXPECT_EQ(In(kData), 0x30);
  EXPECT_EQ(In(kIer), 0x00);
  EXPECT_TRUE(pc::test::TakeSent(1).empty());

  // Clearing only bit 7 leaves the format bits, so LCR reads back 0x03.
  Out(kLcr, In(kLcr) & 0x7F);
  EXPECT_EQ(In(kLcr), 0x03);
  EXPECT_EQ(In(kIer), 0x05);  // IER kept what was written before DLAB
  Out(kData, 0x5A);
  EXPECT_EQ(pc::test::TakeSent(1), std::vector<uint8_t>{0x5A});

  Out(kLcr, 0x80);
  EXPECT_EQ(In(kData), 0x30);  // the divisor was stored and kept
}

TEST_F(Uart, LineStatusShowsDataReadyAndTransmitterState) {
  // 0x60 is THRE 0x20 plus TEMT 0x40, and 0x61 adds data ready. With IER 0 and RBR empty, this LSR
  // read polls the line and takes the peer's byte.
  EXPECT_EQ(In(kLsr), 0x60);
  pc::test::PeerSends(1, {0x11});
  EXPECT_EQ(In(kLsr), 0x61);
  EXPECT_EQ(In(kData), 0x11);
  EXPECT_EQ(In(kLsr), 0x60);
  pc::test::SetTransmitterStuck(1, true);
  EXPECT_EQ(In(kLsr) & 0x60, 0x00);
}

TEST_F(Uart, ReceiverTakesTheNextByteOnlyOnceTheLastWasRead) {
  std::vector<uint8_t> sent;
  for (int i = 0; i < 300; ++i) sent.push_back(static_cast<uint8_t>(i));
  pc::test::PeerSends(1, sent);
  // RBR holds one byte and the rest wait on the wire, so all 300 come out in order after the
  // delay.
  pc::test::AdvanceMs(50);  // time passes, nothing is read
  std::vector<uint8_t> got;
  while (In(kLsr) & 0x01) got.push_back(In(kData));
  EXPECT_EQ(got, sent);
}

TEST_F(Uart, ModemStatusShowsInputsAndClearsChangeBitsOnRead) {
  struct Case {
    const char* name;
    bool carrier;
    bool clearToSend;
    uint8_t first;
    uint8_t second;
  };
  // The in-memory line reports DSR equal to carrier, so losing carrier gives 0x1A: CTS 0x10 |
  // delta DCD 0x08 | delta DSR 0x02. The next read drops the change bits, leaving 0x10.
  const Case cases[] = {
      {"all present, no change", true, true, 0xB0, 0xB0},
      {"carrier lost (DSR with it)", false, true, 0x1A, 0x10},
      {"clear to send dropped", true, false, 0xA1, 0xA0},
      {"all gone", false, false, 0x0B, 0x00},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    pc::test::SetCarrier(1, c.carrier);
    pc::test::SetClearToSend(1, c.clearToSend);
    EXPECT_EQ(In(kMsr), c.first);
    EXPECT_EQ(In(kMsr), c.second);
  }
}

TEST_F(Uart, CarrierChangeScheduledByThePeerComesAtItsTime) {
  // The change is scheduled 500 ms ahead: at 499 ms DCD 0x80 still shows.
  pc::test::SetCarrier(1, false, 500);
  pc::test::AdvanceMs(499);
  EXPECT_EQ(In(kMsr) & 0x80, 0x80);
  pc::test::AdvanceMs(1);
  EXPECT_EQ(In(kMsr), 0x1A);
}

TEST_F(Uart, ModemControlKeepsItsFiveBits) {
  Out(kMcr, 0xFF);
  EXPECT_EQ(In(kMcr), 0x1F);
  // (0x1F & 0xE0) | 0x0B is 0x0B, because bits above the five writable ones are never stored.
  Out(kMcr, (In(kMcr) & 0xE0) | 0x0B);
  EXPECT_EQ(In(kMcr), 0x0B);
  Out(kScr, 0xA5);
  EXPECT_EQ(In(kScr), 0xA5);
}

TEST_F(Uart, PeerSeesEachByteAtTheMomentItIsSentAndMayAnswer) {
  std::vector<uint8_t> seen;
  pc::test::OnPeerReceives(1, [&](uint8_t value) {
    seen.push_back(value);
    // The callback runs inside the THR write and queues its answer 10 ms ahead, so the byte is
    // pending but LSR shows no data until time moves.
    if (value == 0x05) pc::test::PeerSends(1, {0x06}, 10);
  });
  Out(kData, 0x05);
  EXPECT_EQ(seen, std::vector<uint8_t>{0x05});
  EXPECT_EQ(pc::test::PendingForProgram(1), 1u);
  EXPECT_EQ(In(kLsr) & 0x01, 0);
  pc::test::AdvanceMs(10);
  EXPECT_EQ(In(kLsr) & 0x01, 1);
  EXPECT_EQ(In(kData), 0x06);
  EXPECT_EQ(pc::test::PendingForProgram(1), 0u);
  Out(kData, 0x07);
  EXPECT_EQ(pc::test::AllSent(1), (std::vector<uint8_t>{0x05, 0x07}));
}

// The queue is ordered by time: 3 at 5 ms comes before 1 and 2 at 20 ms, and equal times keep the
// order they were queued in.
TEST_F(Uart, BytesQueuedLaterForAnEarlierTimeArriveFirst) {
  pc::test::PeerSends(1, {1, 2}, 20);
  pc::test::PeerSends(1, {3}, 5);
  pc::test::PeerSends(1, {4}, 20);
  pc::test::AdvanceMs(20);
  std::vector<uint8_t> got;
  while (In(kLsr) & 0x01) got.push_back(In(kData));
  EXPECT_EQ(got, (std::vector<uint8_t>{3, 1, 2, 4}));
}

TEST_F(Uart, BiosWordsNameOnlyWiredPorts) {
  EXPECT_EQ(pc::ReadBiosWord(0), 0x3F8);
  EXPECT_EQ(pc::ReadBiosWord(2), 0);
  pc::test::WireMemoryLine(2);
  EXPECT_EQ(pc::ReadBiosWord(2), 0x2F8);
  pc::test::UnwirePort(1);
  EXPECT_EQ(pc::ReadBiosWord(0), 0);
  EXPECT_EQ(In(kLsr), 0xFF);  // an empty slot
}

}  // namespace
