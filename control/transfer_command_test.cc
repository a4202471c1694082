/*
 * Tests the transfer command at one end of the link, with the other end played by the fixture's
 * peer hooks: OnPeerReceives reacts to each byte this end puts on the line, and PeerSends queues
 * the other end's bytes after a delay. TakeSent collects what this end sent, so most tests compare
 * the whole exchange byte for byte against frames built by HeaderFor, BlockFor and StatusRelay.
 * Table-driven tests call Restart at the start of each case, so every case begins from a fresh
 * form, line and scratch directory. Screen checks read fixed rows and columns of the transfer
 * window.
 */
#include "control/transfer_command.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "control/test_fixture.h"
#include "transfer/block_format.h"

namespace control::test {
namespace {

// One unanswered cancel attempt: the two cancel pairs that each attempt sends.
const Bytes kCancelAttempt = {0x0B, 0x0B, 0x0B, 0x0B};
// The ten file-exists marks that come first whenever the receiving end finds something at the
// target name.
const Bytes kFileExistsMarks(10, 0x46);

// What an end that gave up sends after the cancel exchange: two relay bytes, then its last status
// twice.
Bytes StatusRelay(uint8_t status) {
  return {0xFE, 0xFE, status, status};
}

// The header and block frames a sending end puts on the line.
Bytes HeaderFor(std::string name, uint32_t size) {
  // The name is padded with blanks to 32 bytes, so every header is 1 + 32 + 1 + 4 + 2 = 40 bytes,
  // the headerBytes of the ALT S test.
  name.resize(32, ' ');
  Bytes header = {0x3F};
  // The CRC covers the name, the second 3Fh and the size, but not the leading 3Fh, which is pushed
  // without add.
  uint16_t crc = 0;
  auto add = [&](uint8_t b) {
    header.push_back(b);
    crc = transfer::UpdateCrc(crc, b);
  };
  for (char c : name) add(static_cast<uint8_t>(c));
  add(0x3F);
  // The size goes out high byte first: 1500 gives 00h 00h 05h DCh.
  for (int shift = 24; shift >= 0; shift -= 8) add(static_cast<uint8_t>(size >> shift));
  // The CRC follows its bytes high byte first and is not itself part of the sum.
  header.push_back(static_cast<uint8_t>(crc >> 8));
  header.push_back(static_cast<uint8_t>(crc));
  return header;
}

// A block is 01h, its number, the number's complement to 255, and 1024 data bytes padded with
// zeros, then the CRC: 1029 bytes in all. Block 2 of a 1500-byte file carries 476 bytes and 548
// zeros.
Bytes BlockFor(uint8_t number, std::string_view data) {
  Bytes block = {0x01, number, static_cast<uint8_t>(255 - number)};
  uint16_t crc = 0;
  for (int i = 0; i < 1024; ++i) {
    uint8_t b = i < static_cast<int>(data.size()) ? static_cast<uint8_t>(data[i]) : 0;
    block.push_back(b);
    crc = transfer::UpdateCrc(crc, b);
  }
  block.push_back(static_cast<uint8_t>(crc >> 8));
  block.push_back(static_cast<uint8_t>(crc));
  return block;
}

// Runs the file operations of a scope as an unprivileged user, so that
// file permissions count also when the tests run as root.
class Unprivileged {
 public:
  // Without root the process is already subject to permissions, so the guard counts as active
  // without switching.
  Unprivileged() {
    if (geteuid() != 0) {
      active_ = true;
      return;
    }
    // The group is changed first: once the effective user is no longer root, setegid would be
    // refused. If either call fails, active stays false and callers skip what needs permissions.
    switched_ = setegid(65534) == 0 && seteuid(65534) == 0;
    active_ = switched_;
  }
  // The user is restored before the group, as only the root effective user may set the group back;
  // the saved root id allows seteuid(0).
  ~Unprivileged() {
    if (switched_) {
      [[maybe_unused]] int a = seteuid(0);
      [[maybe_unused]] int b = setegid(0);
    }
  }
  bool active() const { return active_; }

