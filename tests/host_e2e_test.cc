// A host that serves caller after caller: callers that are killed, that
// flood the line, that leave noise on it, and programs that cannot start,
// run as users run them (kestrel at one end of a nullmodem, plover at the
// other, in tmux).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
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
#include "tests/process_state.h"

namespace {

using e2e::BinPath;
using e2e::PatternBytes;
using e2e::Rig;
using e2e::WriteFileBytes;

using e2e::FilesIn;
using e2e::kTransferWindowTitle;
using e2e::OpenRawLine;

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

  // kestrel on listen: at a free port and a REMOTE that calls it there;
  // the port and the REMOTE's wiring (port stays -1 when kestrel never listened).
  void ConnectOverTcp(int& port, std::string& call) {
    // The kernel chooses the port (a port chosen by the test and freed for
    // kestrel could be taken by a test running beside this one).
    rig = std::make_unique<Rig>();
    rig->StartHost("PLOVER_COM1=listen:127.0.0.1:0");
    port = rig->WaitListeningPort();
    ASSERT_GT(port, 0) << rig->Screen("host");
    call = "PLOVER_COM1=tcp:127.0.0.1:" + std::to_string(port);
    ReachWindowAgain(call);
  }

  // A (new) REMOTE in the "remote" window; both ends show the window.
  void ReachWindowAgain(const std::string& remoteEnv = "") {
    rig->Tmux("kill-window -t rig:remote");
    rig->StartRemote("", remoteEnv);
    ASSERT_TRUE(rig->WaitFor("remote", kTransferWindowTitle, 20000)) << rig->Screen("remote");
    ASSERT_TRUE(rig->WaitFor("host", kTransferWindowTitle, 20000)) << rig->Screen("host");
  }

