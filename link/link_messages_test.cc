/*
 * Tests SendPair and the line decoder on a simulated PC whose port 1 is wired to a memory line.
 * Each setup opens port 1 and replaces the link's reactions with recorders that append text to
 * reactions. Decode hands bytes to DecodeLineByte one at a time. Bytes the decoder reads for
 * itself, such as a status relay's, come from what the peer sent on the line.
 */
#include "link/link_messages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/console.h"
#include "control/program.h"
#include "link/protocol.h"
#include "link/serial_port.h"
#include "pc/testing.h"

namespace serial {
namespace {

using Bytes = std::vector<uint8_t>;

// What the reactions did, in order.
std::vector<std::string> reactions;

void RecordDirection() {
  // Reads the direction after the decoder has set it, so the text shows the resulting state, not
  // which pair arrived.
  reactions.push_back(linkState.remoteToHost ? "REMOTE > HOST" : "HOST > REMOTE");
}
void RecordStatus(uint16_t code) {
  reactions.push_back("status " + std::to_string(code));
}
void RecordIoError(uint16_t result) {
  reactions.push_back("I/O error " + std::to_string(result));
}
void RecordExit() {
  // Counts the bytes already on the wire when the exit handler runs, which shows whether the
  // decoder answered before ending; unlike the default, it returns.
  reactions.push_back("exit after " + std::to_string(pc::test::AllSent(1).size()) + " sent");
}

class LinkMessagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pc::test::Reset();
    control::ResetProgram();
    console::test::UseHeadless();
    pc::test::WireMemoryLine(1);
    ResetReceiveStats();
    ASSERT_TRUE(OpenPort(1));
    reactions.clear();
    linkReactions.showDirection = RecordDirection;
    linkReactions.showStatus = RecordStatus;
    linkReactions.showIoError = RecordIoError;
    linkReactions.exitHandler = RecordExit;
  }
  void TearDown() override { ClosePort(); }

  // Feeds the bytes to the decoder; the keys it yields.
  static Bytes Decode(const Bytes& bytes) {
    Bytes keys;
    for (uint8_t b : bytes) {
      uint8_t key = 0;
      // key is used only when DecodeLineByte returns true; a byte that completes nothing or
      // completes a control pair adds nothing.
      if (DecodeLineByte(b, key)) keys.push_back(key);
    }
    return keys;
  }
};

// A value goes out as its complement, then itself: 41h becomes BEh (FFh minus 41h), 41h. Ctrl-K
// and Ctrl-X both become the cancel pair 0Bh 0Bh, while 1Bh is sent as an ordinary key.
TEST_F(LinkMessagesTest, SendPairSendsComplementThenValueAndCancelForCtrlKAndCtrlX) {
  const struct {
    uint8_t value;
    Bytes wire;
  } cases[] = {
      {0x41, {0xBE, 0x41}}, {0x00, {0xFF, 0x00}}, {0x0D, {0xF2, 0x0D}}, {0xFF, {0x00, 0xFF}},
      {0x0B, {0x0B, 0x0B}}, {0x18, {0x0B, 0x0B}}, {0x1B, {0xE4, 0x1B}},
  };
  for (const auto& c : cases) {
    SendPair(c.value);
    // TakeSent empties what it returns, so each case sees only its own bytes.
    EXPECT_EQ(pc::test::TakeSent(1), c.wire) << "value " << int(c.value);
  }
}

struct DecoderCase {
  const char* name;
  uint8_t remembered;  // previousLineByte before the first byte
  Bytes received;      // fed to the decoder
  Bytes relayed;       // on the line for the status relay to read
  Bytes keys;          // yielded
  // 1 after a key message, 3 after a control pair, otherwise the last byte that completed nothing.
  uint8_t rememberedAfter;
  Bytes answered;  // sent back
  std::vector<std::string> reactions;
  // In the table, true only for the cancel pair.
  bool localAbort;
};

