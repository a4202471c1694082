// The whole receive path on a real line: a pty behind COM1, a handler in the
// vector table, the 8259 and the UART set up through port writes, and a
// foreground that only pauses.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>

#include <string>
#include <vector>

#include "pc/clock.h"
#include "pc/line.h"
#include "pc/ports.h"
#include "pc/test_support.h"
#include "pc/testing.h"

namespace {

constexpr uint16_t kBase = 0x3F8;
constexpr uint8_t kVector = 0x0C;
constexpr uint8_t kIrqMask = 0x10;
constexpr uint64_t kPatienceMs = 5000;

std::vector<uint8_t> received;

void ReceiveInterrupt() {
  pc::EnableInterrupts();
  received.push_back(pc::ReadPort(kBase));
  pc::DisableInterrupts();
  pc::WritePort(0x20, 0x20);
}

class ReceivePath : public ::testing::Test {
 protected:
  void SetUp() override {
    pc::test::Reset();
    pc::test::UseRealClock();
    received.clear();
    std::string reason;
    ASSERT_TRUE(pc::test::WireLine(1, pty.slave, reason)) << reason;
    ASSERT_EQ(pc::ReadBiosWord(0), kBase);
  }
  void TearDown() override { pc::test::Reset(); }

  static void OpenPort() { pc::test::OpenForReception(kBase, kVector, ReceiveInterrupt, kIrqMask); }
  // Pauses until count bytes were received (or patience runs out).
  static void PauseUntilReceived(size_t count) {
    uint64_t deadline = pc::NowMs() + kPatienceMs;
    while (received.size() < count && pc::NowMs() < deadline) pc::PauseMs(10);
  }
  static std::vector<uint8_t> Pattern(size_t count) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < count; ++i) bytes.push_back(static_cast<uint8_t>(i * 7 + i / 256));
    return bytes;
  }

  pc::test::Pty pty;
};

TEST_F(ReceivePath, HandlerFillsABufferFromAPtyWhileTheForegroundOnlyPauses) {
  OpenPort();
  std::vector<uint8_t> sent = Pattern(50000);  // more than a pty holds at once
  size_t written = 0;
  uint64_t deadline = pc::NowMs() + kPatienceMs;
  while (written < sent.size() && pc::NowMs() < deadline) {
    ssize_t n = write(pty.master, sent.data() + written, sent.size() - written);
    if (n > 0) written += static_cast<size_t>(n);
    pc::PauseMs(1);
  }
  PauseUntilReceived(sent.size());
  EXPECT_EQ(received, sent);
  EXPECT_EQ(pc::test::InterruptsDelivered(), 50000);
}

TEST_F(ReceivePath, WithInterruptsDisabledNothingArrivesUntilTheyAreEnabledAgain) {
  OpenPort();
  pc::DisableInterrupts();
  std::vector<uint8_t> sent = Pattern(100);
  pty.Write(sent);
  pc::PauseMs(200);
  EXPECT_TRUE(received.empty());
  pc::EnableInterrupts();
  EXPECT_FALSE(received.empty());  // at once, before EnableInterrupts returned
  PauseUntilReceived(100);
  EXPECT_EQ(received, sent);
}

TEST_F(ReceivePath, BytesWrittenToThrReachTheOtherSideAndCarrierGoesWithIt) {
  OpenPort();
  for (uint8_t byte : {0x00, 0x11, 0x13, 0x0D, 0xFF}) {
    while (!(pc::ReadPort(kBase + 5) & 0x20)) pc::PauseMs(1);
    pc::WritePort(kBase, byte);
  }
  pc::PauseMs(1);  // the line's send buffer goes out when the program waits
  EXPECT_EQ(pty.Read(5), (std::vector<uint8_t>{0x00, 0x11, 0x13, 0x0D, 0xFF}));
  EXPECT_EQ(pc::ReadPort(kBase + 6) & 0x90, 0x90);
  pty.Close();
  uint64_t deadline = pc::NowMs() + kPatienceMs;
  while ((pc::ReadPort(kBase + 6) & 0x80) && pc::NowMs() < deadline) pc::PauseMs(1);
  EXPECT_EQ(pc::ReadPort(kBase + 6) & 0x80, 0);
}

TEST_F(ReceivePath, TransmitterIsBusyWhileTheLineTakesNoMoreAndLosesNothing) {
  // Nobody reads the other side: the kernel's buffer fills, THRE stays
  // clear, and the driver's own time-out decides; every byte written to THR
  // is delivered once the other side reads.
  size_t written = 0;
  for (;;) {
    int polls = 50;
    while (polls > 0 && !(pc::ReadPort(kBase + 5) & 0x20)) {
      pc::PauseMs(1);
      --polls;
    }
    if (polls == 0) break;
    pc::WritePort(kBase, static_cast<uint8_t>(written % 251));
    ++written;
    ASSERT_LT(written, 1'000'000u) << "the transmitter never got busy";
  }
  EXPECT_EQ(pc::ReadPort(kBase + 5) & 0x60, 0);
  // The other side reads; the program pauses meanwhile, so the machine
  // writes out what its send buffer still holds.
  std::vector<uint8_t> got;
  uint64_t deadline = pc::NowMs() + kPatienceMs;
  while (got.size() < written && pc::NowMs() < deadline) {
    uint8_t buffer[4096];
    ssize_t n = read(pty.master, buffer, sizeof buffer);
    if (n > 0) got.insert(got.end(), buffer, buffer + n);
    pc::PauseMs(1);
  }
  EXPECT_EQ(pc::ReadPort(kBase + 5) & 0x60, 0x60);
  ASSERT_EQ(got.size(), written);
  for (size_t i = 0; i < written; ++i) ASSERT_EQ(got[i], i % 251) << i;
}