  // The HOST ends within a few seconds of losing its REMOTE and kestrel
  // reports how it ended.
  void ExpectHostEndedSoon() {
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(rig->WaitGone("host", kTransferWindowTitle, 10000)) << rig->Screen("host");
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
  ASSERT_TRUE(rig->WaitReceiving(rig->hostDir, e2e::kAFewBlocksBytes, 20000))
      << rig->Screen("host");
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

// What the REMOTE is doing when its HOST is killed.
struct HostKillCase {
  const char* name;
  bool transfer;
  bool toHost;  // REMOTE > HOST
};

void PrintTo(const HostKillCase& c, std::ostream* out) {
  *out << c.name;
}

class KilledHost : public HostServes, public ::testing::WithParamInterface<HostKillCase> {};

// Regression: a HOST killed by SIGKILL left its REMOTE in a dead form
// talking to kestrel's console (or, mid-transfer, waiting minutes on
// kestrel's echo), and kestrel wrote over the dead HOST's screen. kestrel
// now hangs up the call like a modem: the REMOTE sees "Carrier Lost" and
// leaves with 1 within seconds, kestrel's terminal is its own again, and
// the next caller is served.
TEST_P(KilledHost, ItsRemoteSeesCarrierLostWithinSecondsAndTheNextRemoteReachesTheWindow) {
  const HostKillCase c = GetParam();
  Connect("--baud 19200");
  if (c.transfer) {
    WriteFileBytes((c.toHost ? rig->remoteDir : rig->hostDir) + "/BIG.BIN",
                   PatternBytes(300000, 12));
    rig->Type("remote", "BIG.BIN");
    if (c.toHost) rig->Keys("remote", {"M-d"});
    rig->Keys("remote", {"M-s"});
    ASSERT_TRUE(rig->WaitFor("remote", "Transfer under CRC protocol", 20000))
        << rig->Screen("remote");
    ASSERT_TRUE(rig->WaitReceiving(c.toHost ? rig->hostDir : rig->remoteDir, e2e::kAFewBlocksBytes))
        << rig->Screen("remote");
  }
  pid_t kestrel = rig->ProgramPid("host");
  ASSERT_GT(kestrel, 0);
  std::string children =
      "/proc/" + std::to_string(kestrel) + "/task/" + std::to_string(kestrel) + "/children";
  pid_t host = atoi(e2e::ReadFileBytes(children).c_str());
  ASSERT_GT(host, 0);
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(kill(host, SIGKILL), 0);

  ASSERT_TRUE(rig->WaitFor("remote", "Carrier Lost", 10000)) << rig->Screen("remote");
  ASSERT_TRUE(rig->WaitDead("remote", 10000)) << rig->Screen("remote");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
  EXPECT_EQ(rig->DeadStatus("remote"), 1);
  ASSERT_TRUE(rig->WaitFor("host", "hanging up the call", 5000)) << rig->Screen("host");
  // kestrel's own screen again, each of its lines from column 1.
  std::string screen = rig->Screen("host");
  EXPECT_EQ(screen.find(kTransferWindowTitle), std::string::npos) << screen;
  EXPECT_NE(screen.find("kestrel: plover ended (signal 9)"), std::string::npos) << screen;
  for (size_t at = screen.find("kestrel:"); at != std::string::npos;
       at = screen.find("kestrel:", at + 1))
    EXPECT_TRUE(at == 0 || screen[at - 1] == '\n') << screen;
  if (c.transfer) {
    // Nothing of the transfer stays at the receiving end.
    EXPECT_EQ(FilesIn(c.toHost ? rig->hostDir : rig->remoteDir), std::vector<std::string>{});
  }
  // The line comes back after the hang-up.
  bool back = e2e::WaitUntil(
      [&] {
        std::string now = rig->Screen("host");
        size_t hangUp = now.find("hanging up the call");
        return hangUp != std::string::npos &&
               now.find("waiting on COM1", hangUp) != std::string::npos;
      },
      5000);
  ASSERT_TRUE(back) << rig->Screen("host");
  ReachWindowAgain();
}

INSTANTIATE_TEST_SUITE_P(Kills, KilledHost,
                         ::testing::Values(HostKillCase{"InTheForm", false, false},
                                           HostKillCase{"SendingToTheHost", true, true},
                                           HostKillCase{"SendingToTheRemote", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Over listen: kestrel keeps its socket: a second caller during a call
// hears the busy line and is closed, and each REMOTE started the moment
// the last one quit (while the HOST still hands the line back) waits in
// the queue and is served, never refused.
TEST_F(HostServes, OverListenASecondCallerHearsBusyAndFiveRemotesInARowAllReachTheWindow) {
  int port = -1;
  std::string call;
  ConnectOverTcp(port, call);
  ASSERT_GT(port, 0);

  int second = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(second, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  timeval limit = {5, 0};
  setsockopt(second, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::string heard;
  char chunk[256];
  for (ssize_t n; (n = read(second, chunk, sizeof chunk)) > 0;) heard.append(chunk, n);
  close(second);
  EXPECT_EQ(heard, "busy: another caller is connected\r\n");
  ASSERT_TRUE(rig->WaitFor("remote", kTransferWindowTitle, 1000)) << "the call goes on";

  for (int session = 1; session <= 5; ++session) {
    SCOPED_TRACE("session " + std::to_string(session));
    rig->Keys("remote", {"Escape"});
    ASSERT_TRUE(rig->WaitFor("remote", "Do you wish to Quit (Y/N/Q)", 10000))
        << rig->Screen("remote");
    rig->Type("remote", "q");
    ASSERT_TRUE(rig->WaitDead("remote", 20000)) << rig->Screen("remote");
    EXPECT_EQ(rig->DeadStatus("remote"), 0);
    ReachWindowAgain(call);
  }
  std::string host = rig->Screen("host");
  EXPECT_EQ(host.find("refused"), std::string::npos) << host;
}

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
  EXPECT_EQ(rig->Screen("remote").find(kTransferWindowTitle), std::string::npos);
}

TEST_F(HostServes, OverTcpAClosedConnectionEndsTheHostAndKestrelListensAgain) {
  int port = -1;
  std::string call;
  ConnectOverTcp(port, call);
  ASSERT_GT(port, 0);
  pid_t remote = rig->ProgramPid("remote");
  ASSERT_GT(remote, 0);
  ASSERT_EQ(kill(remote, SIGKILL), 0);
  ExpectHostEndedSoon();
  EXPECT_TRUE(rig->WaitFor("host", "plover ended (exit code 1)", 1000)) << rig->Screen("host");
  port = rig->WaitListeningPort();
  ASSERT_GT(port, 0) << rig->Screen("host");
  ReachWindowAgain("PLOVER_COM1=tcp:127.0.0.1:" + std::to_string(port));
}

TEST_F(HostServes, ACallerThatFloodsTheLineAndNeverReadsCannotKeepKestrelFromEnding) {
  rig = std::make_unique<Rig>();
  rig->StartHost();
  ASSERT_TRUE(rig->WaitFor("host", "COM1")) << rig->Screen("host");
  std::fflush(nullptr);
  pid_t flooder = fork();
  ASSERT_GE(flooder, 0) << "fork failed";
  if (flooder == 0) {
    putenv(rig->Mark().data());
    // Typed text kestrel echoes, no line ends (nothing to log); never reads.
    int line = OpenRawLine(rig->linkB);
    std::string noise;
    for (int i = 0; i < 256; ++i) noise += "ABCDEFG\x1B";
    for (;;) {
      if (line < 0 || write(line, noise.data(), noise.size()) < 0) _exit(1);
    }
  }
  // Until kestrel's echo has filled everything between it and the caller:
  // then kestrel reads no more and the flooder stays stuck in its write.
  long sleeps = -1;
  ASSERT_TRUE(e2e::WaitUntil(
      [&] {
        bool stuck = process_state::BlockedIn(flooder) == SYS_write &&
                     process_state::Sleeps(flooder) == sleeps;
        sleeps = process_state::Sleeps(flooder);
        return stuck;
      },
      30000));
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
                                   {"a terminal of 80 x 23", "stty rows 23 && " + plover,
                                    "needs a terminal of at least 80 x 24; this one is 80x23"},
                                   {"a terminal without cursor addressing", "TERM=dumb " + plover,
                                    "terminal type \"dumb\" (TERM) has no cursor addressing"},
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
  ASSERT_TRUE(rig->WaitFor("remote", kTransferWindowTitle, 20000)) << rig->Screen("remote");
  ExpectEachFailsToStart(*rig, {{"a port in use", plover, "busy"}});
}

// Regression: PLOVER_COM1=/dev/tty0 typed the launch command onto the
// machine's own screen. A virtual console is refused as the console is.
TEST_F(HostServes, AVirtualConsoleIsRefusedAsALineByBothPrograms) {
  rig = std::make_unique<Rig>();
  ExpectEachFailsToStart(
      *rig, {
                {"plover on /dev/tty0", "env PLOVER_COM1=/dev/tty0 " + BinPath("plover"),
                 "is a virtual console"},
                {"kestrel on /dev/tty1", "env PLOVER_COM1=/dev/tty1 " + BinPath("kestrel"),
                 "is a virtual console"},
            });
}

TEST_F(HostServes, ALaunchThatNoHostAnswersExitsWithTwo) {
  rig = std::make_unique<Rig>();  // nobody on end A
  rig->StartRemote();
  ASSERT_TRUE(rig->WaitFor("remote", "Unable to load HOST PLOVER", 20000)) << rig->Screen("remote");
  ASSERT_TRUE(rig->WaitDead("remote", 10000));
  EXPECT_EQ(rig->DeadStatus("remote"), 2);
}

// Regression: the launch command of a caller who had long given up waited
// in the cable, and a kestrel started later ran it. Sent to nobody, it is
// lost, as on a cable with nobody at the other end.
TEST_F(HostServes, AKestrelStartedAfterTheCallerGaveUpLaunchesNothing) {
  rig = std::make_unique<Rig>();  // nobody on end A
  rig->StartRemote();
  ASSERT_TRUE(rig->WaitFor("remote", "Unable to load HOST PLOVER", 20000)) << rig->Screen("remote");
  ASSERT_TRUE(rig->WaitDead("remote", 10000));
  rig->StartHost();
  ASSERT_TRUE(rig->WaitFor("host", "waiting on COM1")) << rig->Screen("host");
  EXPECT_FALSE(rig->WaitFor("host", "launched", 2000)) << rig->Screen("host");
  EXPECT_FALSE(rig->WaitFor("host", "refused", 10)) << rig->Screen("host");
}

TEST_F(HostServes, ALongPathInTheStatusLineLeavesTheFrameIntact) {
  Connect();
  rig->Type("remote", "A_MISSING_FILE_WITH_A_LONG.TXT");
  rig->Keys("remote", {"Down", "Down", "Home"});
  rig->Type("remote", "C:\\SOME\\RATHER\\DEEP\\FOLDER\\");
  rig->Keys("remote", {"Down", "M-d", "M-s"});
  ASSERT_TRUE(rig->WaitFor("remote", "Reading C:\\SOME", 20000)) << rig->Screen("remote");
  std::string screen = rig->Screen("remote");
  const std::vector<std::string> rows = e2e::ScreenLines(screen);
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
