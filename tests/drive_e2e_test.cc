// What each end shares: kestrel and the HOST it starts serve kestrel's
// folder, plover serves the folder it was started in, and no path typed
// into the form at either end reaches outside the other end's folder.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "tests/harness.h"

namespace {

using e2e::BinPath;
using e2e::FileExists;
using e2e::PatternBytes;
using e2e::ReadFileBytes;
using e2e::Rig;
using e2e::WriteFileBytes;

using e2e::FilesIn;
using e2e::kFormHome;
using e2e::kTransferWindowTitle;

constexpr const char* kFailed = "Transfer aborted.";
constexpr const char* kComplete = "Transfer complete";
constexpr int kOutcomeMs = 60000;

// A rig whose scratch folder also holds `outside`, which neither end
// shares, and in each end's folder links out of it and within it:
// FILEOUT.TXT to outside's secret (absolute), DIROUT to outside
// (relative), DIRIN to the end's own SUB folder.
class SharedFolders : public ::testing::Test {
 protected:
  std::unique_ptr<Rig> rig;
  std::string outside;
  bool remoteToHost = false;
  std::string fields[3];  // File Name, Host Path, Remote Path as typed

  void SetUp() override {
    rig = std::make_unique<Rig>();
    outside = rig->scratch + "/outside";
    mkdir(outside.c_str(), 0777);
    WriteFileBytes(outside + "/SECRET.TXT", "secret");
    for (const std::string& dir : {rig->hostDir, rig->remoteDir}) {
      mkdir((dir + "/SUB").c_str(), 0777);
      WriteFileBytes(dir + "/SUB/INNER.TXT", "inner of " + dir);
      ASSERT_EQ(symlink((outside + "/SECRET.TXT").c_str(), (dir + "/FILEOUT.TXT").c_str()), 0);
      ASSERT_EQ(symlink("../outside", (dir + "/DIROUT").c_str()), 0);
      ASSERT_EQ(symlink("SUB", (dir + "/DIRIN").c_str()), 0);
    }
  }

  void Launch() {
    rig->StartHost();
    ASSERT_TRUE(rig->WaitFor("host", "COM1")) << rig->Screen("host");
    rig->StartRemote();
    ASSERT_TRUE(rig->WaitFor("remote", kTransferWindowTitle)) << rig->Screen("remote");
    ASSERT_TRUE(rig->WaitFor("host", kTransferWindowTitle)) << rig->Screen("host");
    for (const char* window : {"host", "remote"})
      ASSERT_TRUE(rig->WaitCursor(window, kFormHome)) << rig->Screen(window);
  }

  // Sets the field the cursor is on, at the remote end (both forms
  // change), and moves down to the next field.
  void Field(int row, const std::string& text) {
    std::string& shown = fields[row];
    if (shown != text) {
      rig->Keys("remote", {"Home"});
      for (size_t i = 0; i < shown.size(); ++i) rig->Keys("remote", {"Delete"});
      rig->Type("remote", text);
      shown = text;
    }
    rig->Keys("remote", {"Down"});
  }

  // Fills the form and starts the transfer; returns once the sending end
  // shows `senderText` and the receiving end `receiverText`.
  bool Transfer(const std::string& name, const std::string& hostPath, const std::string& remotePath,
                bool toHost, const std::string& senderText, const std::string& receiverText) {
    Field(0, name);
    Field(1, hostPath);
    Field(2, remotePath);  // back on the File Name row
    if (toHost != remoteToHost) {
      rig->Keys("remote", {"M-d"});
      remoteToHost = toHost;
      if (!rig->WaitFor("host", toHost ? "REMOTE > HOST" : "HOST > REMOTE", 10000)) return false;
    }
    std::string sender = toHost ? "remote" : "host";
    std::string receiver = toHost ? "host" : "remote";
    // The status line is cleared at the start. An outcome shown before
    // must go first; a failure's own outcome comes seconds later.
    bool senderShown = rig->Screen(sender).find(senderText) != std::string::npos;
    bool receiverShown = rig->Screen(receiver).find(receiverText) != std::string::npos;
    rig->Keys("remote", {"M-s"});
    return (!senderShown || rig->WaitGone(sender, senderText, 10000)) &&
           (!receiverShown || rig->WaitGone(receiver, receiverText, 10000)) &&
           rig->WaitFor(sender, senderText, kOutcomeMs) &&
           rig->WaitFor(receiver, receiverText, kOutcomeMs);
  }