 private:
  bool switched_ = false;
  bool active_ = false;
};

class TransferCommandTest : public ControlTest {
 protected:
  // Sets this end's role and direction, fills the File Name field, opens the window and then
  // discards what was sent so far, so that TakeSent later shows only the command's bytes.
  void OpenWindow(const char* role, bool toHost, std::string_view fileName) {
    startup.firstParameter.Assign(role);
    serial::linkState.remoteToHost = toHost;
    SetField(kFileNameRow, fileName);
    OpenTransferWindow();
    pc::test::TakeSent(1);
  }
  // The other end's key loop: FFh FFh for every cancel pair it decodes.
  void OtherEndAcknowledgesCancels() {
    // Counts consecutive cancel bytes; any other byte restarts the count, so only an adjacent pair
    // is acknowledged, once for each pair.
    pc::test::OnPeerReceives(1, [this](uint8_t b) {
      cancelBytes_ = (b == 0x0B) ? cancelBytes_ + 1 : 0;
      if (cancelBytes_ == 2) {
        cancelBytes_ = 0;
        pc::test::PeerSends(1, {0xFF, 0xFF}, 5);
      }
    });
  }
  // The other end's sender: the header on the first header request, the
  // first block on the first block request, each further block and then
  // EOT on the ACKs. It may give up (two AbortBytes) instead of sending
  // the block numbered abortBefore (0: instead of the header), or hang up.
  void OtherEndSends(std::string name, std::string content, int abortBefore = -1,
                     bool hangUp = false) {
    const Bytes kAbort = {0x0B, 0x0B};
    // Whole blocks rounded up: 3000 bytes give 3 blocks, an empty file 0.
    const int blocks = static_cast<int>((content.size() + 1023) / 1024);
    // Each call moves stage_ to the next block; past the last block it yields EOT. An empty file
    // therefore answers the block request with EOT at once.
    auto next = [=, this]() {
      ++stage_;
      // With hangUp the carrier drops and nothing is sent in place of that block, so this end's
      // receiver hears silence on a dead line.
      if (stage_ == abortBefore && hangUp) pc::test::SetCarrier(1, false, 10);
      if (stage_ == abortBefore) return hangUp ? Bytes{} : kAbort;
      if (stage_ > blocks) return Bytes{0x04};
      return BlockFor(static_cast<uint8_t>(stage_),
                      std::string_view(content).substr((stage_ - 1) * 1024, 1024));
    };
    // -1 means no header request yet; it is reset here, so a value a test stores in stage_
    // beforehand does not survive this call.
    stage_ = -1;
    pc::test::OnPeerReceives(1, [=, this](uint8_t b) {
      // The header is sent only on the first header request. abortBefore 0 sends the abort pair
      // instead of the header.
      if (b == 0x45 && stage_ == -1) {
        stage_ = 0;
        pc::test::PeerSends(1, abortBefore == 0 ? kAbort : HeaderFor(name, content.size()), 10);
      } else if ((b == 0x43 && stage_ == 0) || (b == 0x06 && stage_ > 0 && stage_ <= blocks)) {
        pc::test::PeerSends(1, next(), 10);
      }
    });
  }
  // Row 15, columns 33 to 63: the 31 characters of the status field, which is why expected texts
  // are padded to 31.
  std::string StatusShown() { return ScreenText(15, 33, 63); }
  void ExpectCommandLeftFlagsClear() {
    EXPECT_FALSE(serial::linkState.localAbort);
    EXPECT_FALSE(serial::linkState.peerAbort);
    // The cursor must be back on the form, at the current row and column offset by the form's
    // place on the screen.
    EXPECT_EQ(console::test::CursorScreenX(), form.cursorColumn + 18);
    EXPECT_EQ(console::test::CursorScreenY(), form.currentRow + 9);
  }
  int cancelBytes_ = 0;
  int stage_ = -1;
};

// The path field is cut at its first blank and a backslash is added only when missing; the joined
// path is then cut at its first blank unless that blank is at position 0.
TEST(FilePathTest, PathFieldAndFileNameMakeTheLocalPath) {
  struct Case {
    const char* role;
    const char* hostPath;
    const char* remotePath;
    const char* fileName;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"REMOTE", "", "C:\\DATA", "REPORT.TXT", "C:\\DATA\\REPORT.TXT"},
      {"REMOTE", "", "C:\\DATA\\", "REPORT.TXT", "C:\\DATA\\REPORT.TXT"},
      {"REMOTE", "", "C:", "REPORT.TXT", "C:\\REPORT.TXT"},
      {"REMOTE", "", "", "REPORT.TXT", "REPORT.TXT"},
      {"REMOTE", "", "C:\\MY DATA", "REPORT.TXT", "C:\\MY\\REPORT.TXT"},
      {"REMOTE", "", " C:\\DATA", "REPORT.TXT", "REPORT.TXT"},
      {"REMOTE", "", "C:\\DATA", "MY FILE.TXT", "C:\\DATA\\MY"},
      {"REMOTE", "", "C:\\DATA", "", "C:\\DATA\\"},
      {"HOST", "D:\\IN", "C:\\OUT", "A.B", "D:\\IN\\A.B"},
      {"HOSTS", "D:\\IN", "C:\\OUT", "A.B", "C:\\OUT\\A.B"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.role) + " " + c.remotePath + " " + c.fileName);
    startup.firstParameter.Assign(c.role);
    SetField(kHostPathRow, c.hostPath);
    SetField(kRemotePathRow, c.remotePath);
    SetField(kFileNameRow, c.fileName);
    // Pads both path fields to 30 characters, as in the real form, so the cut at the first blank
    // is what removes the padding.
    FieldOfRow(kHostPathRow).SetLength(30);
    FieldOfRow(kRemotePathRow).SetLength(30);
    BuildFilePath();
    EXPECT_EQ(form.filePath.view(), c.expected);
  }
  // A name field beginning with a blank and no path: nothing is cut.
  startup.firstParameter.Assign("REMOTE");
  SetField(kRemotePathRow, "");
  SetField(kFileNameRow, " X");
  BuildFilePath();
  // The blank at position 0 is the one the final cut skips, so the padded name stays whole: " X"
  // plus its padding.
  EXPECT_EQ(form.filePath.view(), " X" + std::string(30, ' '));
}