// Relayed bytes above 29 are a file-system result plus 30: 21h is 33, shown as I/O error 3; C0h is
// 192, shown as 162; 25h gives 7, which shows nothing. With 00h remembered, the first FFh
// completes the key message 00h FFh, and the second FFh is left remembered.
TEST_F(LinkMessagesTest, DecoderTableOfCases) {
  const DecoderCase cases[] = {
      {"key message", 0x00, {0xF2, 0x0D}, {}, {0x0D}, 1, {}, {}, false},
      {"two keys in a row", 0x03, {0xBE, 0x41, 0xFF, 0x00}, {}, {0x41, 0x00}, 1, {}, {}, false},
      {"key not accepted by the form is still a key message",
       0x03,
       {0xD4, 0x2B},
       {},
       {0x2B},
       1,
       {},
       {},
       false},
      {"cancel pair", 0x03, {0x0B, 0x0B}, {}, {}, 3, {0xFF, 0xFF}, {}, true},
      {"quit pair answers before ending",
       0x03,
       {0x1B, 0x1B},
       {},
       {},
       3,
       {0xFF, 0xFF},
       {"exit after 2 sent"},
       false},
      {"01h right after a key sets HOST > REMOTE, the second is only remembered",
       0x03,
       {0xBE, 0x41, 0x01, 0x01},
       {},
       {0x41},
       0x01,
       {},
       {"HOST > REMOTE"},
       false},
      {"02h 02h right after a key sets REMOTE > HOST on the second byte",
       0x03,
       {0xBE, 0x41, 0x02, 0x02},
       {},
       {0x41},
       3,
       {},
       {"REMOTE > HOST"},
       false},
      {"status relay shows a status",
       0x03,
       {0xFE, 0xFE},
       {0x0B, 0x0B},
       {},
       3,
       {},
       {"status 11"},
       false},
      {"status relay shows codes 22..29 as statuses",
       0x03,
       {0xFE, 0xFE},
       {0x16, 0x16},
       {},
       3,
       {},
       {"status 22"},
       false},
      {"status relay shows an I/O error",
       0x03,
       {0xFE, 0xFE},
       {0x21, 0x21},
       {},
       3,
       {},
       {"I/O error 3"},
       false},
      {"status relay shows a runtime I/O error",
       0x03,
       {0xFE, 0xFE},
       {0x82, 0x82},
       {},
       3,
       {},
       {"I/O error 100"},
       false},
      {"status relay shows a critical I/O error",
       0x03,
       {0xFE, 0xFE},
       {0xC0, 0xC0},
       {},
       3,
       {},
       {"I/O error 162"},
       false},
      {"status relay of an unrelayed I/O code shows nothing",
       0x03,
       {0xFE, 0xFE},
       {0x25, 0x25},
       {},
       3,
       {},
       {},
       false},
      {"status relay of unequal bytes shows nothing",
       0x03,
       {0xFE, 0xFE},
       {0x0B, 0x0C},
       {},
       3,
       {},
       {},
       false},
      {"status relay timed out shows nothing", 0x03, {0xFE, 0xFE}, {}, {}, 3, {}, {}, false},
      {"ten 46h are five pairs without action", 0x03, Bytes(10, 0x46), {}, {}, 3, {}, {}, false},
      {"acknowledge is a pair without action", 0x03, {0xFF, 0xFF}, {}, {}, 3, {}, {}, false},
      {"acknowledge after a remembered 00h is a key FFh",
       0x00,
       {0xFF, 0xFF},
       {},
       {0xFF},
       0xFF,
       {},
       {},
       false},
      {"five zeros from the start leave the decoder ready for an extended key",
       0x00,
       {0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x00, 0xDF, 0x20},
       {},
       {0x00, 0x20},
       1,
       {},
       {},
       false},
      {"a byte that completes nothing is remembered", 0x03, {0x41}, {}, {}, 0x41, {}, {}, false},
  };
  for (const DecoderCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Sets up again so each case gets a fresh simulated machine, a newly opened port and empty
    // reactions; TearDown below closes that port before the next case.
    SetUp();
    linkState.previousLineByte = c.remembered;
    linkState.remoteToHost = true;  // a pair that toggled instead of set would show here
    // With nothing relayed, the decoder's relay reads time out.
    if (!c.relayed.empty()) pc::test::PeerSends(1, c.relayed);
    EXPECT_EQ(Decode(c.received), c.keys);
    EXPECT_EQ(linkState.previousLineByte, c.rememberedAfter);
    EXPECT_EQ(pc::test::TakeSent(1), c.answered);
    EXPECT_EQ(reactions, c.reactions);
    EXPECT_EQ(linkState.localAbort, c.localAbort);
    TearDown();
  }
}

TEST_F(LinkMessagesTest, StatusRelayKeepsTheFirstByteInLastReceived) {
  pc::test::PeerSends(1, {0x0B, 0x0C});
  Decode({0xFE, 0xFE});
  EXPECT_EQ(linkState.lastReceived, 0x0B);
}

TEST_F(LinkMessagesTest, StatusRelayGivesUpAfterTwoOneSecondWaits) {
  uint64_t start = pc::test::NowMs();
  Decode({0xFE, 0xFE});
  uint64_t elapsed = pc::test::NowMs() - start;
  // Two reads of one second, each lasting one to two seconds, take 2 to 4 s, plus clock slack.
  EXPECT_GE(elapsed, 2000u);
  EXPECT_LE(elapsed, 4000u + 2u);
  // kTimedOut, since the last read got nothing.
  EXPECT_EQ(linkState.lastReceived, 256);
  EXPECT_TRUE(reactions.empty());
}

TEST_F(LinkMessagesTest, StatusRelayBytesAreNotDecodedAsMessages) {
  // 0Bh 0Bh inside a relay is a status, not a cancel pair.
  pc::test::PeerSends(1, {0x0B, 0x0B});
  Decode({0xFE, 0xFE});
  EXPECT_FALSE(linkState.localAbort);
  EXPECT_TRUE(pc::test::TakeSent(1).empty());
  // The remembered byte marks a completed control pair, not the relayed 0Bh.
  EXPECT_EQ(linkState.previousLineByte, 3);
}

}  // namespace
}  // namespace serial
