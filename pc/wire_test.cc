// The transmit FIFO in front of a real line: a pty behind COM1, bytes
// written to THR the way a DOS driver writes them, and the pty's other side
// read directly to see when they leave.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "pc/clock.h"
#include "pc/ports.h"
#include "pc/test_support.h"
#include "pc/testing.h"

namespace {

constexpr uint16_t kBase = 0x3F8;
enum : uint16_t { kData = 0, kIer = 1, kIir = 2, kMcr = 4, kLsr = 5, kMsr = 6 };
constexpr size_t kFifoBytes = 4096;

uint8_t In(uint16_t offset) {
  return pc::ReadPort(kBase + offset);
}
void Out(uint16_t offset, uint8_t value) {
  pc::WritePort(kBase + offset, value);
}

// One byte as the serial driver sends it: DTR, RTS and OUT2 up, CTS and
// THRE polled, THR written with interrupts off.
void SendLikeTheDriver(uint8_t value) {
  Out(kMcr, 0x0B);
  while (!(In(kMsr) & 0x10)) pc::PauseMs(1);
  while (!(In(kLsr) & 0x20)) pc::PauseMs(1);
  pc::DisableInterrupts();
  Out(kData, value);
  pc::EnableInterrupts();
}

std::vector<uint8_t> Pattern(size_t count) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < count; ++i) bytes.push_back(static_cast<uint8_t>(i * 13 + i / 256));
  return bytes;
}

class TransmitFifo : public ::testing::Test {
 protected:
  void SetUp() override {
    pc::test::Reset();
    pc::test::UseRealClock();
    std::string reason;
    ASSERT_TRUE(pc::test::WireLine(1, pty.slave, reason)) << reason;
  }
  void TearDown() override { pc::test::Reset(); }

  // Whether the other side has anything to read now.
  bool SomethingLeft() const {
    pollfd wait = {pty.master, POLLIN, 0};
    return poll(&wait, 1, 0) > 0;
  }

  pc::test::Pty pty;
};

enum class Wait { kPause, kHalt };

TEST_F(TransmitFifo, BytesGatherUntilTheProgramWaitsAndThenArriveAllInOrder) {
  struct Case {
    size_t count;
    Wait wait;
  };
  for (Case c : {Case{1, Wait::kPause}, Case{16, Wait::kPause}, Case{1029, Wait::kHalt},
                 Case{kFifoBytes - 1, Wait::kPause}}) {
    SCOPED_TRACE(testing::Message()
                 << c.count << " bytes, " << (c.wait == Wait::kHalt ? "halt" : "pause"));
    std::vector<uint8_t> sent = Pattern(c.count);
    for (uint8_t byte : sent) SendLikeTheDriver(byte);
    EXPECT_FALSE(SomethingLeft()) << "a byte left before the program waited";
    if (c.wait == Wait::kHalt)
      pc::WaitForInterrupt();
    else
      pc::PauseMs(1);
    EXPECT_EQ(pty.Read(sent.size()), sent);
  }
}

TEST_F(TransmitFifo, AFullFifoGoesOutWithoutWaitingForTheProgramToWait) {
  std::vector<uint8_t> sent = Pattern(kFifoBytes + 100);
  for (uint8_t byte : sent) SendLikeTheDriver(byte);
  std::vector<uint8_t> first = pty.Read(kFifoBytes);
  EXPECT_EQ(first, std::vector<uint8_t>(sent.begin(), sent.begin() + kFifoBytes));
  EXPECT_FALSE(SomethingLeft());
  pc::PauseMs(1);
  EXPECT_EQ(pty.Read(100), std::vector<uint8_t>(sent.begin() + kFifoBytes, sent.end()));
}

TEST_F(TransmitFifo, AProgramPollingTheLineForAnAnswerHasSentWhatItWrote) {
  // No receive interrupt (IER 0, as after reset): the program polls LSR,
  // before each byte for THRE and then in a loop for its answer.
  std::vector<uint8_t> sent = Pattern(300);
  for (uint8_t byte : sent) SendLikeTheDriver(byte);
  EXPECT_EQ(In(kLsr) & 0x01, 0);
  EXPECT_FALSE(SomethingLeft()) << "one look at LSR after a byte is the next byte's THRE poll";
  EXPECT_EQ(In(kLsr) & 0x01, 0);  // looking again: no answer yet, but the question went out
  EXPECT_EQ(pty.Read(sent.size()), sent);
}

TEST_F(TransmitFifo, AByteWrittenWhileTheTransmitterIsFullReplacesTheOneWaitingAsInAn8250) {
  // Nobody reads the other side: the kernel's buffer fills, then the FIFO,
  // and THRE clears. A program that writes THR anyway overwrites THR.
  std::vector<uint8_t> sent;
  while (In(kLsr) & 0x20) {
    sent.push_back(static_cast<uint8_t>(sent.size() * 13 + sent.size() / 256));
    Out(kData, sent.back());
    ASSERT_LT(sent.size(), 1u << 22) << "the transmitter never filled";
  }
  Out(kData, 0xA5);
  Out(kData, 0x5A);
  sent.back() = 0x5A;
  std::vector<uint8_t> got;
  uint64_t deadline = pc::NowMs() + 5000;
  while (got.size() < sent.size() && pc::NowMs() < deadline) {
    uint8_t buffer[4096];
    ssize_t n = read(pty.master, buffer, sizeof buffer);
    if (n > 0) got.insert(got.end(), buffer, buffer + n);
    pc::PauseMs(1);
  }
  EXPECT_EQ(got, sent);
  EXPECT_FALSE(SomethingLeft());
}

// What the program reads of the transmitter after each step: LSR's THRE
// and TEMT, and IIR (which clears a THRE interrupt it reports).
std::vector<uint8_t> TransmitterAsTheProgramSeesIt() {
  std::vector<uint8_t> seen;
  Out(kIer, 0x02);  // THRE interrupt on: raised at once, THR being empty
  seen.push_back(In(kIir));
  seen.push_back(In(kIir));
  for (uint8_t byte : {0x41, 0x00, 0xFF}) {
    Out(kData, byte);
    seen.push_back(In(kLsr) & 0x60);
    seen.push_back(In(kIir));
    seen.push_back(In(kIir));
  }
  Out(kIer, 0x00);
  seen.push_back(In(kIir));
  Out(kData, 0x55);  // written with the THRE interrupt off
  Out(kIer, 0x02);   // on again: one THRE interrupt, THR being empty
  seen.push_back(In(kIir));
  seen.push_back(In(kIir));
  seen.push_back(In(kLsr) & 0x60);
  seen.push_back(In(kIir));
  Out(kIer, 0x00);
  return seen;
}

TEST_F(TransmitFifo, TheProgramSeesTheTransmitterOfAn8250AsOnAnInMemoryLine) {
  std::vector<uint8_t> real = TransmitterAsTheProgramSeesIt();
  pc::test::Reset();
  pc::test::WireMemoryLine(1);
  std::vector<uint8_t> memory = TransmitterAsTheProgramSeesIt();
  // THRE interrupt pending then read; per byte: THRE and TEMT set, a fresh
  // THRE interrupt, then none; with IER off, none; a byte written with it
  // off, then IER on: one THRE interrupt, and no second after it.
  std::vector<uint8_t> of8250 = {0x02, 0x01, 0x60, 0x02, 0x01, 0x60, 0x02, 0x01,
                                 0x60, 0x02, 0x01, 0x01, 0x02, 0x01, 0x60, 0x01};
  EXPECT_EQ(real, of8250);
  EXPECT_EQ(memory, of8250);
}

}  // namespace
