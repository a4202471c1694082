// The programs as Linux users meet them: --help and --version, the
// installed tree, and a transfer's progress in the terminal's title.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "tests/harness.h"

namespace {

using e2e::BinPath;
using e2e::FileExists;
using e2e::PatternBytes;
using e2e::Quote;
using e2e::ReadFileBytes;
using e2e::Rig;
using e2e::RunCapture;
using e2e::WriteFileBytes;

constexpr const char* kVersion = "1.0.0";
constexpr const char* kWindowTitle = e2e::kTransferWindowTitle;

// A driver ansipatch would patch: the code it looks for between fillers.
std::string PatchableDriver() {
  const std::string pattern = "\xB3\x20\xBD\x50\x00\xA1\x17\x01\x03\x06\x19\x01";
  return std::string(200, '\x90') + std::string(pattern.data(), 12) + std::string(200, '\x90');
}

// A folder in the rig's scratch holding a driver ansipatch would patch:
// what a program that acted on a word it should only answer would change.
struct DriverFolder {
  explicit DriverFolder(const Rig& rig) : path(rig.scratch + "/work"), driver(PatchableDriver()) {
    mkdir(path.c_str(), 0777);
    WriteFileBytes(path + "/ANSI.SYS", driver);
  }
  std::string path;
  std::string driver;
};

// The names in a folder, sorted, one a line.
std::string Listing(const std::string& folder) {
  return RunCapture("ls -A " + Quote(folder));
}

// End B of the rig's cable, held open by the test from the start as a
// program waiting there would hold it: the cable loses what is sent to an
// end nobody has open, so only an end held open hears what the programs
// under test send from end A.
class FarEnd {
 public:
  explicit FarEnd(const std::string& end) : end_(end) {
    fd_ = open(end.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) return;
    termios mode;
    tcgetattr(fd_, &mode);
    cfmakeraw(&mode);
    tcsetattr(fd_, TCSANOW, &mode);
  }
  ~FarEnd() {
    if (fd_ >= 0) close(fd_);
  }
  FarEnd(const FarEnd&) = delete;
  FarEnd& operator=(const FarEnd&) = delete;

  // What has come since; a line that hung up says so (a program opened
  // end A and left, which the cable passes on as a lost carrier).
  std::string Waiting(Rig& rig) {
    if (fd_ < 0) return "(cannot open " + end_ + ")";
    if (!rig.WaitCableIdle()) return "(the cable never came to rest)";
    std::string got;
    char buffer[256];
    ssize_t n;
    while ((n = read(fd_, buffer, sizeof buffer)) > 0) got.append(buffer, static_cast<size_t>(n));
    if (n == 0 || (n < 0 && errno != EAGAIN)) got += "(the line hung up)";
    return got;
  }