// Times this thread went to sleep (voluntary context switches).
long SleepsSoFar() {
  rusage usage;
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_nvcsw;
}

// Waits, if need be, until the next change of the seconds is more than
// marginMs away: the machine also wakes for that change.
void KeepClearOfTheNextSecond(long marginMs) {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  long msLeft = (1'000'000'000 - now.tv_nsec) / 1'000'000;
  if (msLeft <= marginMs) pc::PauseMs(static_cast<uint32_t>(msLeft + 1));
}

// The sender's turn after an acknowledgement, and the receiver's after a
// block: what came is taken, then the program pauses with nothing more on
// the line. The pause is one sleep: no hold waits after the last bytes for
// more that do not come, to find the line quiet with a read.
TEST_F(ReceivePath, APauseAfterALoneAnswerOrAWholeBurstSleepsOnce) {
  struct Case {
    const char* what;
    size_t bytes;
  };
  OpenPort();
  for (Case c : {Case{"a lone answer", 1}, Case{"a whole block", 1028}}) {
    received.clear();
    pc::PauseMs(50);  // the line quiet for a while
    KeepClearOfTheNextSecond(200);
    pty.Write(Pattern(c.bytes));
    uint64_t deadline = pc::NowMs() + kPatienceMs;
    while (received.size() < c.bytes && pc::NowMs() < deadline) pc::WaitForInterrupt();
    ASSERT_EQ(received.size(), c.bytes) << c.what;
    long before = SleepsSoFar();
    pc::PauseMs(35);
    EXPECT_EQ(SleepsSoFar() - before, 1) << c.what;
  }
}

TEST_F(ReceivePath, AClosedPortLeavesWhatArrivesOnTheLineForTheNextReader) {
  // As the HOST end does before handing the line back: reception on, then
  // the receive interrupt off, then a pause while the caller already types.
  OpenPort();
  pc::WritePort(kBase + 1, 0x00);
  pty.Write({'P', 'L', 'O', 'V', 'E', 'R', '\r'});
  pc::PauseMs(300);
  EXPECT_TRUE(received.empty());
  int nextReader = open(pty.slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(nextReader, 0);
  std::string got;
  char buffer[64];
  ssize_t n;
  while ((n = read(nextReader, buffer, sizeof buffer)) > 0) got.append(buffer, n);
  close(nextReader);
  EXPECT_EQ(got, "PLOVER\r");
}

TEST(ListeningPort, CarrierComesWithTheCallerAndGoesWithTheHangUp) {
  pc::test::Reset();
  pc::test::UseRealClock();
  // A free loopback port: bound once by the test and let go.
  int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&address), size), 0);
  getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size);
  int port = ntohs(address.sin_port);
  close(probe);
  std::string reason;
  ASSERT_TRUE(pc::test::WireLine(1, "listen:" + std::to_string(port), reason)) << reason;
  EXPECT_EQ(pc::ReadPort(kBase + 6) & 0x90, 0);
  ASSERT_GT(port, 0);
  pc::Line caller;
  ASSERT_TRUE(pc::OpenLine(caller, "tcp:127.0.0.1:" + std::to_string(port), reason)) << reason;
  uint64_t deadline = pc::NowMs() + kPatienceMs;
  while (!(pc::ReadPort(kBase + 6) & 0x80) && pc::NowMs() < deadline) pc::PauseMs(1);
  EXPECT_EQ(pc::ReadPort(kBase + 6) & 0xB0, 0xB0);
  const uint8_t hello[] = {'h', 'i'};
  pc::LineWrite(caller, hello, 2);
  deadline = pc::NowMs() + kPatienceMs;
  while (!(pc::ReadPort(kBase + 5) & 0x01) && pc::NowMs() < deadline) pc::PauseMs(1);
  EXPECT_EQ(pc::ReadPort(kBase), 'h');
  pc::CloseLine(caller);
  deadline = pc::NowMs() + kPatienceMs;
  while ((pc::ReadPort(kBase + 6) & 0x80) && pc::NowMs() < deadline) {
    if (pc::ReadPort(kBase + 5) & 0x01) pc::ReadPort(kBase);  // the 'i' comes before the hang-up
    pc::PauseMs(1);
  }
  EXPECT_EQ(pc::ReadPort(kBase + 6) & 0x80, 0);
  pc::test::Reset();
}

TEST(Wiring, PortThatCannotBeOpenedIsAbsentAndSaysWhyOnStandardError) {
  pc::test::Reset();
  setenv("PLOVER_COM2", "/dev/plover-no-such-device", 1);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(pc::test::WireFromEnvironment(2));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "plover: COM2: /dev/plover-no-such-device: no such device\n");
  EXPECT_EQ(pc::ReadBiosWord(2), 0);
  unsetenv("PLOVER_COM2");

  pc::test::Pty pty;
  setenv("PLOVER_COM1", pty.slave.c_str(), 1);
  EXPECT_TRUE(pc::test::WireFromEnvironment(1));
  EXPECT_EQ(pc::ReadBiosWord(0), kBase);
  unsetenv("PLOVER_COM1");
  pc::test::Reset();
}

}  // namespace
