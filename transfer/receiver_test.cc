/*
 * Drives ReceiveFile against a ScriptedSender that plays the sending end over the attached serial
 * link, then checks what ReceiveFile left behind: the host file's bytes, the status line, the
 * abort flags, lastReceived and the bytes the receiver sent. Single-scenario tests bend the sender
 * with a per-byte script callback, while table tests loop over cases and call FreshCase before
 * each one so that no receiver or link state carries over. Timing checks read the millisecond
 * clock and the sender's receipt times, which show the quiet second that DrainLine waits for
 * before a NAK.
 */
#include "transfer/receiver.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>

#include "tests/engine_testing.h"

namespace transfer {
namespace {

using engine_test::Bytes;
using engine_test::EngineTest;
using engine_test::FrameBytes;
using engine_test::ScriptedSender;
using engine_test::StatusLine;
using engine_test::WindowRow;

class ReceiverTest : public EngineTest {
 protected:
  // The receive file must be created before the peer is attached; ReceiveFile expects it open and
  // empty with both abort flags false.
  void Receive() {
    CreateToReceive();
    peer.Attach();
    ReceiveFile();
  }
  // The last count bytes the receiver sent, or all of them when fewer were sent; endings are
  // judged by this tail.
  Bytes TailSent(size_t count) const {
    const Bytes& all = peer.received;
    return Bytes(all.end() - std::min(count, all.size()), all.end());
  }
  // Each case of a table starts from a fresh program and a fresh peer.
  void FreshCase() {
    TearDown();
    SetUp();
    peer = ScriptedSender();
  }
  ScriptedSender peer;
};

// 1023 to 1025 and 2048 straddle block edges: the padded last block must be cut to the announced
// size, and each block plus the EOT gets one ACK.
TEST_F(ReceiverTest, StoresExactlyTheAnnouncedSizeAndAcknowledgesEveryBlockAndTheEot) {
  for (size_t size : {1u, 1023u, 1024u, 1025u, 2048u, 5000u}) {
    SCOPED_TRACE(size);
    FreshCase();
    Bytes file = engine_test::Pattern(size);
    peer.SetFile(file);
    Receive();
    EXPECT_EQ(statusLine.lastStatus, serial::kStatusComplete);
    EXPECT_FALSE(serial::linkState.localAbort || serial::linkState.peerAbort);
    // 04h is the EOT that ended the transfer, left in lastReceived.
    EXPECT_EQ(serial::linkState.lastReceived, 0x04);
    EXPECT_EQ(blockFormat.transferFile.fd, -1) << "closed";
    EXPECT_EQ(HostFileBytes(), file);
    EXPECT_EQ(peer.Count(0x06), static_cast<int>(BlocksForSize(size)) + 1);
    EXPECT_EQ(peer.Count(0x15), 0);
    EXPECT_EQ(statusLine.fileSize, size);
    // An SOH as the first reply switches the window to the CRC protocol line.
    EXPECT_EQ(WindowRow(8).substr(0, 27), "Transfer under CRC protocol");
  }
}

// With nothing to send, the sender answers the BlockRequest with EOT, so the only ACK is the EOT's
// and the CRC protocol line never appears.
TEST_F(ReceiverTest, EotInPlaceOfTheFirstBlockGivesAnEmptyFile) {
  peer.SetFile({});
  Receive();
  EXPECT_EQ(statusLine.lastStatus, serial::kStatusComplete);
  EXPECT_FALSE(serial::linkState.localAbort || serial::linkState.peerAbort);
  EXPECT_EQ(blockFormat.transferFile.fd, -1);
  EXPECT_TRUE(HostFileBytes().empty());
  EXPECT_EQ(peer.received, Bytes({serial::kHeaderRequest, serial::kBlockRequest, 0x06}));
  EXPECT_EQ(WindowRow(8).find("Transfer under CRC protocol"), std::string::npos);
}

TEST_F(ReceiverTest, BlocksAfterTheLastOneWriteNothingMore) {
  const struct {
    uint32_t announced;
    size_t sent;
  } cases[] = {{1025, 3000}, {1024, 5000}, {0, 1024}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.announced);
    FreshCase();
    Bytes data = engine_test::Pattern(c.sent);
    peer.SetFile(data);
    peer.announcedSize = c.announced;
    Receive();
    EXPECT_EQ(statusLine.lastStatus, serial::kStatusComplete);
    EXPECT_EQ(HostFileBytes(), Bytes(data.begin(), data.begin() + c.announced));
  }
}

TEST_F(ReceiverTest, EotBeforeTheAnnouncedSizeIsAnsweredButNotReportedComplete) {
  Bytes data = engine_test::Pattern(3000);
  peer.SetFile(data);
  // 3000 bytes need three blocks; after two, 952 bytes are still owed when EOT comes, so the EOT
  // gets its ACK but the transfer counts as aborted.
  peer.blocksToSend = 2;  // the third block never comes
  Receive();
  EXPECT_EQ(TailSent(1), Bytes({0x06}));
  EXPECT_TRUE(serial::linkState.localAbort);
  EXPECT_FALSE(serial::linkState.peerAbort);
  EXPECT_EQ(statusLine.lastStatus, serial::kStatusAborted);
  EXPECT_EQ(StatusLine(), "Transfer aborted.");
  EXPECT_NE(blockFormat.transferFile.fd, -1) << "left open for the caller to remove";
}

TEST_F(ReceiverTest, ADuplicateBlockIsAcknowledgedShownAndNotWrittenTwice) {
  Bytes data = engine_test::Pattern(2500);
  peer.SetFile(data);
  bool repeated = false;
  std::string shown;
  peer.script = [&](ScriptedSender& s, uint8_t b) {
    // Block 1 is sent again as soon as its ACK arrives, as though that ACK had been lost.
    if (b == 0x06 && s.current == 1 && !repeated) {
      repeated = true;
      s.SendFrame(1);  // as if our ACK had been lost
    } else {
      // The first ACK after the repeat answers the duplicate, so the status line is captured at
      // that moment.
      if (b == 0x06 && repeated && shown.empty()) shown = StatusLine();
      s.Proper(b);
    }
  };
  Receive();
  // The block number is written at column 32 with width 4, so 1 appears as three spaces and "1".
  EXPECT_EQ(shown, "Duplicate sector    1");
  EXPECT_EQ(HostFileBytes(), data);
  EXPECT_EQ(statusLine.lastStatus, serial::kStatusComplete);
  EXPECT_EQ(peer.Count(0x06), 5);  // three blocks, the copy, the EOT
}

// Bent first copies of block 1: each is answered with NAK once the line has
// been quiet for a second, with its status; the good copy then goes through.
TEST_F(ReceiverTest, BadFramesAreAnsweredWithNakAfterAQuietSecond) {
  // In a frame, byte 0 is SOH, 1 the number, 2 its complement, 3 to 1026 the data, 1027 and 1028
  // the CRC.
  const Bytes data = engine_test::Pattern(1500);
  Bytes crcError = FrameBytes(1, data);
  crcError[100] ^= 0x01;
  Bytes shortBlock = FrameBytes(1, data);
  // Cut to 1027 bytes, the frame lacks both CRC bytes, so the CRC high byte times out and a short
  // block is reported.
  shortBlock.resize(3 + 1024);
  Bytes sectorNumber = FrameBytes(1, data);
  // 1 plus FDh is FEh, not FFh, so the complement test fails.
  sectorNumber[2] = 0xFD;
  // Number 3 while 1 is expected is neither the next block nor a repeat of block 0.
  Bytes synchronisation = FrameBytes(3, data);
  Bytes wrongCrcLow = FrameBytes(1, data);
  wrongCrcLow[1028] ^= 0xFF;
  const struct {
    const char* name;
    Bytes frame;
    const char* text;
    bool lateBytes;  // the short block's missing CRC must stay missing
  } cases[] = {
      {"CRC error", crcError, "CRC error", true},
      {"CRC low byte wrong", wrongCrcLow, "CRC error", true},
      {"short block", shortBlock, "Short Block error", false},
      {"sector number error", sectorNumber, "Sector number error", true},
      {"synchronisation error", synchronisation, "Synchronization error", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FreshCase();
    peer.SetFile(data);
    uint64_t lateBytesAtMs = 0;
    uint64_t nakAtMs = 0;
    std::string shown;
    peer.script = [&](ScriptedSender& s, uint8_t b) {
      if (b == serial::kBlockRequest && s.current == 0) {
        s.current = 1;
        s.Send(c.frame);
        lateBytesAtMs = pc::test::NowMs();
        if (c.lateBytes) {
          // Bytes arriving 700 ms later must be drained too; the NAK may go out only after a full
          // quiet second following them.
          s.Send({0x55, 0x01, 0x02}, 700);  // late bytes of the bad copy
          lateBytesAtMs += 700;
        }
      } else {
        if (b == 0x15 && nakAtMs == 0) {
          nakAtMs = pc::test::NowMs();
          shown = StatusLine();
        }
        s.Proper(b);
      }
    };
    Receive();
    EXPECT_EQ(shown, c.text);
    // NAK no sooner than one second after the last byte of the bad copy.
    EXPECT_GE(nakAtMs, lateBytesAtMs + 1000);
    EXPECT_EQ(peer.Count(0x15), 1);
    EXPECT_EQ(statusLine.lastStatus, serial::kStatusComplete);
    EXPECT_EQ(HostFileBytes(), data);
  }
}

// How every ending of the receiver looks: how the sender bent the
// protocol, what the receiver showed, which flag it set and what it sent.
struct Ending {
  const char* name;
  std::string senderName;
  std::optional<Bytes> insteadOfHeader;
  std::optional<Bytes> insteadOfBlock1;
  std::optional<Bytes> insteadOfBlock2;
  uint8_t keyWithBlock1;
  uint8_t keyWithBlock2;
  // Status 0 means the receiver put nothing on the status line.
  uint16_t status;  // 0: none shown
  bool local;
  bool peer;
  Bytes sentLast;
};

TEST_F(ReceiverTest, EndsAsItsTableSays) {
  const Bytes data = engine_test::Pattern(3000);
  const Bytes block1 = FrameBytes(1, data);
  // 103 bytes are the SOH, number, complement and 100 data bytes; silence then spends the error
  // budget inside the data.
  const Bytes partOfBlock1(block1.begin(), block1.begin() + 103);
  // A lone 0Bh followed by silence in mid-block counts as the sender aborting.
  Bytes partEndingIn0B(block1.begin(), block1.begin() + 53);
  partEndingIn0B.push_back(0x0B);
  const std::string name = engine_test::FormName("A.B");
  const auto proper = std::nullopt;
  const Bytes silence, one = {0x0B}, two = {0x0B, 0x0B};
  // In each row, E and C are the last request sent before the peer misbehaved, and 0Bh bytes are
  // the receiver's AbortBytes.
  const uint8_t C = serial::kBlockRequest, E = serial::kHeaderRequest;
  // name; header, block 1, block 2 sent instead; keys with blocks 1, 2; status, local, peer, sent
  // clang-format off
  const Ending endings[] = {
      {"name differs only in case", engine_test::FormName("a.b"), proper, proper, proper, 0, 0,
       serial::kStatusNamesDiffer, true, false, {E, 0x0B}},
      {"another name", engine_test::FormName("A.C"), proper, proper, proper, 0, 0,
       serial::kStatusNamesDiffer, true, false, {E, 0x0B}},
      {"ten timeouts waiting for the first block", name, proper, silence, proper, 0, 0,
       serial::kStatusAborted, true, false, {C, 0x0B, 0x0B}},
      {"error budget spent inside a block's data", name, proper, partOfBlock1, proper, 0, 0,
       serial::kStatusAborted, true, false, two},
      {"error budget spent between blocks", name, proper, proper, silence, 0, 0,
       serial::kStatusAborting, true, false, {0x06, 0x0B, 0x0B}},
      {"silence right after an SOH", name, proper, Bytes{0x01}, proper, 0, 0,
       serial::kStatusAborting, true, false, {0x15, 0x0B, 0x0B}},
      {"Ctrl-X as block 1 comes", name, proper, proper, proper, serial::kCtrlX, 0,
       serial::kStatusAborted, true, false, {C, 0x0B}},
      {"Ctrl-K between blocks", name, proper, proper, proper, 0, serial::kCancelByte,
       serial::kStatusAborted, true, false, {0x06, 0x0B}},
      {"AbortBytes instead of the header", name, two, proper, proper, 0, 0,
       0, false, true, {E}},
      {"AbortBytes instead of block 1", name, proper, two, proper, 0, 0,
       0, false, true, {C}},
      {"AbortBytes between blocks", name, proper, proper, two, 0, 0,
       0, false, true, {0x06}},
      {"one AbortByte and silence where a frame starts", name, proper, proper, one, 0, 0,
       0, false, true, {0x06}},
      {"0Bh and then silence in the middle of a block", name, proper, partEndingIn0B, proper, 0, 0,
       0, false, true, {C}},
      {"block number and complement both 0Bh", name, proper, Bytes{0x01, 0x0B, 0x0B}, proper, 0, 0,
       0, false, true, {C}},
  };
  // clang-format on
  for (const Ending& e : endings) {
    SCOPED_TRACE(e.name);
    FreshCase();
    peer.SetFile(data);
    peer.name = e.senderName;
    peer.insteadOfHeader = e.insteadOfHeader;
    peer.insteadOfBlock1 = e.insteadOfBlock1;
    peer.insteadOfBlock2 = e.insteadOfBlock2;
    peer.keyWithBlock1 = e.keyWithBlock1;
    peer.keyWithBlock2 = e.keyWithBlock2;
    Receive();
    EXPECT_EQ(statusLine.lastStatus, e.status);
    EXPECT_EQ(serial::linkState.localAbort, e.local);
    EXPECT_EQ(serial::linkState.peerAbort, e.peer);
    // A peer abort adds nothing after the last request or ACK, while a local abort ends with one
    // or two AbortBytes.
    EXPECT_EQ(TailSent(e.sentLast.size()), e.sentLast);
    // Every ending leaves the file open; removing it is the caller's task.
    EXPECT_NE(blockFormat.transferFile.fd, -1) << "left open for the caller to remove";
  }
}

TEST_F(ReceiverTest, TenTimeoutsInsideHeaderNamesCountOverAllHeaders) {
  peer.SetFile(engine_test::Pattern(10));
  peer.script = [](ScriptedSender& s, uint8_t b) {
    if (b != serial::kHeaderRequest) return;
    // A name that stalls; the first one ends after five seconds, broken.
    s.Send({0x3F, 'A', '.'});
    // The first header's name stalls for 5.5 seconds, which costs five one-second timeouts, and
    // then finishes with a CRC that fails. The second name never finishes, and five more timeouts
    // reach ten because the count is not reset between headers.
    if (s.Count(serial::kHeaderRequest) == 1) s.Send({'B', 0x3F, 0, 0, 0, 1, 0x12, 0x34}, 5500);
  };
  Receive();
  EXPECT_EQ(peer.Count(serial::kHeaderRequest), 2);
  EXPECT_EQ(statusLine.lastStatus, serial::kStatusTimeout);
  // Each timeout shown on the status line counts toward errorCount.
  EXPECT_EQ(statusLine.errorCount, 10);
  EXPECT_TRUE(serial::linkState.localAbort);
  EXPECT_EQ(TailSent(3), Bytes({serial::kHeaderRequest, 0x0B, 0x0B}));
}

TEST_F(ReceiverTest, TheErrorBudgetCountsTenCyclesWithoutAStartingSoh) {
  peer.SetFile(engine_test::Pattern(3000));
  peer.script = [](ScriptedSender& s, uint8_t b) {
    // The ACK for block 1 is swallowed, so block 2 never comes and each cycle waits two seconds
    // for a frame start.
    if (b == 0x06 && s.current == 1) return;
    s.Proper(b);
  };
  Receive();
  // Ten cycles of two to three seconds, then "Aborting" with two AbortBytes.
  EXPECT_EQ(StatusLine(), "Aborting");
  // Nothing is sent while waiting for the frame start, so the last three bytes are block 1's ACK
  // and the two AbortBytes.
  uint64_t silentFrom = peer.receivedAtMs[peer.received.size() - 3];
  uint64_t gaveUpAt = peer.receivedAtMs.back();
  EXPECT_GE(gaveUpAt - silentFrom, 20000u);
  EXPECT_LE(gaveUpAt - silentFrom, 31000u);
}

TEST_F(ReceiverTest, AWriteErrorIsShownAfterTheBlockWasAcknowledged) {
  peer.SetFile(engine_test::Pattern(3000));
  CreateToReceive();
  // A read-only descriptor makes the first block write fail.
  SwapDescriptor(HostFile(), O_RDONLY);
  peer.Attach();
  ReceiveFile();
  EXPECT_NE(statusLine.ioResult, 0);
  EXPECT_EQ(statusLine.lastStatus, statusLine.ioResult + 30);
  EXPECT_TRUE(serial::linkState.localAbort);
  EXPECT_FALSE(serial::linkState.peerAbort);
  // StoreBlock sends the ACK before it writes, so the failed block's ACK is the last byte and the
  // only ACK sent.
  EXPECT_EQ(TailSent(1), Bytes({0x06}));
  EXPECT_EQ(peer.Count(0x06), 1);
}

TEST_F(ReceiverTest, ACloseErrorIsShownAfterTheEotWasAcknowledged) {
  peer.SetFile({});
  peer.script = [](ScriptedSender& s, uint8_t b) {
    if (b == serial::kBlockRequest)
      close(blockFormat.transferFile.fd);  // the descriptor goes bad underneath
    s.Proper(b);
  };
  Receive();
  EXPECT_NE(statusLine.ioResult, 0);
  EXPECT_EQ(statusLine.lastStatus, statusLine.ioResult + 30);
  EXPECT_TRUE(serial::linkState.localAbort);
  // The EOT's ACK goes out before the close error is found.
  EXPECT_EQ(TailSent(1), Bytes({0x06}));
}

}  // namespace
}  // namespace transfer
