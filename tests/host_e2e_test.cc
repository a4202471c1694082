// A host that serves caller after caller: callers that are killed, that
// flood the line, that leave noise on it, and programs that cannot start,
// run as users run them (kestrel at one end of a nullmodem, plover at the
// other, in tmux).
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tests/harness.h"

namespace {

using e2e::BinPath;
using e2e::PatternBytes;
using e2e::Rig;
using e2e::WriteFileBytes;

constexpr const char* kTitle = "Kestrel transfer window";

std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A TCP port on 127.0.0.1 that nobody listens on just now.
int FreeTcpPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  int port = -1;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
    port = ntohs(address.sin_port);
  close(fd);
  return port;
}

// A program of the test's own on one end of the cable.
int OpenRawLine(const std::string& path) {
  int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return fd;
  termios mode;
  tcgetattr(fd, &mode);
  cfmakeraw(&mode);
  tcsetattr(fd, TCSANOW, &mode);
  return fd;
}

class HostServes : public ::testing::Test {
 protected:
  std::unique_ptr<Rig> rig;

  // kestrel on end A, then a REMOTE on end B that reaches the window at both ends.
  void Connect(const std::string& nullmodemArgs = "", const std::string& hostEnv = "",
               const std::string& remoteEnv = "") {
    rig = std::make_unique<Rig>(nullmodemArgs);
    rig->StartHost(hostEnv);
    ASSERT_TRUE(rig->WaitFor("host", "COM1")) << rig->Screen("host");
    ReachWindowAgain(remoteEnv);
  }

  // A (new) REMOTE in the "remote" window; both ends show the window.
  void ReachWindowAgain(const std::string& remoteEnv = "") {
    rig->Tmux("kill-window -t rig:remote");
    rig->StartRemote("", remoteEnv);
    ASSERT_TRUE(rig->WaitFor("remote", kTitle, 20000)) << rig->Screen("remote");
    ASSERT_TRUE(rig->WaitFor("host", kTitle, 20000)) << rig->Screen("host");
  }

  // The HOST ends within a few seconds of losing its REMOTE and kestrel
  // reports how it ended.
  void ExpectHostEndedSoon() {
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(rig->WaitGone("host", kTitle, 10000)) << rig->Screen("host");
    ASSERT_TRUE(rig->WaitFor("host", "plover ended", 5000)) << rig->Screen("host");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
  }
};

struct KillCase {
  int signalNumber;
  int remoteStatus;  // as the shell reports it
};

void PrintTo(const KillCase& c, std::ostream* out) {
  *out << strsignal(c.signalNumber);
}

class KilledRemote : public HostServes, public ::testing::WithParamInterface<KillCase> {};

TEST_P(KilledRemote, MidTransferEndsTheHostLeavesNoFileAndTheNextRemoteReachesTheWindow) {
  const KillCase c = GetParam();
  Connect("--baud 19200");
  WriteFileBytes(rig->remoteDir + "/BIG.BIN", PatternBytes(300000, 11));
  rig->Type("remote", "BIG.BIN");
  rig->Keys("remote", {"M-d", "M-s"});
  ASSERT_TRUE(rig->WaitFor("host", "Transfer under CRC protocol", 20000)) << rig->Screen("host");
  usleep(1500000);  // a few blocks in
  pid_t remote = rig->ProgramPid("remote");
  ASSERT_GT(remote, 0);
  ASSERT_EQ(kill(remote, c.signalNumber), 0);

  ExpectHostEndedSoon();
  ASSERT_TRUE(rig->WaitDead("remote", 5000));
  EXPECT_EQ(rig->DeadStatus("remote"), c.remoteStatus);
  // Neither folder keeps anything of the transfer.
  EXPECT_EQ(FilesIn(rig->hostDir), std::vector<std::string>{});
  EXPECT_EQ(FilesIn(rig->remoteDir), std::vector<std::string>{"BIG.BIN"});

  ReachWindowAgain();
}

INSTANTIATE_TEST_SUITE_P(Signals, KilledRemote,
                         ::testing::Values(KillCase{SIGTERM, 128 + SIGTERM},
                                           KillCase{SIGINT, 128 + SIGINT},
                                           KillCase{SIGKILL, 128 + SIGKILL}),
                         [](const auto& info) {
                           switch (info.param.signalNumber) {
                             case SIGTERM:
                               return std::string("Sigterm");
                             case SIGINT:
                               return std::string("Sigint");
                             default:
                               return std::string("Sigkill");
                           }
                         });

