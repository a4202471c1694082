// Whole programs, the way users start them: kestrel serves the host's end
// of a nullmodem cable, plover is started at the other end, launches the
// HOST end through kestrel, and both users work in one shared form.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <ostream>
#include <string>

#include "tests/harness.h"

namespace {

using e2e::FileExists;
using e2e::PatternBytes;
using e2e::ReadFileBytes;
using e2e::Rig;
using e2e::WriteFileBytes;

constexpr const char* kTitle = e2e::kTransferWindowTitle;
// Both ends end the start-up exchange on the File Name row, column 14 of
// the inner window: screen column 32, row 10 (tmux counts from 0).
using e2e::kFormHome;

class PloverSession : public ::testing::Test {
 protected:
  std::unique_ptr<Rig> rig;

  void Launch(const std::string& nullmodemArgs = "", const std::string& remoteEnv = "",
              const std::string& hostEnv = "") {
    rig = std::make_unique<Rig>(nullmodemArgs);
    rig->StartHost(hostEnv);
    ASSERT_TRUE(rig->WaitFor("host", "COM1")) << rig->Screen("host");
    rig->StartRemote("", remoteEnv);
    ASSERT_TRUE(rig->WaitFor("remote", kTitle)) << rig->Screen("remote");
    ASSERT_TRUE(rig->WaitFor("host", kTitle)) << rig->Screen("host");
    ASSERT_TRUE(WaitCursor("host", kFormHome)) << rig->Screen("host");
    ASSERT_TRUE(WaitCursor("remote", kFormHome)) << rig->Screen("remote");
  }

  bool WaitCursor(const std::string& window, const std::string& where) {
    return rig->WaitCursor(window, where);
  }

  // Replaces the text of the field the cursor is on (typed at one end, so
  // both forms change).
  void ReplaceField(const std::string& window, const std::string& text) {
    rig->Keys(window, {"Home"});
    for (int i = 0; i < 30; ++i) rig->Keys(window, {"Delete"});
    rig->Type(window, text);
  }

  // From the File Name row: fills the three fields and leaves the cursor on
  // the File Name row again.
  void FillForm(const std::string& window, const std::string& name, const std::string& hostPath,
                const std::string& remotePath) {
    ReplaceField(window, name);
    rig->Keys(window, {"Down"});
    ReplaceField(window, hostPath);
    rig->Keys(window, {"Down"});
    ReplaceField(window, remotePath);
    rig->Keys(window, {"Down"});
  }

  std::string Row(const std::string& window, int screenRow) {
    std::string screen = rig->Screen(window);
    size_t start = 0;
    for (int row = 1; row < screenRow && start != std::string::npos; ++row)
      start = screen.find('\n', start) + 1;
    return screen.substr(start, screen.find('\n', start) - start);
  }