TEST(TransferRoleTest, AnEndSendsWhenTheDirectionLeavesIt) {
  struct Case {
    const char* role;
    bool toHost;
    bool sends;
  };
  // Only the exact role HOST counts as the host end; HOSTS and OTHER act as the remote end.
  for (Case c :
       {Case{"HOST", false, true}, Case{"HOST", true, false}, Case{"REMOTE", true, true},
        Case{"REMOTE", false, false}, Case{"OTHER", true, true}, Case{"OTHER", false, false}}) {
    startup.firstParameter.Assign(c.role);
    serial::linkState.remoteToHost = c.toHost;
    EXPECT_EQ(IsSendingEnd(), c.sends) << c.role << " " << c.toHost;
  }
}

TEST(DecoderStateTest, RemembersTheLastByteButNeverTheTimeout) {
  // 256, the timeout value, is never kept: it gives 3, the value after a complete pair. A received
  // 00h is kept as 00h.
  EXPECT_EQ(DecoderByteAfterTransfer(256), 3);
  EXPECT_EQ(DecoderByteAfterTransfer(0xFF), 0xFF);
  EXPECT_EQ(DecoderByteAfterTransfer(0x0B), 0x0B);
  EXPECT_EQ(DecoderByteAfterTransfer(0x00), 0x00);
  EXPECT_EQ(DecoderByteAfterTransfer(0xFE), 0xFE);
}

// A missing source file: Reset fails, the reading message is shown, and with no reply every
// attempt up to the fifth is made.
TEST_F(TransferCommandTest, MissingSourceFileIsReportedAndRelayedAfterFiveUnansweredAttempts) {
  OpenWindow("REMOTE", true, "MISSING.TXT");
  std::string shownWhileCancelling;
  pc::test::OnPeerReceives(1, [&](uint8_t) {
    if (shownWhileCancelling.empty()) shownWhileCancelling = StatusShown();
  });
  uint64_t start = pc::test::NowMs();
  TransferCommand();
  // The path message waits 2000 ms, and each unanswered attempt costs two 1000 ms pauses plus a 1
  // s reply wait: 2000 + 5 × 3000 at least.
  EXPECT_GE(pc::test::NowMs() - start, 2000u + 5 * 3000u);
  EXPECT_EQ(shownWhileCancelling, "Reading MISSING.TXT" + std::string(12, ' '));
  EXPECT_EQ(pc::test::TakeSent(1), Joined({Repeated(kCancelAttempt, 5), StatusRelay(32)}));
  EXPECT_EQ(StatusShown(), "Transfer aborted." + std::string(14, ' '));
  ExpectCommandLeftFlagsClear();
}