 private:
  std::string end_;
  int fd_ = -1;
};

struct Answer {
  std::string output, errors;
  int exitCode;
};

// Runs the program in folder with COM1 and COM2 wired to the cable's end A,
// standard input from /dev/null.
Answer RunProgram(const Rig& rig, const std::string& folder, const std::string& program,
                  const std::string& word) {
  std::string errors = rig.scratch + "/stderr.txt";
  std::string output =
      RunCapture("cd " + Quote(folder) + " && env PLOVER_COM1=" + Quote(rig.linkA) +
                 " PLOVER_COM2=" + Quote(rig.linkA) + " " + Quote(BinPath(program)) + " " + word +
                 " </dev/null 2>" + Quote(errors) + "; echo \"exit=$?\"");
  size_t mark = output.rfind("exit=");
  Answer answer{output.substr(0, mark), ReadFileBytes(errors), -1};
  if (mark != std::string::npos) answer.exitCode = std::stoi(output.substr(mark + 5));
  return answer;
}

TEST(LinuxCommandLine, HelpAndVersionAnswerOnStandardOutputWithCodeZeroAndTouchNothing) {
  Rig rig;
  FarEnd farEnd(rig.linkB);
  DriverFolder work(rig);
  const std::string& folder = work.path;
  const std::string& driver = work.driver;
  const std::string before = Listing(folder);
  for (const std::string program : {"plover", "kestrel", "nullmodem", "ansipatch"}) {
    for (const std::string word : {"--help", "-h", "--version", "-V"}) {
      SCOPED_TRACE(program + " " + word);
      Answer answer = RunProgram(rig, folder, program, word);
      EXPECT_EQ(answer.exitCode, 0);
      EXPECT_EQ(answer.errors, "");
      if (word == "--version" || word == "-V") {
        EXPECT_EQ(answer.output, program + " " + kVersion + "\n");
      } else {
        EXPECT_EQ(answer.output.rfind("usage: " + program, 0), 0u) << answer.output;
        EXPECT_NE(answer.output.find("Exit code"), std::string::npos) << answer.output;
        EXPECT_NE(answer.output.find("See " + program + "(1)."), std::string::npos);
      }
      EXPECT_EQ(Listing(folder), before);
      EXPECT_TRUE(ReadFileBytes(folder + "/ANSI.SYS") == driver);
    }
  }
  // plover and kestrel were wired to end A; end B must have been sent
  // nothing (plover would type its launch command, kestrel its prompt).
  EXPECT_EQ(farEnd.Waiting(rig), "");
}

TEST(LinuxCommandLine, PloverHelpNamesTheWiringTheDrivesTheKeysAndTheExitCodes) {
  Rig rig;
  Answer answer = RunProgram(rig, rig.scratch, "plover", "--help");
  for (const char* part : {"PLOVER_COM1", "PLOVER_COM2", "DEVICE[,SPEED][,local]", "tcp:HOST:PORT",
                           "listen:[HOST:]PORT", "PLOVER_DRIVE_C", "ALT S", "ALT D", "Ctrl-X",
                           "ESC", "Left, Right, Home, End, Backspace, Delete", "Insert",
                           "(Enter to the start of the next field", "0 quit", "1 carrier lost",
                           "2 failed to start", "SIGTERM 143"}) {
    EXPECT_NE(answer.output.find(part), std::string::npos) << part;
  }
}

TEST(LinuxCommandLine, AnUnknownOptionIsOneLineOnStandardErrorWithCodeTwoAndTouchesNothing) {
  Rig rig;
  FarEnd farEnd(rig.linkB);
  DriverFolder work(rig);
  const std::string& folder = work.path;
  const std::string& driver = work.driver;
  for (const std::string program : {"plover", "ansipatch"}) {
    for (const std::string word : {"--hlep", "-v", "-x"}) {
      SCOPED_TRACE(program + " " + word);
      Answer answer = RunProgram(rig, folder, program, word);
      EXPECT_EQ(answer.exitCode, 2);
      EXPECT_EQ(answer.output, "");
      EXPECT_EQ(answer.errors,
                program + ": unknown option " + word + " (try " + program + " --help)\n");
      EXPECT_EQ(Listing(folder), "ANSI.SYS\n");
      EXPECT_TRUE(ReadFileBytes(folder + "/ANSI.SYS") == driver);
    }
  }
  // kestrel and nullmodem read their own words and refuse any they do not
  // know, with one line too.
  for (const std::string program : {"kestrel", "nullmodem"}) {
    SCOPED_TRACE(program);
    Answer answer = RunProgram(rig, folder, program, "-x");
    EXPECT_EQ(answer.exitCode, 2);
    EXPECT_EQ(answer.errors, program + ": unknown argument: -x (try " + program + " --help)\n");
  }
  EXPECT_EQ(farEnd.Waiting(rig), "");
}

TEST(LinuxCommandLine, AScriptedOptionWithoutSendOrGetIsRefusedAndOpensNoLine) {
  Rig rig;
  FarEnd farEnd(rig.linkB);
  WriteFileBytes(rig.scratch + "/f.txt", "x");
  for (const std::string words : {"--overwrite", "--to IN", "2 --into .", "HOST --send f.txt"}) {
    SCOPED_TRACE(words);
    Answer answer = RunProgram(rig, rig.scratch, "plover", words);
    EXPECT_EQ(answer.exitCode, 2);
    EXPECT_EQ(answer.output, "");
    EXPECT_NE(answer.errors.find(": only in a scripted run, whose first word"), std::string::npos)
        << answer.errors;
    EXPECT_EQ(std::count(answer.errors.begin(), answer.errors.end(), '\n'), 1) << answer.errors;
  }
  EXPECT_EQ(farEnd.Waiting(rig), "");
}

TEST(LinuxInstall, TheInstalledTreeHoldsTheFourProgramsTheirManualPagesAndCompletions) {
  Rig rig;
  std::string bin = BinPath("plover");
  std::string build = bin.substr(0, bin.rfind("/bin/"));
  std::string prefix = rig.scratch + "/prefix";
  RunCapture("cmake --install " + Quote(build) + " --prefix " + Quote(prefix) + " >/dev/null");
  for (const std::string program : {"plover", "kestrel", "nullmodem", "ansipatch"}) {
    SCOPED_TRACE(program);
    std::string installed = prefix + "/bin/" + program;
    EXPECT_EQ(access(installed.c_str(), X_OK), 0);
    EXPECT_EQ(RunCapture(Quote(installed) + " --version"), program + " " + kVersion + "\n");
    std::string page = prefix + "/share/man/man1/" + program + ".1";
    ASSERT_TRUE(FileExists(page));
    // The page as man shows it: its name line and the sections users look for.
    std::string shown = RunCapture("MANWIDTH=80 MANPATH=" + Quote(prefix + "/share/man") + " man " +
                                   program + " 2>/dev/null | col -b");
    EXPECT_NE(shown.find("NAME\n     " + program + " "), std::string::npos) << shown.substr(0, 400);
    for (const char* section : {"SYNOPSIS", "DESCRIPTION", "FILES", "EXIT STATUS"})
      EXPECT_NE(shown.find(section), std::string::npos) << section;
    // Header and footer name the project and its version, not another system.
    std::string head = shown.substr(0, shown.find('\n'));
    EXPECT_NE(head.find(std::string("plover ") + kVersion), std::string::npos) << head;
    EXPECT_EQ(shown.find("BSD"), std::string::npos) << head;
    const std::string project = std::string("plover ") + kVersion;
    EXPECT_NE(shown.rfind(project), shown.find(project))
        << "once in the header, once in the footer";
    EXPECT_TRUE(FileExists(prefix + "/share/bash-completion/completions/" + program));
  }
  EXPECT_EQ(RunCapture("ls " + Quote(prefix) + " " + Quote(prefix + "/share")),
            Quote(prefix).substr(1, prefix.size()) + ":\nbin\nshare\n\n" + prefix +
                "/share:\nbash-completion\nman\n");
}

// Starts kestrel and plover with the terminal type given and names each
// pane's title "<window> shell", as a shell would have set it; true once
// both show the window.
bool StartBothEnds(Rig& rig, const std::string& terminal) {
  rig.StartHost(terminal);
  if (!rig.WaitFor("host", "COM1")) return false;
  rig.StartRemote("", terminal);
  for (const char* window : {"host", "remote"})
    rig.Tmux(std::string("select-pane -t rig:") + window + " -T '" + window + " shell'");
  return rig.WaitFor("remote", kWindowTitle) && rig.WaitFor("host", kWindowTitle);
}

// Types DATA.BIN at the remote end and, once the host's form shows it too,
// presses ALT S (HOST > REMOTE: the host's DATA.BIN goes to the remote end).
bool StartSendingDataFile(Rig& rig) {
  rig.Type("remote", "DATA.BIN");
  if (!rig.WaitFor("host", "DATA.BIN", 10000)) return false;
  rig.Keys("remote", {"M-s"});
  return true;
}

// Moves the host's DATA.BIN once both windows are up; true when both ends
// completed and the file arrived whole.
bool MoveDataFile(Rig& rig, const std::string& data) {
  if (!rig.WaitFor("remote", kWindowTitle) || !rig.WaitFor("host", kWindowTitle)) return false;
  if (!StartSendingDataFile(rig)) return false;
  return rig.WaitFor("remote", "Transfer complete", 60000) &&
         rig.WaitFor("host", "Transfer complete", 60000) &&
         ReadFileBytes(rig.remoteDir + "/DATA.BIN") == data;
}

// tmux-256color's terminfo has a status line (tsl, fsl); xterm-256color's
// has none, and the title goes as OSC 2.
class TitleUnderTerminalType : public ::testing::TestWithParam<const char*> {};

TEST_P(TitleUnderTerminalType, ATransferShowsItsProgressInBothTerminalsTitlesAndPutsThemBack) {
  // 38400 baud: a 40 KB file takes about ten seconds, time to watch.
  Rig rig("--baud 38400");
  ASSERT_TRUE(StartBothEnds(rig, std::string("TERM=") + GetParam()))
      << rig.Screen("remote") << rig.Screen("host");
  const std::string data = PatternBytes(40000, 13);
  WriteFileBytes(rig.hostDir + "/DATA.BIN", data);
  const std::string windows[2] = {"remote", "host"};
  std::vector<std::string> seen[2];
  for (int w = 0; w < 2; ++w) seen[w].push_back(rig.PaneTitle(windows[w]));
  ASSERT_TRUE(StartSendingDataFile(rig)) << rig.Screen("host");

  for (int waited = 0; waited < 60000; waited += 100) {
    for (int w = 0; w < 2; ++w) {
      std::string title = rig.PaneTitle(windows[w]);
      if (seen[w].empty() || seen[w].back() != title) seen[w].push_back(title);
    }
    if (rig.Screen("remote").find("Transfer complete") != std::string::npos &&
        rig.Screen("host").find("Transfer complete") != std::string::npos)
      break;
    usleep(100000);
  }
  ASSERT_TRUE(rig.WaitFor("remote", "Transfer complete", 1000)) << rig.Screen("remote");
  EXPECT_TRUE(ReadFileBytes(rig.remoteDir + "/DATA.BIN") == data);
  for (int w = 0; w < 2; ++w) {
    SCOPED_TRACE(windows[w]);
    std::string all;
    int progressTitles = 0;
    for (const std::string& title : seen[w]) {
      all += title + " | ";
      if (title.rfind("DATA.BIN ", 0) == 0 && title.find("% ") != std::string::npos &&
          title.find(" B/s ") != std::string::npos && title.find(" left") != std::string::npos)
        ++progressTitles;
    }
    EXPECT_GE(progressTitles, 2) << all;
    EXPECT_EQ(seen[w].front(), windows[w] + " shell") << all;
    // Back to the shell's title once the transfer has ended.
    std::string last;
    for (int waited = 0; waited < 5000 && last != windows[w] + " shell"; waited += 100) {
      last = rig.PaneTitle(windows[w]);
      usleep(100000);
    }
    EXPECT_EQ(last, windows[w] + " shell") << all;
  }
}

INSTANTIATE_TEST_SUITE_P(LinuxTitle, TitleUnderTerminalType,
                         ::testing::Values("tmux-256color", "xterm-256color"),
                         [](const auto& info) { return e2e::AsTestName(info.param); });

TEST(LinuxTitle, ATerminalNotKnownToTakeATitleKeepsItsTitle) {
  Rig rig("--baud 38400");
  ASSERT_TRUE(StartBothEnds(rig, "TERM=vt220"))  // no tsl, not of a family that takes OSC 2
      << rig.Screen("remote") << rig.Screen("host");
  WriteFileBytes(rig.hostDir + "/DATA.BIN", PatternBytes(8000, 5));
  ASSERT_TRUE(StartSendingDataFile(rig)) << rig.Screen("host");
  for (int waited = 0; waited < 30000; waited += 100) {
    ASSERT_EQ(rig.PaneTitle("remote"), "remote shell");
    if (rig.Screen("remote").find("Transfer complete") != std::string::npos) break;
    usleep(100000);
  }
  EXPECT_TRUE(rig.WaitFor("remote", "Transfer complete", 1000)) << rig.Screen("remote");
}

TEST(LinuxGuide, ATcpNullModemBetweenKestrelAndPloverMovesAFile) {
  Rig rig;
  rig.StartHost("PLOVER_COM1=listen:0");  // the kernel chooses the port
  ASSERT_TRUE(rig.WaitFor("host", "waiting on COM1")) << rig.Screen("host");
  int port = rig.WaitListeningPort();
  ASSERT_GT(port, 0) << rig.Screen("host");
  rig.StartRemote("", "PLOVER_COM1=tcp:127.0.0.1:" + std::to_string(port));
  const std::string data = PatternBytes(5000, 3);
  WriteFileBytes(rig.hostDir + "/DATA.BIN", data);
  EXPECT_TRUE(MoveDataFile(rig, data)) << rig.Screen("remote") << rig.Screen("host");
}

// The speed and canonical mode of a tty, read through another descriptor.
std::string LineSettings(const std::string& device) {
  int fd = open(device.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return "(cannot open)";
  termios mode;
  tcgetattr(fd, &mode);
  close(fd);
  return std::to_string(cfgetospeed(&mode) == B9600     ? 9600
                        : cfgetospeed(&mode) == B115200 ? 115200
                                                        : -1) +
         ((mode.c_lflag & ICANON) != 0 ? " canonical" : " raw");
}

void SetCooked9600(const std::string& device) {
  int fd = open(device.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
  termios mode;
  tcgetattr(fd, &mode);
  mode.c_lflag |= ICANON;
  cfsetispeed(&mode, B9600);
  cfsetospeed(&mode, B9600);
  tcsetattr(fd, TCSANOW, &mode);
  close(fd);
}

TEST(LinuxGuide, ASpeedInTheWiringHoldsWhileBothEndsRunAndIsPutBackWhenASignalEndsPlover) {
  Rig rig;
  SetCooked9600(rig.linkA);
  SetCooked9600(rig.linkB);
  ASSERT_EQ(LineSettings(rig.linkB), "9600 canonical");
  rig.StartHost("PLOVER_COM1=" + rig.linkA + ",115200");
  ASSERT_TRUE(rig.WaitFor("host", "waiting on COM1")) << rig.Screen("host");
  rig.StartRemote("", "PLOVER_COM1=" + rig.linkB + ",115200");
  const std::string data = PatternBytes(3000, 4);
  WriteFileBytes(rig.hostDir + "/DATA.BIN", data);
  ASSERT_TRUE(MoveDataFile(rig, data)) << rig.Screen("remote") << rig.Screen("host");
  EXPECT_EQ(LineSettings(rig.linkA), "115200 raw");
  EXPECT_EQ(LineSettings(rig.linkB), "115200 raw");
  // (Once one end's program has left, the cable gives the other end a
  // fresh pseudo-terminal: only the end ended first can be watched.)
  ASSERT_TRUE(rig.Signal("remote", SIGTERM));
  ASSERT_TRUE(rig.WaitDead("remote"));
  EXPECT_EQ(LineSettings(rig.linkB), "9600 canonical");
}

TEST(LinuxGuide, CtrlCWhileTheRemoteWaitsForItsHostPutsTheLineBackAndExits130) {
  Rig rig;  // nobody at the other end: the REMOTE waits 10 s for its HOST
  SetCooked9600(rig.linkB);
  rig.StartRemote("", "PLOVER_COM1=" + rig.linkB + ",115200");
  bool taken = false;
  for (int i = 0; i < 100 && !taken; ++i) {
    taken = LineSettings(rig.linkB) == "115200 raw";
    if (!taken) usleep(50000);
  }
  ASSERT_TRUE(taken) << rig.Screen("remote");
  ASSERT_TRUE(rig.Signal("remote", SIGINT));
  ASSERT_TRUE(rig.WaitDead("remote", 3000)) << rig.Screen("remote");
  EXPECT_EQ(rig.DeadStatus("remote"), 128 + SIGINT);
  EXPECT_EQ(LineSettings(rig.linkB), "9600 canonical");
}

TEST(LinuxGuide, ASpeedInTheWiringIsPutBackWhenASignalEndsKestrel) {
  Rig rig;
  SetCooked9600(rig.linkA);
  rig.StartHost("PLOVER_COM1=" + rig.linkA + ",115200");
  ASSERT_TRUE(rig.WaitFor("host", "waiting on COM1")) << rig.Screen("host");
  EXPECT_EQ(LineSettings(rig.linkA), "115200 raw");
  ASSERT_TRUE(rig.Signal("host", SIGTERM));
  ASSERT_TRUE(rig.WaitDead("host"));
  EXPECT_EQ(LineSettings(rig.linkA), "9600 canonical");
}

TEST(LinuxTitle, ATransferEndedBySigtermPutsTheTitleBack) {
  Rig rig("--baud 9600");
  ASSERT_TRUE(StartBothEnds(rig, "TERM=tmux-256color"))
      << rig.Screen("remote") << rig.Screen("host");
  WriteFileBytes(rig.hostDir + "/DATA.BIN", PatternBytes(30000, 6));
  ASSERT_TRUE(StartSendingDataFile(rig)) << rig.Screen("host");
  std::string title;
  for (int waited = 0; waited < 20000 && title.find(" B/s ") == std::string::npos; waited += 100) {
    title = rig.PaneTitle("remote");
    usleep(100000);
  }
  ASSERT_EQ(title.rfind("DATA.BIN ", 0), 0u) << title;
  ASSERT_TRUE(rig.Signal("remote", SIGTERM));
  ASSERT_TRUE(rig.WaitDead("remote"));
  EXPECT_EQ(rig.PaneTitle("remote"), "remote shell");
}

}  // namespace