TEST_F(HostServes, ARemoteThatSaysGoodbyeWithTheQuitPairEndsTheHostAsAfterEscQ) {
  Connect();
  pid_t remote = rig->ProgramPid("remote");
  ASSERT_GT(remote, 0);
  ASSERT_EQ(kill(remote, SIGTERM), 0);
  ExpectHostEndedSoon();
  EXPECT_TRUE(rig->WaitFor("host", "plover ended (exit code 0)", 1000)) << rig->Screen("host");
  ASSERT_TRUE(rig->WaitDead("remote", 5000));
  EXPECT_EQ(rig->DeadStatus("remote"), 128 + SIGTERM);
  // The terminal is sane again: the shell's output is plain lines.
  EXPECT_EQ(rig->Screen("remote").find(kTitle), std::string::npos);
}

TEST_F(HostServes, OverTcpAClosedConnectionEndsTheHostAndKestrelListensAgain) {
  int port = FreeTcpPort();
  ASSERT_GT(port, 0);
  std::string listen = "PLOVER_COM1=listen:" + std::to_string(port);
  std::string call = "PLOVER_COM1=tcp:127.0.0.1:" + std::to_string(port);
  Connect("", listen, call);
  pid_t remote = rig->ProgramPid("remote");
  ASSERT_GT(remote, 0);
  ASSERT_EQ(kill(remote, SIGKILL), 0);
  ExpectHostEndedSoon();
  EXPECT_TRUE(rig->WaitFor("host", "plover ended (exit code 1)", 1000)) << rig->Screen("host");
  ReachWindowAgain(call);
}

TEST_F(HostServes, ACallerThatFloodsTheLineAndNeverReadsCannotKeepKestrelFromEnding) {
  rig = std::make_unique<Rig>();
  rig->StartHost();
  ASSERT_TRUE(rig->WaitFor("host", "COM1")) << rig->Screen("host");
  std::fflush(nullptr);
  pid_t flooder = fork();
  ASSERT_GE(flooder, 0) << "fork failed";
  if (flooder == 0) {
    // Typed text kestrel echoes, no line ends (nothing to log); never reads.
    int line = OpenRawLine(rig->linkB);
    std::string noise;
    for (int i = 0; i < 256; ++i) noise += "ABCDEFG\x1B";
    for (;;) {
      if (line < 0 || write(line, noise.data(), noise.size()) < 0) _exit(1);
    }
  }
  // Long enough for kestrel's echo to fill everything between it and the caller.
  usleep(3000000);
  pid_t kestrel = rig->ProgramPid("host");
  ASSERT_GT(kestrel, 0);
  auto start = std::chrono::steady_clock::now();
  kill(kestrel, SIGTERM);
  bool ended = rig->WaitDead("host", 1000);
  auto took = std::chrono::steady_clock::now() - start;
  kill(flooder, SIGKILL);
  waitpid(flooder, nullptr, 0);
  ASSERT_TRUE(ended) << rig->Screen("host");
  EXPECT_LT(took, std::chrono::milliseconds(1000));
  EXPECT_EQ(rig->DeadStatus("host"), 0);
}

