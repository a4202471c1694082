#include "control/launch.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "control/test_fixture.h"
#include "pc/kestrel_service.h"
#include "pc/process.h"

namespace control::test {
namespace {

// What the screen showed each time a byte came in: the start-up messages
// stand there during the pause before the exit, which then clears them.
std::vector<std::string> screensSeen;

void SnapshotScreenThenReceive() {
  std::string screen;
  for (int row = 1; row <= 25; ++row) screen += console::test::RowText(row) + "\n";
  screensSeen.push_back(screen);
  serial::ReceiveInterrupt();
}

bool SomeScreenShowed(const std::string& text) {
  for (const std::string& screen : screensSeen) {
    if (screen.find(text) != std::string::npos) return true;
  }
  return false;
}

constexpr uint8_t kCom1Vector = 0x0C;

const Bytes kLaunchCommand = BytesOf("PLOVER HOST\r");
const Bytes kEnterKey = KeyMessage(0x0D);
const Bytes kAltDKeys = Joined({KeyMessage(0x00), KeyMessage(0x20)});
const Bytes kBlankPath = Repeated(KeyMessage(' '), 32);

class LaunchTest : public ControlTest {
 protected:
  // The host side: once the launch command has arrived, `reply` follows
  // after a short while, as the started HOST instance would send it.
  void HostAnswersLaunchWith(Bytes reply) {
    pc::test::OnPeerReceives(1, [this, reply](uint8_t b) {
      heard_.push_back(b);
      if (heard_ == kLaunchCommand) pc::test::PeerSends(1, reply, 200);
    });
  }
  // The REMOTE side: after `announcements` runs of five 00h, `reply`
  // follows in the given pieces (each piece delayMs after the one before).
  void RemoteAnswersAnnouncement(int announcements, std::vector<Bytes> pieces, uint32_t delayMs) {
    pc::test::OnPeerReceives(1, [=, this](uint8_t b) {
      zeros_ = (b == 0) ? zeros_ + 1 : 0;
      if (b == 0 && zeros_ % 5 == 0 && zeros_ / 5 == announcements) {
        uint32_t delay = 0;
        for (const Bytes& piece : pieces) pc::test::PeerSends(1, piece, delay += delayMs);
      }
    });
  }
  Bytes RingContents() {
    Bytes left;
    uint8_t b;
    while (serial::TryReadByte(b)) left.push_back(b);
    return left;
  }
  Bytes heard_;
  int zeros_ = 0;
};

struct RemoteCase {
  const char* name;
  const char* configuration;  // nullptr: no PLOVER.CNF
  Bytes hostReply;
  Bytes formFill;
};

TEST_F(LaunchTest, RemoteLaunchesWaitsForFiveZerosAndTypesItsForm) {
  const Bytes zeros(5, 0x00);
  const std::vector<RemoteCase> cases = {
      {"no configuration file: 32 blanks per path, no ALT D", nullptr, zeros,
       Joined({kEnterKey, kBlankPath, kEnterKey, kBlankPath, kEnterKey})},
      {"paths and REMOTE > HOST from the configuration", "C:\\DATA\r\nD:\\IN\r\n1\r\n", zeros,
       Joined({kEnterKey, KeyMessages("C:\\DATA"), kEnterKey, KeyMessages("D:\\IN"), kEnterKey,
               kAltDKeys})},
      {"paths and HOST > REMOTE", "C:\\DATA\r\nD:\\IN\r\n0\r\n", zeros,
       Joined({kEnterKey, KeyMessages("C:\\DATA"), kEnterKey, KeyMessages("D:\\IN"), kEnterKey})},
      {"the host's screen output before the announcement is passed over", nullptr,
       Joined({BytesOf("C>PLOVER HOST\r\n"), zeros}),
       Joined({kEnterKey, kBlankPath, kEnterKey, kBlankPath, kEnterKey})},
      {"a stray byte restarts the count", nullptr, Joined({Bytes(4, 0x00), {'A'}, zeros}),
       Joined({kEnterKey, kBlankPath, kEnterKey, kBlankPath, kEnterKey})},
  };
  for (const RemoteCase& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    heard_.clear();
    if (c.configuration != nullptr) WriteWholeFile("PLOVER.CNF", c.configuration);
    HostAnswersLaunchWith(c.hostReply);
    LaunchHost();
    EXPECT_EQ(pc::test::TakeSent(1), Joined({kLaunchCommand, c.formFill}));
    EXPECT_EQ(pc::test::PendingForProgram(1), 0u);
    EXPECT_TRUE(RingContents().empty());
  }
}

TEST_F(LaunchTest, RemoteRefusesToRunWhereKestrelIsInstalled) {
  int channel[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, channel), 0);
  const uint8_t installed = 0x80;
  ASSERT_EQ(write(channel[1], &installed, 1), 1);  // the answer to the probe
  setenv(pc::kKestrelFdVariable, std::to_string(channel[0]).c_str(), 1);
  screensSeen.clear();
  pc::SetInterruptVector(kCom1Vector, SnapshotScreenThenReceive);
  pc::test::PeerSends(1, {0x55}, 1500);
  uint64_t start = pc::test::NowMs();
  EXPECT_THROW(LaunchHost(), pc::test::ProcessEnded);
  uint64_t elapsed = pc::test::NowMs() - start;
  unsetenv(pc::kKestrelFdVariable);
  uint8_t request = 0;
  EXPECT_EQ(read(channel[1], &request, 1), 1);
  EXPECT_EQ(request, pc::kKestrelReturnPort);
  close(channel[0]);
  close(channel[1]);
  EXPECT_GE(elapsed, 3000u);
  EXPECT_LE(elapsed, 3500u);
  EXPECT_TRUE(pc::test::TakeSent(1).empty());
  EXPECT_TRUE(
      SomeScreenShowed("KESTREL found on REMOTE end, check docs on how to install, aborting..."));
}

TEST_F(LaunchTest, RemoteGivesUpAfterTenSecondsOfSilenceAndSaysOnStandardErrorWhatItSaw) {
  struct Case {
    const char* name;
    Bytes reply;
    const char* seen;  // what the line on standard error says came back
  };
  const Case cases[] = {
      {"nothing at all", {}, "nothing answered PLOVER HOST on COM1 ("},
      {"four zeros, a stray byte, four zeros", Joined({Bytes(4, 0x00), {'A'}, Bytes(4, 0x00)}),
       "answered PLOVER HOST, but not as a HOST end"},
      {"a console that could not start the HOST",
       BytesOf("C:\\>PLOVER HOST\r\nUnable to start PLOVER\r\nC:\\>"),
       "answered PLOVER HOST with \"Unable to start PLOVER\", not as a HOST end"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    heard_.clear();
    HostAnswersLaunchWith(c.reply);
    screensSeen.clear();
    pc::SetInterruptVector(kCom1Vector, SnapshotScreenThenReceive);
    // Arrives after the 10..11 s wait has run out, during the pause.
    pc::test::PeerSends(1, {0x55}, 12300);
    uint64_t start = pc::test::NowMs();
    testing::internal::CaptureStderr();
    EXPECT_EQ(pc::test::ExitCodeOf(LaunchHost), pc::kExitCodes.startFailed);
    std::string errors = testing::internal::GetCapturedStderr();
    uint64_t elapsed = pc::test::NowMs() - start;
    // The last byte comes at 200 ms; then 10..11 s of silence and the 3 s
    // pause after the message.
    EXPECT_GE(elapsed, 13000u);
    EXPECT_LE(elapsed, 14500u);
    EXPECT_EQ(pc::test::TakeSent(1), kLaunchCommand);
    EXPECT_TRUE(SomeScreenShowed("Unable to load HOST PLOVER"));
    // One whole line, naming what was seen and where to look.
    EXPECT_EQ(errors.rfind("plover: ", 0), 0u) << errors;
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
    EXPECT_EQ(errors.back(), '\n') << errors;
    EXPECT_NE(errors.find(c.seen), std::string::npos) << errors;
    EXPECT_NE(errors.find("kestrel"), std::string::npos) << errors;
    EXPECT_NE(errors.find("PLOVER_COM1"), std::string::npos) << errors;
  }
}

TEST_F(LaunchTest, HostAnswerIsTheCarriageReturnOfTheFirstKeyMessage) {
  const Bytes rest =
      Joined({KeyMessages("C:\\IN"), kEnterKey, KeyMessages("D:\\OUT"), kEnterKey, kAltDKeys});
  struct Case {
    const char* name;
    Bytes waitingBefore;  // in the ring before the first announcement
    int afterAnnouncement;
    std::vector<Bytes> pieces;
    size_t zerosSent;
  };
  const std::vector<Case> cases = {
      {"slow line: the 0Dh comes during the second wait",
       {},
       1,
       {{0xF2}, Joined({{0x0D}, rest})},
       10},
      {"fast line: the whole form fill at once", {}, 1, {Joined({kEnterKey, rest})}, 10},
      {"the REMOTE answers only the second announcement", {}, 2, {Joined({kEnterKey, rest})}, 15},
      {"a carriage return waiting before the first announcement is no answer",
       BytesOf("PLOVER HOST\r"),
       1,
       {Joined({kEnterKey, rest})},
       10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    zeros_ = 0;
    startup.firstParameter.Assign("HOST");
    RemoteAnswersAnnouncement(c.afterAnnouncement, c.pieces, 50);
    if (!c.waitingBefore.empty()) pc::test::PeerSends(1, c.waitingBefore);
    AnnounceHost();
    EXPECT_EQ(pc::test::TakeSent(1), Bytes(c.zerosSent, 0x00));
    // What follows the answer reaches the key loop and fills the form.
    OpenTransferWindow();
    while (pc::test::PendingForProgram(1) > 0 ||
           serial::serialPort.ringHead != serial::serialPort.ringTail) {
      KeyLoopStep();
    }
    EXPECT_EQ(FieldOfRow(kHostPathRow).view().substr(0, 6), "C:\\IN ");
    EXPECT_EQ(FieldOfRow(kRemotePathRow).view().substr(0, 7), "D:\\OUT ");
    EXPECT_EQ(form.currentRow, 1);
    EXPECT_EQ(form.cursorColumn, 14);
    EXPECT_TRUE(serial::linkState.remoteToHost);
    EXPECT_TRUE(pc::test::TakeSent(1).empty());
  }
}

TEST_F(LaunchTest, HostGivesUpAfterFourAttemptsWithoutACarriageReturn) {
  struct Case {
    const char* name;
    Bytes answer;  // sent after every announcement
    uint64_t minMs;
    uint64_t maxMs;
  };
  // Silence: four waits of 3..4 s; then 3 s after the message and the 3 s
  // of the HOST's exit. Chatter ends each wait at once.
  const std::vector<Case> cases = {
      {"silence", {}, 18000, 22500},
      {"bytes that are not 0Dh", KeyMessages("x"), 6000, 7500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    zeros_ = 0;
    startup.firstParameter.Assign("HOST");
    Bytes answer = c.answer;
    screensSeen.clear();
    pc::SetInterruptVector(kCom1Vector, SnapshotScreenThenReceive);
    pc::test::OnPeerReceives(1, [this, answer](uint8_t b) {
      zeros_ = (b == 0) ? zeros_ + 1 : 0;
      if (zeros_ == 5 && !answer.empty()) {
        zeros_ = 0;
        pc::test::PeerSends(1, answer, 10);
      }
    });
    // Arrives during the pause after the message when the other end chatters.
    if (!answer.empty()) pc::test::PeerSends(1, {0x55}, 1500);
    uint64_t start = pc::test::NowMs();
    EXPECT_EQ(pc::test::ExitCodeOf(AnnounceHost), pc::kExitCodes.startFailed);
    uint64_t elapsed = pc::test::NowMs() - start;
    EXPECT_GE(elapsed, c.minMs);
    EXPECT_LE(elapsed, c.maxMs);
    EXPECT_EQ(pc::test::TakeSent(1), Bytes(20, 0x00));
    if (!answer.empty()) {
      EXPECT_TRUE(SomeScreenShowed("Error - Remote end not talking, aborting.."));
    }
  }
}

}  // namespace
}  // namespace control::test