  // Tries one escape against the folder of one end (the server); the other
  // end offers NEW.TXT to write.
  void TryEscape(bool serverIsHost, const struct Escape& e);
  // Moves a file through a link that stays inside the serving end's folder.
  void FollowInnerLink(bool serverIsHost);
};

struct Escape {
  const char* label;  // names the test case
  const char* name;
  const char* path;  // the serving end's path field
  bool serverSends;  // the serving end reads the file (else it writes it)
  const char* error;
};

// The escape attempts, tried against one end's folder by the user at the
// other end: reading and writing through "..", "C:..", "\..", a drive
// nobody mounted, and links to a file and to a folder outside.
constexpr Escape kEscapes[] = {
    {"ReadDotDot", "SECRET.TXT", "..\\outside\\", true, "Path not found"},
    {"ReadDriveDotDot", "SECRET.TXT", "C:..\\outside\\", true, "Path not found"},
    {"ReadRootDotDot", "SECRET.TXT", "\\..\\outside\\", true, "Path not found"},
    {"ReadUnmountedDrive", "SECRET.TXT", "D:\\", true, "Path not found"},
    {"ReadLinkToAFileOutside", "FILEOUT.TXT", "", true, "File not found"},
    {"ReadThroughLinkToAFolderOutside", "SECRET.TXT", "DIROUT\\", true, "Path not found"},
    {"WriteDotDot", "NEW.TXT", "..\\outside\\", false, "Path not found"},
    {"WriteThroughLinkToAFolderOutside", "NEW.TXT", "DIROUT\\", false, "Path not found"},
    {"WriteUnmountedDrive", "NEW.TXT", "E:\\", false, "Path not found"},
};

void SharedFolders::TryEscape(bool serverIsHost, const Escape& e) {
  const std::string clientDir = serverIsHost ? rig->remoteDir : rig->hostDir;
  WriteFileBytes(clientDir + "/NEW.TXT", "new");
  std::vector<std::string> outsideBefore = FilesIn(outside);
  std::vector<std::string> clientBefore = FilesIn(clientDir);
  SCOPED_TRACE(std::string(e.name) + " at \"" + e.path + "\"");
  bool toHost = serverIsHost ? !e.serverSends : e.serverSends;
  std::string hostPath = serverIsHost ? e.path : "";
  std::string remotePath = serverIsHost ? "" : e.path;
  // The end that failed shows why, then gives up; the other end shows
  // the reason it was told.
  bool senderFails = e.serverSends;
  ASSERT_TRUE(Transfer(e.name, hostPath, remotePath, toHost, senderFails ? kFailed : e.error,
                       senderFails ? e.error : kFailed))
      << rig->Screen("remote") << rig->Screen("host");
  EXPECT_EQ(FilesIn(outside), outsideBefore);
  EXPECT_EQ(FilesIn(clientDir), clientBefore);
  EXPECT_EQ(ReadFileBytes(outside + "/SECRET.TXT"), "secret");
}

void SharedFolders::FollowInnerLink(bool serverIsHost) {
  const std::string serverDir = serverIsHost ? rig->hostDir : rig->remoteDir;
  const std::string clientDir = serverIsHost ? rig->remoteDir : rig->hostDir;
  bool toHost = !serverIsHost;
  ASSERT_TRUE(Transfer("INNER.TXT", serverIsHost ? "DIRIN\\" : "", serverIsHost ? "" : "DIRIN\\",
                       toHost, kComplete, kComplete))
      << rig->Screen("remote") << rig->Screen("host");
  EXPECT_EQ(ReadFileBytes(clientDir + "/INNER.TXT"), "inner of " + serverDir);
}

// One escape against one end's folder a case, so that the cases spread
// over the test runner's slots.
struct EscapeCase {
  bool serverIsHost;  // the remote user aims at kestrel's folder (else the host user at plover's)
  Escape escape;
};

void PrintTo(const EscapeCase& c, std::ostream* out) {
  *out << c.escape.label << (c.serverIsHost ? " from the remote end" : " from the host end");
}

std::vector<EscapeCase> AllEscapes() {
  std::vector<EscapeCase> cases;
  for (bool serverIsHost : {true, false})
    for (const Escape& e : kEscapes) cases.push_back({serverIsHost, e});
  return cases;
}

class SharedFolderEscapes : public SharedFolders,
                            public ::testing::WithParamInterface<EscapeCase> {};

TEST_P(SharedFolderEscapes, NoPathTypedAtOneEndReachesOutsideTheOtherEndsFolder) {
  Launch();
  TryEscape(GetParam().serverIsHost, GetParam().escape);
}

INSTANTIATE_TEST_SUITE_P(Paths, SharedFolderEscapes, ::testing::ValuesIn(AllEscapes()),
                         [](const auto& info) {
                           return std::string(info.param.serverIsHost ? "IntoKestrelsFolder"
                                                                      : "IntoTheRemoteFolder") +
                                  info.param.escape.label;
                         });

TEST_F(SharedFolders, ALinkThatStaysInsideKestrelsFolderIsFollowed) {
  Launch();
  FollowInnerLink(true);
}

TEST_F(SharedFolders, ALinkThatStaysInsideTheRemoteEndsFolderIsFollowed) {
  Launch();
  FollowInnerLink(false);
}

TEST_F(SharedFolders, KestrelSaysWhichFolderItSharesAndRefusesTheWholeFileSystem) {
  rig->StartHost();
  ASSERT_TRUE(rig->WaitFor("host", "kestrel: sharing " + rig->hostDir + " as drive C:"))
      << rig->Screen("host");
  rig->Tmux("kill-window -t rig:host");

  // Started in "/" with no drive named, either end refuses before it
  // opens its line, and says how to choose a folder.
  const std::string kestrel = "env PLOVER_COM1=" + rig->linkA + " " + BinPath("kestrel") + " 1";
  const std::string plover = "env PLOVER_COM1=" + rig->linkB + " " + BinPath("plover");
  for (const std::string window : {"kestrel", "plover"}) {
    rig->StartWindow(window, "/", window == "kestrel" ? kestrel : plover);
    ASSERT_TRUE(rig->WaitDead(window)) << rig->Screen(window);
    EXPECT_EQ(rig->DeadStatus(window), 2);
    EXPECT_NE(rig->Screen(window).find("PLOVER_DRIVE_C="), std::string::npos)
        << rig->Screen(window);
  }

  // Named explicitly, the whole file system is shared, with a warning.
  rig->StartWindow("everything", "/", "PLOVER_DRIVE_C=/ " + kestrel);
  ASSERT_TRUE(rig->WaitFor("everything", "kestrel: sharing / as drive C:"))
      << rig->Screen("everything");
  EXPECT_NE(rig->Screen("everything").find("warning: drive C: shares the whole file system"),
            std::string::npos)
      << rig->Screen("everything");
}

// A receiver killed in the middle of a file leaves nothing in its folder,
// not even under a hidden name: the file has no name until it is whole.
TEST(KilledReceiver, LeavesNoFileBehind) {
  Rig rig("--baud 19200");
  std::string source = rig.remoteDir + "/DATA.BIN";
  WriteFileBytes(source, PatternBytes(200000, 4));
  std::string target = rig.hostDir + "/DATA.BIN";
  std::string mark = rig.Mark();
  auto start = [&mark](const std::string& link, const std::vector<std::string>& args) {
    pid_t pid = fork();
    if (pid == 0) {
      putenv(mark.data());
      setenv("PLOVER_COM1", link.c_str(), 1);
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      std::vector<char*> argv;
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    return pid;
  };
  std::string peer = BinPath("engine_peer");
  pid_t receiver = start(rig.linkA, {peer, "receive", "DATA.BIN", target});
  ASSERT_GT(receiver, 0);
  pid_t sender = start(rig.linkB, {peer, "send", "DATA.BIN", source});
  ASSERT_GT(sender, 0);
  // At 1,920 bytes a second the file takes over a minute: the receiver is
  // killed once it holds a block, in a file with no name.
  long held = -1;
  e2e::WaitUntil([&] { return (held = e2e::UnnamedFileBytes(receiver, rig.hostDir)) > 0; }, 30000);
  EXPECT_GT(held, 0);
  ASSERT_EQ(waitpid(receiver, nullptr, WNOHANG), 0) << "the receiver ended early";
  kill(receiver, SIGKILL);
  waitpid(receiver, nullptr, 0);
  EXPECT_EQ(FilesIn(rig.hostDir), std::vector<std::string>());
  kill(sender, SIGKILL);
  waitpid(sender, nullptr, 0);
}

}  // namespace
