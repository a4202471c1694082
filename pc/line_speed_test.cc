// Line speed in the wiring: DEVICE,SPEED sets the speed and 8N1 and puts
// the device's settings back afterwards.
#include <gtest/gtest.h>
#include <termios.h>

#include <string>

#include "pc/line.h"
#include "pc/process.h"
#include "pc/test_support.h"
#include "pc/testing.h"

namespace {

using pc::test::Pty;

// What the device holds now (the master reads the slave's settings).
termios Settings(const Pty& pty) {
  termios mode;
  EXPECT_EQ(tcgetattr(pty.master, &mode), 0);
  return mode;
}

// A pty set as a user's shell would leave it: 9600, two stop bits,
// canonical, echo (a pty keeps 8 bits and no parity whatever it is told).
termios CookedAt9600(const Pty& pty) {
  termios mode;
  EXPECT_EQ(tcgetattr(pty.master, &mode), 0);
  mode.c_lflag |= ICANON | ECHO;
  mode.c_cflag |= CSTOPB;
  cfsetispeed(&mode, B9600);
  cfsetospeed(&mode, B9600);
  EXPECT_EQ(tcsetattr(pty.master, TCSANOW, &mode), 0);
  return Settings(pty);
}

void ExpectSame(const termios& expected, const termios& actual) {
  EXPECT_EQ(cfgetospeed(&actual), cfgetospeed(&expected));
  EXPECT_EQ(actual.c_cflag, expected.c_cflag);
  EXPECT_EQ(actual.c_lflag, expected.c_lflag);
  EXPECT_EQ(actual.c_iflag, expected.c_iflag);
}

// A pty in a user's settings, and the line under test.
class LineSpeed : public ::testing::Test {
 protected:
  Pty pty;
  termios before = CookedAt9600(pty);
  pc::Line line;
  std::string reason;

  bool Open(const std::string& suffix) { return pc::OpenLine(line, pty.slave + suffix, reason); }
};

TEST_F(LineSpeed, ASpeedInTheWiringIsSetWithEightNoneOneAndRawAndPutBackWhenTheLineCloses) {
  ASSERT_TRUE(Open(",115200")) << reason;
  termios during = Settings(pty);
  EXPECT_EQ(cfgetospeed(&during), B115200);
  EXPECT_EQ(cfgetispeed(&during), B115200);
  EXPECT_EQ(during.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(during.c_cflag & (PARENB | CSTOPB), 0u);
  EXPECT_EQ(during.c_lflag & (ICANON | ECHO | ISIG), 0u);
  pc::CloseLine(line);
  ExpectSame(before, Settings(pty));
}

TEST_F(LineSpeed, ALineStillOpenWhenTheProcessEndsGetsItsSettingsBack) {
  pc::test::Reset();
  ASSERT_TRUE(Open(",57600")) << reason;
  termios during = Settings(pty);
  EXPECT_EQ(cfgetospeed(&during), B57600);
  EXPECT_THROW(pc::Halt(0), pc::test::ProcessEnded);
  ExpectSame(before, Settings(pty));
  pc::CloseLine(line);
  ExpectSame(before, Settings(pty));
}

TEST_F(LineSpeed, WithoutASpeedTheDeviceKeepsItsSpeedAndFormat) {
  ASSERT_TRUE(Open("")) << reason;
  termios during = Settings(pty);
  EXPECT_EQ(cfgetospeed(&during), B9600);
  EXPECT_EQ(during.c_cflag & CSTOPB, static_cast<tcflag_t>(CSTOPB));
  pc::CloseLine(line);
}

TEST_F(LineSpeed, AWrongSpeedFailsTheOpenWithOneReasonNamingItAndLeavesTheDeviceAlone) {
  const struct {
    std::string suffix;
    std::string reasonHolds;
  } cases[] = {
      {",12345", "unknown line speed \"12345\""},
      {",fast", "unknown line speed \"fast\""},
      {",", "unknown line speed \"\""},
      {",-9600", "unknown line speed \"-9600\""},
      {",local,local", "unknown line speed \"local\""},
      {",local,fast", "unknown line speed \"fast\""},
      {",9600,local,local", "unknown line speed \"local\""},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(Open(c.suffix)) << c.suffix;
    EXPECT_NE(reason.find(c.reasonHolds), std::string::npos) << reason;
    EXPECT_EQ(line.fd, -1);
    ExpectSame(before, Settings(pty));
  }
}

// A cable without handshake wires: ",local" before or after the speed, or
// alone; the kernel's RTS/CTS flow control goes off with it, and only
// with it (a full cable keeps what the device had).
TEST_F(LineSpeed, LocalInTheWiringMarksTheLineAndSwitchesHardwareFlowControlOff) {
  termios withFlowControl = Settings(pty);
  withFlowControl.c_cflag |= CRTSCTS;
  ASSERT_EQ(tcsetattr(pty.master, TCSANOW, &withFlowControl), 0);
  const struct {
    std::string suffix;
    bool local;
    speed_t speed;
  } cases[] = {
      {",local", true, B9600},
      {",115200,local", true, B115200},
      {",local,57600", true, B57600},
      {",115200", false, B115200},
      {"", false, B9600},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(Open(c.suffix)) << c.suffix << ": " << reason;
    termios during = Settings(pty);
    EXPECT_EQ(line.local, c.local) << c.suffix;
    EXPECT_EQ((during.c_cflag & CRTSCTS) != 0, !c.local) << c.suffix;
    EXPECT_EQ(cfgetospeed(&during), c.speed) << c.suffix;
    EXPECT_EQ(pc::InheritedWiring(line),
              "fd:" + std::to_string(line.fd) + (c.local ? ",local" : ""));
    pc::CloseLine(line);
    ASSERT_EQ(tcsetattr(pty.master, TCSANOW, &withFlowControl), 0);
  }
}

// kestrel lends its line as fd:N; the HOST end it starts must see the same
// cable, or it would take the missing carrier for a hang-up.
TEST_F(LineSpeed, ALentLocalLineStaysLocalInTheProgramThatInheritsIt) {
  ASSERT_TRUE(Open(",local")) << reason;
  std::string lent = pc::InheritedWiring(line);
  pc::Line inherited;
  ASSERT_TRUE(pc::OpenLine(inherited, lent, reason)) << lent << ": " << reason;
  EXPECT_TRUE(inherited.local);
  EXPECT_EQ(Settings(pty).c_cflag & CRTSCTS, 0u);
  inherited = pc::Line();  // the same descriptor: closed once, below
  pc::CloseLine(line);
}

TEST(LineSpeedOnNetwork, ANetworkWiringTakesNoSpeedAndNoLocal) {
  const struct {
    const char* wiring;
    const char* reasonHolds;
  } cases[] = {
      {"tcp:127.0.0.1:1,9600", "takes no speed"},
      {"listen:127.0.0.1:0,9600", "takes no speed"},
      {"tcp:127.0.0.1:1,local", "no handshake wires"},
      {"listen:127.0.0.1:0,local", "no handshake wires"},
  };
  for (const auto& c : cases) {
    pc::Line line;
    std::string reason;
    EXPECT_FALSE(pc::OpenLine(line, c.wiring, reason)) << c.wiring;
    EXPECT_NE(reason.find(c.reasonHolds), std::string::npos) << reason;
  }
}

}  // namespace