// The status text "Reading " plus a long path would pass the 31 columns of the field; only those
// 31 may be written.
TEST_F(TransferCommandTest, ALongPathInTheStatusLineIsClippedAtTheWindowsBorder) {
  const std::string name = "A_MISSING_FILE_WITH_A_LONG.TXT";
  const std::string directory = "C:\\SOME\\RATHER\\DEEP\\FOLDER\\";
  SetField(kRemotePathRow, directory);
  OpenWindow("REMOTE", true, name);
  std::string directionRow = ScreenText(16, 19, 63);
  std::string hintRow = ScreenText(17, 19, 63);
  std::string bottomBorder = ScreenText(18, 16, 64);
  std::string shownWhileCancelling;
  pc::test::OnPeerReceives(1, [&](uint8_t) {
    if (shownWhileCancelling.empty()) shownWhileCancelling = StatusShown();
  });
  TransferCommand();
  // As much of the text as the status row holds, up to the right border.
  EXPECT_EQ(shownWhileCancelling, ("Reading " + directory + name).substr(0, 31));
  // The rows below the status line and the frame must be unchanged after the message.
  EXPECT_EQ(ScreenText(16, 19, 63), directionRow);
  EXPECT_EQ(ScreenText(17, 19, 63), hintRow);
  EXPECT_EQ(ScreenText(18, 16, 64), bottomBorder);
  EXPECT_EQ(console::test::CharAt(64, 15), 0xBA);  // the right border beside it
}

// A transfer that ends without any reply leaves the decoder at 3, not at the low byte of the
// timeout, so an extended key that follows is decoded as one key.
TEST_F(TransferCommandTest, OtherEndsExtendedKeyIsDecodedAfterATransferThatEndedInSilence) {
  OpenWindow("REMOTE", true, "MISSING.TXT");
  TransferCommand();
  EXPECT_EQ(serial::linkState.previousLineByte, 3);
  uint16_t column = form.cursorColumn;
  // Right arrow from the other end: 00h, then scan code 4Dh.
  pc::test::PeerSends(1, Joined({KeyMessage(0x00), KeyMessage(0x4D)}));
  KeyLoopStep();
  EXPECT_EQ(form.cursorColumn, column + 1);
  EXPECT_EQ(form.editLine.view().substr(0, 11), "MISSING.TXT");
}

// Acknowledged on the first attempt, the exchange ends after one attempt, and the decoder
// continues from the last FFh it received.
TEST_F(TransferCommandTest, CancelExchangeEndsOnTheOtherEndsAcknowledgements) {
  OpenWindow("REMOTE", true, "MISSING.TXT");
  OtherEndAcknowledgesCancels();
  TransferCommand();
  EXPECT_EQ(pc::test::TakeSent(1), Joined({kCancelAttempt, StatusRelay(32)}));
  EXPECT_EQ(serial::linkState.previousLineByte, 0xFF);
  ExpectCommandLeftFlagsClear();
}

TEST_F(TransferCommandTest, RefusedOverwriteLeavesTheFileUntouched) {
  // n, N and Escape all refuse. The x pressed first is sent to the other end like the answer but
  // is not an answer, so the question stays open.
  for (uint8_t answer : {uint8_t{'n'}, uint8_t{'N'}, uint8_t{0x1B}}) {
    SCOPED_TRACE(answer);
    Restart();
    cancelBytes_ = 0;
    WriteWholeFile("REPORT.TXT", "the old contents");
    OpenWindow("REMOTE", false, "REPORT.TXT");
    OtherEndAcknowledgesCancels();
    console::test::PressKeys(std::vector<uint8_t>{'x', answer});
    TransferCommand();
    EXPECT_EQ(pc::test::TakeSent(1), Joined({kFileExistsMarks, KeyMessage('x'), KeyMessage(answer),
                                             kCancelAttempt, StatusRelay(11)}));
    EXPECT_EQ(ReadWholeFile("REPORT.TXT"), "the old contents");
    EXPECT_EQ(DirectoryEntries("."), std::vector<std::string>{"REPORT.TXT"});
    EXPECT_EQ(StatusShown(), "Transfer aborted." + std::string(14, ' '));
    ExpectCommandLeftFlagsClear();
  }
}