  bool BothShow(const std::string& text, int timeoutMs = 60000) {
    return rig->WaitFor("remote", text, timeoutMs) && rig->WaitFor("host", text, timeoutMs);
  }
};

TEST_F(PloverSession, RemoteLaunchesHostAndBothShowTheSameWindow) {
  Launch();
  for (const std::string window : {"remote", "host"}) {
    // The frame stands at screen columns 16..64, rows 6..18.
    EXPECT_EQ(Row(window, 6).substr(15, 3), "╔") << window;
    EXPECT_NE(Row(window, 7).find(kTitle), std::string::npos);
    EXPECT_EQ(Row(window, 10).substr(18 + 2, 10), "File Name:");
    EXPECT_NE(Row(window, 16).find("Transfer is from:  HOST > REMOTE"), std::string::npos);
    EXPECT_NE(Row(window, 17).find("(ALT D to switch directions ALT S to Start)"),
              std::string::npos);
  }
}

TEST_F(PloverSession, TextTypedAtEitherEndAppearsAtBoth) {
  Launch();
  rig->Type("remote", "report.txt");
  ASSERT_TRUE(BothShow("File Name:   report.txt", 10000));
  rig->Keys("host", {"Enter"});
  rig->Type("host", "C:\\IN");
  ASSERT_TRUE(BothShow("Host Path:   C:\\IN", 10000));
}

TEST_F(PloverSession, AltDAtEitherEndLeavesBothShowingTheSameDirection) {
  Launch();
  rig->Keys("remote", {"M-d"});
  ASSERT_TRUE(BothShow("REMOTE > HOST", 10000));
  rig->Keys("host", {"M-d"});
  ASSERT_TRUE(BothShow("HOST > REMOTE", 10000));
  rig->Keys("host", {"M-d"});
  ASSERT_TRUE(BothShow("REMOTE > HOST", 10000));
}

struct TransferCase {
  size_t size;
  bool remoteToHost;
};

void PrintTo(const TransferCase& c, std::ostream* out) {
  *out << c.size << " bytes " << (c.remoteToHost ? "REMOTE > HOST" : "HOST > REMOTE");
}

class FileTransfer : public PloverSession, public ::testing::WithParamInterface<TransferCase> {};

TEST_P(FileTransfer, ArrivesByteIdenticalWithTransferCompleteAtBothEnds) {
  Launch();
  const TransferCase c = GetParam();
  std::string data = PatternBytes(c.size, static_cast<unsigned>(c.size));
  std::string from = (c.remoteToHost ? rig->remoteDir : rig->hostDir) + "/DATA.BIN";
  std::string to = (c.remoteToHost ? rig->hostDir : rig->remoteDir) + "/DATA.BIN";
  WriteFileBytes(from, data);
  rig->Type("remote", "DATA.BIN");
  if (c.remoteToHost) rig->Keys("remote", {"M-d"});
  ASSERT_TRUE(BothShow(c.remoteToHost ? "REMOTE > HOST" : "HOST > REMOTE", 10000));
  rig->Keys(c.remoteToHost ? "host" : "remote", {"M-s"});
  ASSERT_TRUE(BothShow("Transfer complete", 120000))
      << rig->Screen("remote") << rig->Screen("host");
  ASSERT_TRUE(FileExists(to));
  EXPECT_TRUE(ReadFileBytes(to) == data) << "received file differs";
}

INSTANTIATE_TEST_SUITE_P(BothDirections, FileTransfer,
                         ::testing::Values(TransferCase{0, true}, TransferCase{1, true},
                                           TransferCase{1024, true}, TransferCase{1025, true},
                                           TransferCase{300000, true}, TransferCase{0, false},
                                           TransferCase{1, false}, TransferCase{1024, false},
                                           TransferCase{1025, false}, TransferCase{300000, false}),
                         [](const auto& info) {
                           return std::string(info.param.remoteToHost ? "RemoteToHost"
                                                                      : "HostToRemote") +
                                  std::to_string(info.param.size);
                         });

TEST_F(PloverSession, PathsWithDriveLettersAndAnEmptyPathFieldFindTheirFiles) {
  Launch("", "PLOVER_DRIVE_C=" + std::string("/tmp"), "PLOVER_DRIVE_C=..");
  // Drive C: at the remote end is the scratch folder's parent; at the host
  // it is the scratch folder, which holds kestrel's folder "host".
  std::string scratchName = rig->scratch.substr(rig->scratch.rfind('/') + 1);
  std::string data = PatternBytes(5000, 3);
  WriteFileBytes(rig->remoteDir + "/A.BIN", data);
  // Remote path with a drive and no trailing backslash; host path with one.
  FillForm("remote", "A.BIN", "C:\\HOST\\", "C:\\" + scratchName + "\\remote");
  rig->Keys("remote", {"M-d"});
  rig->Keys("remote", {"M-s"});
  ASSERT_TRUE(BothShow("Transfer complete")) << rig->Screen("remote") << rig->Screen("host");
  EXPECT_TRUE(ReadFileBytes(rig->hostDir + "/A.BIN") == data);

  // An empty host path: the file goes to kestrel's current directory.
  WriteFileBytes(rig->remoteDir + "/B.BIN", data);
  FillForm("remote", "B.BIN", "", "C:\\" + scratchName + "\\remote\\");
  rig->Keys("remote", {"M-s"});
  ASSERT_TRUE(BothShow("Transfer complete")) << rig->Screen("remote") << rig->Screen("host");
  EXPECT_TRUE(ReadFileBytes(rig->hostDir + "/B.BIN") == data);
}

TEST_F(PloverSession, AMissingSourceFileIsReportedAtBothEnds) {
  Launch();
  rig->Type("remote", "NOSUCH.BIN");
  rig->Keys("remote", {"M-d", "M-s"});
  ASSERT_TRUE(rig->WaitFor("remote", "Reading NOSUCH.BIN", 20000)) << rig->Screen("remote");
  ASSERT_TRUE(rig->WaitFor("host", "File not found", 40000)) << rig->Screen("host");
  EXPECT_FALSE(FileExists(rig->hostDir + "/NOSUCH.BIN"));
}

struct OverwriteCase {
  const char* answerer;
  const char* answer;
  bool replaced;
};

void PrintTo(const OverwriteCase& c, std::ostream* out) {
  *out << c.answer << " at the " << c.answerer;
}

class Overwrite : public PloverSession, public ::testing::WithParamInterface<OverwriteCase> {};

TEST_P(Overwrite, TheQuestionIsAnsweredFromEitherEnd) {
  Launch();
  const OverwriteCase c = GetParam();
  std::string fresh = PatternBytes(3000, 1);
  std::string old = PatternBytes(2000, 2);
  WriteFileBytes(rig->remoteDir + "/SAME.BIN", fresh);
  WriteFileBytes(rig->hostDir + "/SAME.BIN", old);
  rig->Type("remote", "SAME.BIN");
  rig->Keys("remote", {"M-d", "M-s"});
  ASSERT_TRUE(BothShow("File exists. overwrite?", 20000))
      << rig->Screen("remote") << rig->Screen("host");
  rig->Type(c.answerer, c.answer);
  if (c.replaced) {
    ASSERT_TRUE(BothShow("Transfer complete")) << rig->Screen("remote") << rig->Screen("host");
    EXPECT_TRUE(ReadFileBytes(rig->hostDir + "/SAME.BIN") == fresh);
  } else {
    ASSERT_TRUE(BothShow("Transfer aborted.", 40000))
        << rig->Screen("remote") << rig->Screen("host");
    EXPECT_TRUE(ReadFileBytes(rig->hostDir + "/SAME.BIN") == old);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, Overwrite,
    ::testing::Values(OverwriteCase{"host", "n", false}, OverwriteCase{"remote", "N", false},
                      OverwriteCase{"remote", "y", true}, OverwriteCase{"host", "Y", true}),
    [](const auto& info) {
      return std::string(info.param.answerer) + (info.param.replaced ? "Replaces" : "Keeps");
    });

// Regression: a dangling symbolic link at the receiving end was replaced
// without the overwrite question. It is asked; on Y the link itself gives
// way to the file and the name it pointed at stays unused.
TEST_F(PloverSession, ADanglingLinkAtTheReceivingEndGetsTheOverwriteQuestion) {
  Launch();
  std::string fresh = PatternBytes(3000, 4);
  WriteFileBytes(rig->remoteDir + "/LINK.BIN", fresh);
  ASSERT_EQ(symlink("NOWHERE.BIN", (rig->hostDir + "/LINK.BIN").c_str()), 0);
  rig->Type("remote", "LINK.BIN");
  rig->Keys("remote", {"M-d", "M-s"});
  ASSERT_TRUE(BothShow("File exists. overwrite?", 20000))
      << rig->Screen("remote") << rig->Screen("host");
  rig->Type("host", "Y");
  ASSERT_TRUE(BothShow("Transfer complete")) << rig->Screen("remote") << rig->Screen("host");
  struct stat entry;
  ASSERT_EQ(lstat((rig->hostDir + "/LINK.BIN").c_str(), &entry), 0);
  EXPECT_TRUE(S_ISREG(entry.st_mode));
  EXPECT_TRUE(ReadFileBytes(rig->hostDir + "/LINK.BIN") == fresh);
  EXPECT_FALSE(FileExists(rig->hostDir + "/NOWHERE.BIN"));
}

// The form's rows as one end shows them: the File Name, Host Path and
// Remote Path rows of the window.
std::string FormRows(const std::string& screen) {
  std::string rows;
  for (const char* label : {"File Name:", "Host Path:", "Remote Path:"}) {
    size_t at = screen.find(label);
    if (at == std::string::npos) return "";
    rows += screen.substr(at, screen.find('\n', at) - at) + "\n";
  }
  return rows;
}

// Regression: a PLOVER.CNF of random bytes filled the REMOTE's form with
// characters the HOST's form drops, so the two forms differed from the
// start. Whatever the file holds, both ends show the same form.
TEST_F(PloverSession, APloverCnfOfRandomBytesGivesBothEndsTheSameForm) {
  rig = std::make_unique<Rig>();
  std::string noise = PatternBytes(60, 9);
  for (size_t i = 0; i < noise.size(); ++i)
    if (noise[i] == '\r' || noise[i] == 0x1A) noise[i] = 'x';  // one line each, to the end
  WriteFileBytes(rig->remoteDir + "/PLOVER.CNF",
                 noise.substr(0, 30) + "\r\n" + noise.substr(30) + "\r\n1\r\n");
  rig->StartHost();
  ASSERT_TRUE(rig->WaitFor("host", "COM1")) << rig->Screen("host");
  rig->StartRemote();
  ASSERT_TRUE(rig->WaitFor("remote", kTitle)) << rig->Screen("remote");
  ASSERT_TRUE(rig->WaitFor("host", kTitle)) << rig->Screen("host");
  ASSERT_TRUE(WaitCursor("host", kFormHome)) << rig->Screen("host");
  ASSERT_TRUE(WaitCursor("remote", kFormHome)) << rig->Screen("remote");
  std::string remote = FormRows(rig->Screen("remote"));
  ASSERT_FALSE(remote.empty()) << rig->Screen("remote");
  EXPECT_EQ(FormRows(rig->Screen("host")), remote);
}

TEST_F(PloverSession, CtrlXAtTheReceivingEndLeavesNoFileAndTellsTheSender) {
  Launch("--baud 19200");
  WriteFileBytes(rig->remoteDir + "/BIG.BIN", PatternBytes(300000, 9));
  rig->Type("remote", "BIG.BIN");
  rig->Keys("remote", {"M-d", "M-s"});
  ASSERT_TRUE(rig->WaitReceiving(rig->hostDir, e2e::kAFewBlocksBytes)) << rig->Screen("host");
  rig->Keys("host", {"C-x"});
  ASSERT_TRUE(rig->WaitFor("remote", "Aborted by other end.", 40000)) << rig->Screen("remote");
  ASSERT_TRUE(rig->WaitFor("remote", "Transfer aborted.", 40000)) << rig->Screen("remote");
  ASSERT_TRUE(rig->WaitFor("host", "Transfer aborted.", 40000)) << rig->Screen("host");
  EXPECT_FALSE(FileExists(rig->hostDir + "/BIG.BIN"));
}

TEST_F(PloverSession, QuitWithYSavesTheConfigurationAndBothEndsLeave) {
  Launch();
  rig->Keys("remote", {"Enter"});
  rig->Type("remote", "C:\\HOSTDIR");
  rig->Keys("remote", {"Enter"});
  rig->Type("remote", "C:\\MINE");  // edited but not left: still saved
  rig->Keys("remote", {"M-d"});
  ASSERT_TRUE(BothShow("REMOTE > HOST", 10000));
  rig->Keys("remote", {"Escape"});
  ASSERT_TRUE(BothShow("Do you wish to Quit (Y/N/Q)", 10000));
  rig->Type("remote", "y");
  ASSERT_TRUE(rig->WaitDead("remote", 20000));
  EXPECT_EQ(rig->DeadStatus("remote"), 0);
  std::string saved = ReadFileBytes(rig->remoteDir + "/PLOVER.CNF");
  EXPECT_EQ(saved, "C:\\HOSTDIR" + std::string(20, ' ') + "\r\nC:\\MINE" + std::string(23, ' ') +
                       "\r\n1\r\n");
  // The HOST end hands the line back to kestrel, which serves it again.
  ASSERT_TRUE(rig->WaitGone("host", kTitle, 20000)) << rig->Screen("host");
}

TEST_F(PloverSession, QuitWithQLeavesWithoutSavingAndNReturnsToTheForm) {
  Launch();
  rig->Keys("host", {"Escape"});
  ASSERT_TRUE(BothShow("Do you wish to Quit (Y/N/Q)", 10000));
  rig->Type("host", "n");
  ASSERT_TRUE(BothShow("(ALT D to switch directions ALT S to Start)", 10000));
  rig->Keys("remote", {"Escape"});
  ASSERT_TRUE(BothShow("Do you wish to Quit (Y/N/Q)", 10000));
  rig->Type("remote", "q");
  ASSERT_TRUE(rig->WaitDead("remote", 20000));
  EXPECT_FALSE(FileExists(rig->remoteDir + "/PLOVER.CNF"));
  ASSERT_TRUE(rig->WaitGone("host", kTitle, 20000)) << rig->Screen("host");
}

TEST_F(PloverSession, AHangUpMidTransferEndsBothEndsAndLeavesNoPartialFile) {
  Launch("--hangup-after 150000");
  WriteFileBytes(rig->remoteDir + "/BIG.BIN", PatternBytes(300000, 5));
  rig->Type("remote", "BIG.BIN");
  rig->Keys("remote", {"M-d", "M-s"});
  // "Carrier Lost" stands for a second before the program ends.
  ASSERT_TRUE(rig->WaitFor("remote", "Carrier Lost", 60000)) << rig->Screen("remote");
  ASSERT_TRUE(rig->WaitDead("remote", 20000)) << rig->Screen("remote");
  EXPECT_EQ(rig->DeadStatus("remote"), 1);
  ASSERT_TRUE(rig->WaitGone("host", kTitle, 60000)) << rig->Screen("host");
  EXPECT_FALSE(FileExists(rig->hostDir + "/BIG.BIN"));
}

}  // namespace