TEST_F(HostServes, NoiseInFrontOfTheLaunchCommandStillLaunchesTheHost) {
  rig = std::make_unique<Rig>();
  rig->StartHost();
  ASSERT_TRUE(rig->WaitFor("host", "COM1")) << rig->Screen("host");
  int line = OpenRawLine(rig->linkB);
  ASSERT_GE(line, 0);
  // Key messages of an earlier session (ESC, Alt-S), then the command.
  const std::string noise("\xE4\x1B\xFF\x00\xE0\x1F", 6);
  std::string sent = noise + "PLOVER HOST\r";
  ASSERT_EQ(write(line, sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
  ASSERT_TRUE(rig->WaitFor("host", "launched", 5000)) << rig->Screen("host");
  // This caller never answers the announcement: the HOST gives up as a
  // failed start.
  ASSERT_TRUE(rig->WaitFor("host", "plover ended (exit code 2)", 25000)) << rig->Screen("host");
  close(line);
}

struct FailureCase {
  const char* name;
  std::string command;  // run in the remote folder
  const char* says;     // on the window's screen
};

// Runs each case in a window of its own, all at once; each must end with 2
// and say why.
void ExpectEachFailsToStart(Rig& rig, const std::vector<FailureCase>& cases) {
  static int windows = 0;
  int first = windows;
  windows += static_cast<int>(cases.size());
  auto windowOf = [first](size_t i) {
    return "case" + std::to_string(first + static_cast<int>(i));
  };
  for (size_t i = 0; i < cases.size(); ++i)
    rig.StartWindow(windowOf(i), rig.remoteDir, cases[i].command);
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    std::string window = windowOf(i);
    ASSERT_TRUE(rig.WaitDead(window, 30000)) << rig.Screen(window);
    EXPECT_EQ(rig.DeadStatus(window), 2);
    // tmux scrolls a dead pane's lines into its history.
    std::string said = rig.Tmux("capture-pane -p -S -100 -t rig:" + window);
    EXPECT_NE(said.find(cases[i].says), std::string::npos) << said;
  }
}

TEST_F(HostServes, EveryFailureToStartExitsWithTwoAndTheTerminalIsCheckedBeforeTheLine) {
  rig = std::make_unique<Rig>();
  rig->StartHost();
  ASSERT_TRUE(rig->WaitFor("host", "COM1")) << rig->Screen("host");
  std::string plover = "env PLOVER_COM1='" + rig->linkB + "' " + BinPath("plover");
  ExpectEachFailsToStart(*rig, {
                                   {"standard output not a terminal", plover + " > out.txt",
                                    "standard output is not a terminal"},
                                   {"standard input not a terminal", plover + " < /dev/null",
                                    "standard input is not a terminal"},
                                   {"an unknown terminal type", "TERM=no-such-terminal " + plover,
                                    "unknown terminal type \"no-such-terminal\""},
                                   {"a terminal of 80 x 24", "stty rows 24 && " + plover,
                                    "needs a terminal of at least 80 x 25; this one is 80x24"},
                               });
  // None of them said anything to kestrel.
  std::string host = rig->Screen("host");
  EXPECT_EQ(host.find("launched"), std::string::npos) << host;
  EXPECT_EQ(host.find("refused"), std::string::npos) << host;

  ExpectEachFailsToStart(
      *rig,
      {
          {"a port that cannot be opened", "env PLOVER_COM1=/nonexistent/line " + BinPath("plover"),
           "Unable to open com 1"},
          {"a port number that is not 1 or 2", plover + " REMOTE 3", "Port number must be 1 or 2"},
          {"the HOST end without kestrel", plover + " HOST", "KESTREL not found"},
          {"kestrel on a port that cannot be opened",
           "env PLOVER_COM1=/nonexistent/line " + BinPath("kestrel"), "kestrel: cannot open COM1"},
      });

  // A port another program has: the REMOTE in the window holds it.
  rig->StartRemote();
  ASSERT_TRUE(rig->WaitFor("remote", kTitle, 20000)) << rig->Screen("remote");
  ExpectEachFailsToStart(*rig, {{"a port in use", plover, "busy"}});
}

TEST_F(HostServes, ALaunchThatNoHostAnswersExitsWithTwo) {
  rig = std::make_unique<Rig>();  // nobody on end A
  rig->StartRemote();
  ASSERT_TRUE(rig->WaitFor("remote", "Unable to load HOST PLOVER", 20000)) << rig->Screen("remote");
  ASSERT_TRUE(rig->WaitDead("remote", 10000));
  EXPECT_EQ(rig->DeadStatus("remote"), 2);
}

TEST_F(HostServes, ALongPathInTheStatusLineLeavesTheFrameIntact) {
  Connect();
  rig->Type("remote", "A_MISSING_FILE_WITH_A_LONG.TXT");
  rig->Keys("remote", {"Down", "Down", "Home"});
  rig->Type("remote", "C:\\SOME\\RATHER\\DEEP\\FOLDER\\");
  rig->Keys("remote", {"Down", "M-d", "M-s"});
  ASSERT_TRUE(rig->WaitFor("remote", "Reading C:\\SOME", 20000)) << rig->Screen("remote");
  std::string screen = rig->Screen("remote");
  std::vector<std::string> rows;
  for (size_t start = 0; start < screen.size();) {
    size_t end = screen.find('\n', start);
    if (end == std::string::npos) end = screen.size();
    rows.push_back(screen.substr(start, end - start));
    start = end + 1;
  }
  ASSERT_GE(rows.size(), 18u) << screen;
  // Rows 9..17 (screen rows, from 1) stand between the double side lines;
  // the bottom border is whole.
  const std::string side = "║";
  for (int row = 9; row <= 17; ++row) {
    const std::string& text = rows[static_cast<size_t>(row - 1)];
    EXPECT_EQ(text.substr(15, side.size()), side) << "row " << row << "\n" << screen;
    EXPECT_GE(text.size(), side.size());
    EXPECT_EQ(text.substr(text.size() - side.size()), side) << "row " << row << "\n" << screen;
  }
  std::string bottom = std::string(15, ' ') + "╚";
  for (int i = 0; i < 47; ++i) bottom += "═";
  EXPECT_EQ(rows[17], bottom + "╝") << screen;
  EXPECT_NE(rows[14].find("Reading C:\\SOME\\RATHER\\DEEP\\FOL║"), std::string::npos) << screen;
  EXPECT_NE(rows[15].find("Transfer is from:  REMOTE > HOST"), std::string::npos) << screen;
  EXPECT_NE(rows[16].find("(ALT D to switch directions ALT S to Start)"), std::string::npos)
      << screen;
}

}  // namespace
