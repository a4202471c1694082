/*
 * Tests SendFile against a scripted receiver from the engine test harness. Each test opens a file
 * with OpenToSend and scripts the receiver's replies to headers, blocks and EOTs, or queues raw
 * bytes on kPort. It then runs SendFile and checks what the receiver recorded, the status code
 * left in statusLine and the two abort flags in linkState. Table tests call FreshCase before each
 * case, so every case starts from a reset program and an empty ScriptedReceiver. The cases cover
 * the header layout, block numbering and padding, every ending, resends, the overwrite question,
 * read errors and the 32-bit size limit.
 */
#include "transfer/sender.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "tests/engine_testing.h"

namespace transfer {
namespace {

using engine_test::Bytes;
using engine_test::EngineTest;
using engine_test::kPort;
using engine_test::ScriptedReceiver;
using engine_test::StatusLine;
using engine_test::WindowRow;

// Adds a ScriptedReceiver and helpers to EngineTest; the receiver has to be attached before
// SendFile runs, and Send does that first.
class SenderTest : public EngineTest {
 protected:
  // Runs SendFile against the scripted receiver, which asks for the header
  // at once unless the test scripted the start itself.
  void Send(bool askForHeader = true) {
    peer.Attach();
    // Tests that script the start themselves pass false and queue their own bytes on kPort before
    // calling Send.
    if (askForHeader) pc::test::PeerSends(kPort, {serial::kHeaderRequest});
    SendFile();
  }
  // All data the receiver saw, block after block (last copy of each).
  Bytes DataSeen() const {
    Bytes data;
    // A resent block shows up as neighbouring entries with the same number, and only the last
    // entry of such a run is kept. For example, frames numbered 1, 1, 2 contribute the data of the
    // second and third entries.
    for (size_t i = 0; i < peer.blocks.size(); ++i) {
      if (i + 1 < peer.blocks.size() && peer.blocks[i + 1].number == peer.blocks[i].number)
        continue;
      data.insert(data.end(), peer.blocks[i].data.begin(), peer.blocks[i].data.end());
    }
    return data;
  }
  // Each case of a table starts from a fresh program and a fresh peer.
  void FreshCase() {
    // TearDown then SetUp resets the program between cases; the peer member outlives both, so it
    // is replaced by hand.
    TearDown();
    SetUp();
    peer = ScriptedReceiver();
  }
  ScriptedReceiver peer;
};

TEST_F(SenderTest, TheHeaderOfAdotBIsFortyBytesWithTheSizeMostSignificantFirst) {
  // 1025 bytes is announced as 0x00000401, written most significant byte first in header bytes
  // 34..37. The name "A.B" fills bytes 1..32, padded with 29 spaces.
  OpenToSend(engine_test::Pattern(1025));
  Send();
  ASSERT_EQ(peer.headers.size(), 1u);
  const Bytes& header = peer.headers[0].bytes;
  ASSERT_EQ(header.size(), 40u);
  EXPECT_EQ(header[0], 0x3F);
  EXPECT_EQ(std::string(header.begin() + 1, header.begin() + 33), "A.B" + std::string(29, ' '));
  EXPECT_EQ(header[33], 0x3F);
  EXPECT_EQ(Bytes(header.begin() + 34, header.begin() + 38), Bytes({0x00, 0x00, 0x04, 0x01}));
  EXPECT_TRUE(peer.headers[0].crcGood);
}

TEST_F(SenderTest, EveryBlockCarries1024BytesAndTheLastIsFilledWithZeros) {
  // The sizes sit around the 1024-byte boundary: 1, 1023 and 1024 take one block, 1025 and 2048
  // take two, and 5000 takes five.
  for (size_t size : {1u, 1023u, 1024u, 1025u, 2048u, 5000u}) {
    SCOPED_TRACE(size);
    FreshCase();
    Bytes file = engine_test::Pattern(size);
    OpenToSend(file);
    Send();
    ASSERT_EQ(peer.blocks.size(), BlocksForSize(size));
    for (size_t i = 0; i < peer.blocks.size(); ++i) {
      EXPECT_EQ(peer.blocks[i].number, i + 1);
      // The complement byte is 0xFF minus the number; block 3, for example, carries 0xFC.
      EXPECT_EQ(peer.blocks[i].complement, 0xFF - (i + 1));
      EXPECT_TRUE(peer.blocks[i].crcGood);
    }
    Bytes expected = file;
    // The last block is padded with zeros, so 5000 bytes are expected as 5120 bytes, the last 120
    // of them zero.
    expected.resize(peer.blocks.size() * 1024, 0);
    EXPECT_EQ(DataSeen(), expected);
    EXPECT_EQ(peer.eots, 1);
    EXPECT_EQ(statusLine.lastStatus, serial::kStatusComplete);
    EXPECT_FALSE(serial::linkState.localAbort || serial::linkState.peerAbort);
    EXPECT_EQ(WindowRow(8).substr(0, 27), "Transfer under CRC protocol");
    // Row 5 from index 14 holds the last block number left-aligned in eight columns, for example
    // "5" followed by seven spaces.
    EXPECT_EQ(WindowRow(5).substr(14, 8),
              std::to_string(peer.blocks.size()) +
                  std::string(8 - std::to_string(peer.blocks.size()).size(), ' '));
  }
}

TEST_F(SenderTest, AnEmptyFileSendsEotInPlaceOfTheFirstBlock) {
  // With size 0 the header is followed directly by EOT, with no block frame in between.
  OpenToSend({});
  Send();
  ASSERT_EQ(peer.headers.size(), 1u);
  EXPECT_EQ(peer.headers[0].size, 0u);
  EXPECT_TRUE(peer.blocks.empty());
  EXPECT_EQ(peer.eots, 1);
  EXPECT_EQ(statusLine.lastStatus, serial::kStatusComplete);
  EXPECT_FALSE(serial::linkState.localAbort || serial::linkState.peerAbort);
}

TEST_F(SenderTest, BlockNumberByteWrapsFrom255To0WhileTheWindowCountsOn) {
  std::vector<std::string> shown;
  // Records the block number shown in the window as each block arrives, so shown[i] belongs to the
  // (i+1)th block.
  peer.onBlock = [&](int) {
    shown.push_back(WindowRow(5).substr(14, 8));
    return Bytes{0x06};
  };
  // 256 * 1024 + 1 bytes make 257 blocks, one more than the number byte can count.
  OpenToSend(engine_test::Pattern(256 * 1024 + 1));
  Send();
  ASSERT_EQ(peer.blocks.size(), 257u);
  EXPECT_EQ(peer.blocks[0].number, 1);
  EXPECT_EQ(peer.blocks[0].complement, 0xFE);
  EXPECT_EQ(peer.blocks[254].number, 255);
  EXPECT_EQ(peer.blocks[254].complement, 0x00);
  // The number byte is the block number modulo 256: block 255 carries 255 with complement 0x00,
  // block 256 carries 0 with complement 0xFF, and block 257 carries 1. The window keeps counting
  // to 256 and 257.
  EXPECT_EQ(peer.blocks[255].number, 0);
  EXPECT_EQ(peer.blocks[255].complement, 0xFF);
  EXPECT_EQ(peer.blocks[256].number, 1);
  EXPECT_EQ(shown[255], "256     ");
  EXPECT_EQ(shown[256], "257     ");
  EXPECT_EQ(statusLine.lastStatus, serial::kStatusComplete);
}

// How every ending of the sender looks: what the receiver did, what the
// sender showed, which flag it set and what it sent.
struct Ending {
  const char* name;
  void (*script)(ScriptedReceiver&);
  bool askForHeader;
  uint16_t status;  // 0: no status shown
  bool local;
  bool peer;
  size_t headers;
  // Counts every block frame, resends included.
  size_t blockCopies;
  int eots;
  // Bytes the receiver saw outside header, block and EOT frames; the table compares them with a
  // single or a doubled 0x0B.
  Bytes sentOutsideFrames;
};

// An empty reply leaves the receiver silent, so the sender's wait runs out.
Bytes Nothing(int) {
  return {};
}
Bytes Answer(uint8_t value) {
  return Bytes{value};
}
// Queues a Ctrl-X keypress on the console for the sender to read while it waits.
void PressCtrlX() {
  console::test::PressKeys(std::vector<uint8_t>{serial::kCtrlX});
}

// The scripts up to AbortFirst act before any header request. They are paired with askForHeader
// false, so the sender is still waiting when the key or byte arrives.
void PressCtrlKFirst(ScriptedReceiver&) {
  console::test::PressKeys(std::vector<uint8_t>{serial::kCancelByte});
}
void PressCtrlXFirst(ScriptedReceiver&) {
  PressCtrlX();
}
void AbortFirst(ScriptedReceiver&) {
  pc::test::PeerSends(kPort, {0x0B});
}
void IgnoreHeaders(ScriptedReceiver& r) {
  r.onHeader = Nothing;
}
void NakHeaders(ScriptedReceiver& r) {
  r.onHeader = [](int) { return Answer(0x15); };
}
void AbortOnHeader(ScriptedReceiver& r) {
  r.onHeader = [](int) { return Answer(0x0B); };
}
void CtrlXAfterHeader(ScriptedReceiver& r) {
  // The comma operator presses Ctrl-X first and then returns no reply.
  r.onHeader = [](int) { return PressCtrlX(), Bytes{}; };
}
void CtrlXDuringBlock(ScriptedReceiver& r) {
  r.onBlock = [](int) { return PressCtrlX(), Answer(0x06); };
}
void AbortOnBlock(ScriptedReceiver& r) {
  r.onBlock = [](int) { return Answer(0x0B); };
}
void NakBlocks(ScriptedReceiver& r) {
  r.onBlock = [](int) { return Answer(0x15); };
}
void AckTenthCopy(ScriptedReceiver& r) {
  // Copies are counted from 1: the first nine copies of each block get 0x15 and the tenth gets
  // 0x06. The two blocks of the 1500-byte file therefore make 20 frames.
  r.onBlock = [](int copy) { return Answer(copy == 10 ? 0x06 : 0x15); };
}
void IgnoreEot(ScriptedReceiver& r) {
  r.onEot = Nothing;
}
void AckTenthEot(ScriptedReceiver& r) {
  // The first nine EOTs go unanswered, and only the tenth is acknowledged.
  r.onEot = [](int n) { return n == 10 ? Answer(0x06) : Bytes{}; };
}

TEST_F(SenderTest, EndsAsItsTableSays) {
  // The other bytes the sender is expected to put on the line outside frames.
  const Bytes one = {0x0B}, two = {0x0B, 0x0B};
  // name, receiver, 45h at once, status, local, peer, headers, frames, EOTs, other bytes
  // clang-format off
  const Ending endings[] = {
      {"Ctrl-K while waiting", PressCtrlKFirst, false,
       0, true, false, 0, 0, 0, one},
      {"Ctrl-X while waiting is thrown away; ten silent waits give up", PressCtrlXFirst, false,
       serial::kStatusUnableToSync, true, false, 0, 0, 0, two},
      {"AbortByte while waiting", AbortFirst, false,
       serial::kStatusAborted, false, true, 0, 0, 0, {}},
      {"no BlockRequest: the first wait counts", IgnoreHeaders, true,
       serial::kStatusUnableToSync, true, false, 9, 0, 0, two},
      {"NAKs to the header", NakHeaders, true,
       serial::kStatusUnableToSync, true, false, 9, 0, 0, two},
      {"AbortByte for the header", AbortOnHeader, true,
       0, false, true, 1, 0, 0, {}},
      {"Ctrl-X before the header goes again", CtrlXAfterHeader, true,
       serial::kStatusAborted, true, false, 1, 0, 0, one},
      {"Ctrl-X during a block", CtrlXDuringBlock, true,
       serial::kStatusAborted, true, false, 1, 1, 0, one},
      {"AbortByte for a block", AbortOnBlock, true,
       0, false, true, 1, 1, 0, {}},
      {"ten failed attempts on a block", NakBlocks, true,
       serial::kStatusNoAckOnSector, true, false, 1, 10, 0, two},
      {"ACK for the tenth attempt (of both blocks)", AckTenthCopy, true,
       serial::kStatusComplete, false, false, 1, 20, 1, {}},
      {"EOT unanswered ten times", IgnoreEot, true,
       serial::kStatusNoAckOnEot, false, false, 1, 2, 10, {}},
      {"EOT acknowledged on the tenth try", AckTenthEot, true,
       serial::kStatusComplete, false, false, 1, 2, 10, {}},
  };
  // clang-format on
  for (const Ending& e : endings) {
    SCOPED_TRACE(e.name);
    FreshCase();
    // 1500 bytes is two blocks, which is what the blockCopies column counts against.
    OpenToSend(engine_test::Pattern(1500));
    // The script installs its handlers, or queues its input, before Send so that it is in place
    // when SendFile starts.
    e.script(peer);
    Send(e.askForHeader);
    EXPECT_EQ(statusLine.lastStatus, e.status);
    EXPECT_EQ(serial::linkState.localAbort, e.local);
    EXPECT_EQ(serial::linkState.peerAbort, e.peer);
    EXPECT_EQ(peer.headers.size(), e.headers);
    EXPECT_EQ(peer.blocks.size(), e.blockCopies);
    EXPECT_EQ(peer.eots, e.eots);
    EXPECT_EQ(peer.others, e.sentOutsideFrames);
  }
}

TEST_F(SenderTest, NakTimeoutAndAnotherCSendTheSameBlockAgainWithTheirStatus) {
  const struct {
    const char* name;
    Bytes reply;
    uint16_t status;  // 0: a failed attempt without a status
    const char* text;
  } cases[] = {
      {"NAK", {0x15}, serial::kStatusNakInSector, "Received NAK in sector"},
      {"no answer", {}, serial::kStatusTimeoutInSector, "Timeout in sector"},
      {"another C", {0x43}, serial::kStatusAnotherC, "Got another \"C\""},
      {"any other byte", {0x55}, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FreshCase();
    // No case expects 99, so the check fails if a second copy never arrives.
    uint16_t statusAtSecondCopy = 99;  // what was shown when the copy went
    std::string textAtSecondCopy;
    peer.onBlock = [&](int) {
      // The status is captured when the second copy arrives, showing what the failed first attempt
      // displayed. The "any other byte" case expects 0 because FreshCase cleared lastStatus and
      // nothing was shown.
      if (peer.blocks.size() == 1) return c.reply;  // the first copy of block 1 fails
      statusAtSecondCopy = statusLine.lastStatus;
      textAtSecondCopy = StatusLine();
      return Bytes{0x06};
    };
    OpenToSend(engine_test::Pattern(3000));
    Send();
    // 3000 bytes is three blocks, plus the one resend, makes four frames.
    ASSERT_EQ(peer.blocks.size(), 4u);
    EXPECT_EQ(peer.blocks[0].number, peer.blocks[1].number);
    EXPECT_EQ(peer.blocks[0].data, peer.blocks[1].data);
    EXPECT_TRUE(peer.blocks[1].crcGood);
    EXPECT_EQ(statusAtSecondCopy, c.status);
    if (c.status != 0) {
      EXPECT_EQ(textAtSecondCopy, c.text);
    }
    EXPECT_EQ(statusLine.lastStatus, serial::kStatusComplete);
  }
}

TEST_F(SenderTest, AFileExistsMarkFollowedByAnotherByteIsNotTheOverwriteQuestion) {
  OpenToSend(engine_test::Pattern(10));
  // The mark followed by 0x55 has to be passed over without raising the question. The header
  // request queued afterwards then starts an ordinary transfer.
  pc::test::PeerSends(kPort, {serial::kFileExistsMark, 0x55});
  pc::test::PeerSends(kPort, {serial::kHeaderRequest}, 3000);
  Send(false);
  EXPECT_EQ(peer.headers.size(), 1u);
  EXPECT_EQ(statusLine.lastStatus, serial::kStatusComplete);
}

TEST_F(SenderTest, OverwriteQuestionAnsweredAtTheOtherEnd) {
  const struct {
    uint8_t key;
    bool goesOn;
  } cases[] = {{'y', true}, {'Y', true}, {'n', false}, {'N', false}, {0x1B, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    FreshCase();
    OpenToSend(engine_test::Pattern(10));
    Bytes marks(10, serial::kFileExistsMark);
    // Ten marks precede the answer, which is sent as the complement of the key followed by the key
    // itself.
    marks.push_back(static_cast<uint8_t>(~c.key));  // the answer as a key message
    marks.push_back(c.key);
    pc::test::PeerSends(kPort, marks);
    if (c.goesOn) pc::test::PeerSends(kPort, {serial::kHeaderRequest}, 3000);
    Send(false);
    // Lower-case answers are expected upper-case, 'y' (121) minus 32 giving 'Y' (89). 'Y', 'N' and
    // Escape lie below 'a' and stay as they are.
    EXPECT_EQ(control::form.currentKey, c.key >= 'a' ? c.key - 32 : c.key);
    if (c.goesOn) {
      EXPECT_EQ(peer.headers.size(), 1u);
      EXPECT_EQ(statusLine.lastStatus, serial::kStatusComplete);
      EXPECT_FALSE(serial::linkState.localAbort);
    } else {
      EXPECT_TRUE(peer.headers.empty());
      EXPECT_EQ(statusLine.lastStatus, serial::kStatusAborted);
      EXPECT_TRUE(serial::linkState.localAbort);
      // Refusing the overwrite sets localAbort without sending any 0x0B to the other end.
      EXPECT_EQ(std::count(peer.others.begin(), peer.others.end(), 0x0B), 0);
    }
  }
}

TEST_F(SenderTest, AReadErrorShowsTheFileErrorAndSendsNothingMore) {
  OpenToSend(engine_test::Pattern(3000));
  // Replaces the open file's descriptor with one on the test folder opened as a directory, so the
  // first read fails with EISDIR.
  SwapDescriptor(folder_, O_RDONLY | O_DIRECTORY);
  Send();
  EXPECT_EQ(statusLine.ioResult, pc::DosCodeFromErrno(EISDIR));
  EXPECT_NE(statusLine.ioResult, 0);
  // An I/O failure is recorded as 30 plus the result code, so lastStatus cannot be mistaken for a
  // protocol status.
  EXPECT_EQ(statusLine.lastStatus, statusLine.ioResult + 30);
  EXPECT_TRUE(serial::linkState.localAbort);
  EXPECT_FALSE(serial::linkState.peerAbort);
  EXPECT_EQ(peer.headers.size(), 1u);
  EXPECT_TRUE(peer.blocks.empty());
  EXPECT_TRUE(peer.others.empty());
}

// A file changed while it is sent: after the first block is acknowledged
// it is cut to `newSize`. Every block the header's size is no longer
// behind is a read error of the sending end, never zeros sent as data.
TEST_F(SenderTest, AFileThatChangesSizeWhileItIsSentEndsAsADiskReadError) {
  struct Change {
    size_t size, newSize;
    size_t blocksSent;  // acknowledged before the error
  };
  // After each acknowledged block the file is cut to newSize. With 5000→1500, block 2 needs bytes
  // 1024..2047 but only 1500 exist, so only one block goes out. With 5000→4500, blocks 1 to 4
  // cover 4096 bytes and block 5 falls short.
  for (Change change : {Change{5000, 1500, 1}, Change{5000, 1024, 1}, Change{5000, 4500, 4},
                        Change{3000, 3100, 2}, Change{2048, 2000, 1}, Change{2048, 3000, 1}}) {
    SCOPED_TRACE(std::to_string(change.size) + " -> " + std::to_string(change.newSize));
    FreshCase();
    OpenToSend(engine_test::Pattern(change.size));
    std::string path = HostFile();
    peer.onBlock = [&](int) {
      // Runs on every block; truncating again to the same size leaves the file unchanged.
      if (truncate(path.c_str(), static_cast<off_t>(change.newSize)) != 0) ADD_FAILURE();
      return Bytes{0x06};
    };
    Send();
    EXPECT_EQ(peer.blocks.size(), change.blocksSent);
    EXPECT_EQ(peer.eots, 0);
    // A status of 130 is 30 plus the result 100, and the status row reads "Disk read error".
    EXPECT_EQ(statusLine.ioResult, 100);
    EXPECT_EQ(statusLine.lastStatus, 130);
    EXPECT_TRUE(serial::linkState.localAbort);
    EXPECT_NE(StatusLine().find("Disk read error"), std::string::npos) << StatusLine();
  }
}

TEST_F(SenderTest, AFileOfFourGibibytesIsRefusedBeforeAnythingIsSent) {
  { std::ofstream(HostFile(), std::ios::binary) << "x"; }
  // 4294967295 is 2^32 − 1, the largest size the header's 32-bit field can announce, so this file
  // must not be refused.
  ASSERT_EQ(truncate(HostFile().c_str(), 4294967295LL), 0);
  pc::Reset(blockFormat.transferFile);
  ASSERT_EQ(pc::IoResult(), 0);
  EXPECT_FALSE(pc::FileTooLargeFor32Bits(blockFormat.transferFile))
      << "the largest size the header carries";
  pc::Close(blockFormat.transferFile);
  // One byte more, 2^32, must be refused before any byte reaches kPort.
  ASSERT_EQ(truncate(HostFile().c_str(), 4294967296LL), 0);
  pc::Reset(blockFormat.transferFile);
  ASSERT_EQ(pc::IoResult(), 0);
  // Set by hand because this file was opened with pc::Reset rather than OpenToSend.
  statusLine.fileSize = pc::FileSize(blockFormat.transferFile);
  Send();
  EXPECT_TRUE(pc::test::AllSent(kPort).empty());
  EXPECT_TRUE(serial::linkState.localAbort);
  EXPECT_FALSE(serial::linkState.peerAbort);
  EXPECT_EQ(statusLine.lastStatus, serial::kStatusAborted);
  EXPECT_NE(StatusLine().find(std::string(kFileTooLargeText)), std::string::npos);
}

}  // namespace
}  // namespace transfer