// Y was answered, but the other end gives up, either in place of the header or in place of block
// 2. Either way the old file stays and no fresh file is left beside it.
TEST_F(TransferCommandTest, OverwriteAcceptedButTransferAbortedKeepsTheOldFile) {
  const std::vector<std::pair<const char*, int>> cases = {
      {"the other end gives up before the header", 0},
      {"the other end gives up after the first block", 2},
  };
  for (const auto& [name, abortBefore] : cases) {
    SCOPED_TRACE(name);
    Restart();
    WriteWholeFile("REPORT.TXT", "the old contents");
    OpenWindow("HOST", true, "REPORT.TXT");
    OtherEndSends("REPORT.TXT", std::string(3000, 'n'), abortBefore);
    console::test::PressKeys("y");
    TransferCommand();
    EXPECT_EQ(ReadWholeFile("REPORT.TXT"), "the old contents");
    EXPECT_EQ(DirectoryEntries("."), std::vector<std::string>{"REPORT.TXT"});
    Bytes sent = pc::test::TakeSent(1);
    ASSERT_GE(sent.size(), 2u);
    // An end whose partner gave up acknowledges with FFh FFh, and that is the last thing it sends.
    EXPECT_EQ(Bytes(sent.end() - 2, sent.end()), Bytes({0xFF, 0xFF}));
    EXPECT_EQ(StatusShown(), "Aborted by other end." + std::string(10, ' '));
    ExpectCommandLeftFlagsClear();
  }
}

TEST_F(TransferCommandTest, CompletedTransferPutsTheReceivedFileInPlace) {
  struct Case {
    const char* name;
    const char* existing;  // nullptr: no file yet
    Bytes keys;
    std::string content;
  };
  // The empty-file case gets EOT in answer to the first block request and still replaces the
  // longer old file.
  const std::vector<Case> cases = {
      {"new file", nullptr, {}, "fresh"},
      {"overwrite answered y", "older and longer contents", {'y'}, "fresh"},
      {"three blocks", nullptr, {}, std::string(2500, 'b')},
      {"empty file over an old one", "old", {'y'}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    stage_ = 0;
    if (c.existing != nullptr) WriteWholeFile("REPORT.TXT", c.existing);
    OpenWindow("REMOTE", false, "REPORT.TXT");
    OtherEndSends("REPORT.TXT", c.content);
    console::test::PressKeys(c.keys);
    TransferCommand();
    EXPECT_EQ(ReadWholeFile("REPORT.TXT"), c.content);
    // Only the target name remains: the fresh file was put in its place rather than left beside
    // it.
    EXPECT_EQ(DirectoryEntries("."), std::vector<std::string>{"REPORT.TXT"});
    EXPECT_EQ(StatusShown(), "Transfer complete" + std::string(14, ' '));
    ExpectCommandLeftFlagsClear();
  }
}

// Regression: a dangling symbolic link at the target was replaced without
// the question. A link, dangling or not, is asked about as a file is; on Y
// the link itself gives way to the received file and its target is left
// as it was, on N the link stays.
TEST_F(TransferCommandTest, ASymbolicLinkAtTheTargetIsAskedAboutAndOnlyTheLinkIsEverReplaced) {
  struct Case {
    const char* name;
    const char* target;  // what the link points at
    bool targetExists;
    uint8_t answer;
  };
  const Case cases[] = {
      {"dangling, kept", "GONE.TXT", false, 'n'},
      {"dangling, replaced", "GONE.TXT", false, 'y'},
      {"to a file, kept", "OTHER.TXT", true, 'n'},
      {"to a file, replaced", "OTHER.TXT", true, 'y'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    cancelBytes_ = 0;
    stage_ = 0;
    if (c.targetExists) WriteWholeFile(c.target, "the target's contents");
    ASSERT_EQ(symlink(c.target, "REPORT.TXT"), 0);
    OpenWindow("REMOTE", false, "REPORT.TXT");
    OtherEndAcknowledgesCancels();
    OtherEndSends("REPORT.TXT", "fresh");
    console::test::PressKeys(std::vector<uint8_t>{c.answer});
    TransferCommand();
    Bytes sent = pc::test::TakeSent(1);
    ASSERT_GE(sent.size(), kFileExistsMarks.size());
    EXPECT_EQ(Bytes(sent.begin(), sent.begin() + 10), kFileExistsMarks);
    struct stat entry;
    ASSERT_EQ(lstat("REPORT.TXT", &entry), 0);
    if (c.answer == 'y') {
      EXPECT_TRUE(S_ISREG(entry.st_mode));
      EXPECT_EQ(ReadWholeFile("REPORT.TXT"), "fresh");
      EXPECT_EQ(StatusShown(), "Transfer complete" + std::string(14, ' '));
    } else {
      EXPECT_TRUE(S_ISLNK(entry.st_mode));
      EXPECT_EQ(StatusShown(), "Transfer aborted." + std::string(14, ' '));
    }
    // The link's target is never written, and a missing target is never created.
    if (c.targetExists) {
      EXPECT_EQ(ReadWholeFile(c.target), "the target's contents");
    } else {
      EXPECT_NE(lstat(c.target, &entry), 0) << "a dangling link's target was created";
    }
    ExpectCommandLeftFlagsClear();
  }
}

TEST_F(TransferCommandTest, AltSInTheKeyLoopSendsTheFileNamedByTheForm) {
  const std::string content(1500, 'q');
  // The remote path field holds "out" while the directory is OUT, so this test needs a host where
  // that path resolves to OUT.
  std::filesystem::create_directory("OUT");
  WriteWholeFile("OUT/DATA.BIN", content);
  SetField(kRemotePathRow, "out");
  OpenWindow("REMOTE", true, "DATA.BIN");
  // The receiving end: asks for the header, then for the blocks, and
  // acknowledges each block and the EOT.
  const size_t headerBytes = 40, blockBytes = 1029;
  // The receiving end's side of the exchange, counted from the bytes it hears. A block request
  // goes out after the 40-byte header, an ACK after each 1029-byte block, and another ACK after
  // the EOT.
  Bytes heard;
  pc::test::OnPeerReceives(1, [&](uint8_t b) {
    heard.push_back(b);
    // n is used only once four bytes were heard, the two key messages that mirror ALT S to the
    // other end.
    size_t n = heard.size() - 4;  // after the mirrored ALT S
    if (heard.size() < 4) return;
    if (n == headerBytes) pc::test::PeerSends(1, {0x43}, 5);
    if (n > headerBytes && (n - headerBytes) % blockBytes == 0) pc::test::PeerSends(1, {0x06}, 5);
    if (b == 0x04 && n == headerBytes + 2 * blockBytes + 1) pc::test::PeerSends(1, {0x06}, 5);
  });
  // The other end's header request, sent with a delay so that it arrives once the key has started
  // the command.
  pc::test::PeerSends(1, {0x45}, 100);
  // 00h 1Fh is ALT S as an extended key; one key loop step both mirrors it and runs the whole
  // transfer.
  console::test::PressKeys(std::vector<uint8_t>{0x00, 0x1F});
  KeyLoopStep();
  Bytes sent = pc::test::TakeSent(1);
  EXPECT_EQ(sent, Joined({KeyMessage(0x00),
                          KeyMessage(0x1F),
                          HeaderFor("DATA.BIN", 1500),
                          BlockFor(1, content.substr(0, 1024)),
                          BlockFor(2, content.substr(1024)),
                          {0x04}}));
  EXPECT_EQ(StatusShown(), "Transfer complete" + std::string(14, ' '));
  // The size row of the window shows the 1500 bytes read by FileSize.
  EXPECT_EQ(ScreenText(13, 33, 36), "1500");
  ExpectCommandLeftFlagsClear();
}

// The line goes dead before block 3 of 3. The process ends, and the way out removes the fresh
// file, so only the old file or nothing is left.
TEST_F(TransferCommandTest, CarrierLostDuringReceptionLeavesNoPartialFile) {
  struct Case {
    const char* name;
    const char* existing;  // nullptr: no file yet
    Bytes keys;
  };
  const std::vector<Case> cases = {
      {"new file", nullptr, {}},
      {"overwrite answered y", "the old contents", {'y'}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    if (c.existing != nullptr) WriteWholeFile("REPORT.TXT", c.existing);
    OpenWindow("REMOTE", false, "REPORT.TXT");
    // Two of three blocks arrive, then the line goes dead.
    OtherEndSends("REPORT.TXT", std::string(3000, 'p'), 3, true);
    console::test::PressKeys(c.keys);
    EXPECT_THROW(TransferCommand(), pc::test::ProcessEnded);
    std::vector<std::string> expected;
    if (c.existing != nullptr) expected.push_back("REPORT.TXT");
    EXPECT_EQ(DirectoryEntries("."), expected);
    if (c.existing != nullptr) {
      EXPECT_EQ(ReadWholeFile("REPORT.TXT"), c.existing);
    }
  }
}

TEST_F(TransferCommandTest, UnusableTargetsAreRefusedAndRelayedWithTheirResult) {
  struct Case {
    const char* name;
    const char* role;
    bool toHost;
    const char* fileName;
    bool readOnlyFile;
    bool readOnlyDirectory;
    bool needsPermissions;
    const char* message;
    const char* shownPath;
    uint8_t relayed;
  };
  const std::vector<Case> cases = {
      {"read-only target", "REMOTE", false, "REPORT.TXT", true, false, true, "opening ",
       "REPORT.TXT", 35},
      {"new file in a read-only directory", "REMOTE", false, "NEW.TXT", false, true, true,
       "opening ", "NEW.TXT", 35},
      {"read-only source", "REMOTE", true, "REPORT.TXT", true, false, true, "Reading ",
       "REPORT.TXT", 35},
      {"missing directory", "HOST", true, "REPORT.TXT", false, false, false, "opening ",
       "NODIR\\REPORT.TXT", 33},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    cancelBytes_ = 0;
    // Undoes a read-only scratch directory from a previous case before the next case writes into
    // it.
    std::filesystem::permissions(scratch_, std::filesystem::perms::all);
    WriteWholeFile("REPORT.TXT", "the old contents");
    if (c.readOnlyFile) {
      std::filesystem::permissions("REPORT.TXT", std::filesystem::perms::owner_read |
                                                     std::filesystem::perms::group_read |
                                                     std::filesystem::perms::others_read);
    }
    if (c.readOnlyDirectory) {
      std::filesystem::permissions(
          scratch_, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                        std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                        std::filesystem::perms::others_exec);
    }
    // The host end's path field names a directory that does not exist, so opening fails without
    // any permission setting.
    if (std::string(c.role) == "HOST") SetField(kHostPathRow, "NODIR");
    OpenWindow(c.role, c.toHost, c.fileName);
    std::string shownWhileCancelling;
    pc::test::OnPeerReceives(1, [&, this](uint8_t b) {
      if (shownWhileCancelling.empty()) shownWhileCancelling = StatusShown();
      cancelBytes_ = (b == 0x0B) ? cancelBytes_ + 1 : 0;
      if (cancelBytes_ == 2) {
        cancelBytes_ = 0;
        pc::test::PeerSends(1, {0xFF, 0xFF}, 5);
      }
    });
    {
      // The guard is scoped to the command alone, so the checks after it run with the test's own
      // rights again.
      Unprivileged user;
      // Root ignores permission bits, so those cases would not fail as meant; the missing
      // directory fails either way and always runs.
      if (c.needsPermissions && !user.active()) {
        GTEST_SKIP() << "cannot drop privileges here, so file permissions do not apply";
      }
      TransferCommand();
    }
    std::string expectedLine = std::string(c.message) + c.shownPath;
    // The message and path, padded to the 31 columns of the status field.
    EXPECT_EQ(shownWhileCancelling, expectedLine + std::string(31 - expectedLine.size(), ' '));
    EXPECT_EQ(pc::test::TakeSent(1), Joined({kCancelAttempt, StatusRelay(c.relayed)}));
    // Whatever was refused, the old REPORT.TXT is unchanged and no fresh file is left in the
    // directory.
    EXPECT_EQ(ReadWholeFile("REPORT.TXT"), "the old contents");
    EXPECT_EQ(DirectoryEntries("."), std::vector<std::string>{"REPORT.TXT"});
    ExpectCommandLeftFlagsClear();
  }
}

}  // namespace
}  // namespace control::test
