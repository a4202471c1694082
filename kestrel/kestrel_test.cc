#include "kestrel/kestrel.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "pc/kestrel_service.h"
#include "tests/process_state.h"

namespace {

constexpr const char* kFakeChildVariable = "KESTREL_TEST_FAKE_CHILD";

// This test binary doubles as the program kestrel launches: started with
// kFakeChildVariable set, it plays a small plover HOST before any test runs.
// It takes the port, says on the line what it got (the port, its argument,
// the bytes that followed the launch command), gives the port back and
// ends with exit code 0, as plover's own clean exit. Mode "killed" dies of
// SIGKILL holding the port; mode "failed" gives the port back and ends
// with exit code 2.
int FakeChild() {
  std::ifstream cmdline("/proc/self/cmdline");
  std::string args((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
  std::string argument = args.substr(args.find('\0') + 1);
  if (!argument.empty() && argument.back() == '\0') argument.pop_back();
  uint16_t took = pc::KestrelService(0x6700);
  const char* wiring = std::getenv("PLOVER_COM1");
  int line = wiring != nullptr && std::string(wiring).rfind("fd:", 0) == 0 ? atoi(wiring + 3) : -1;
  std::string following;
  while (following.size() < 3) {
    pollfd p = {line, POLLIN, 0};
    if (poll(&p, 1, 3000) <= 0) break;
    char c;
    if (read(line, &c, 1) != 1) break;
    following.push_back(c);
  }
  // Ready for the request to end before the test can see the answer below.
  // SIGTERM stays blocked but while the child sleeps in sigsuspend, so one
  // that comes before the child sleeps is kept for it, not lost.
  static volatile sig_atomic_t asked = 0;
  bool waits = std::string(std::getenv(kFakeChildVariable)) == "wait";
  sigset_t terminate, others;
  sigemptyset(&terminate);
  sigemptyset(&others);
  sigaddset(&terminate, SIGTERM);
  if (waits) {
    sigprocmask(SIG_BLOCK, &terminate, &others);
    sigdelset(&others, SIGTERM);
    signal(SIGTERM, [](int) { asked = 1; });
  }
  char text[200];
  std::snprintf(text, sizeof text, "[child ax=%04X arg=%s after=%s]", took, argument.c_str(),
                following.c_str());
  ssize_t put = write(line, text, strlen(text));
  (void)put;
  if (waits) {
    // Stays until asked to end, then gives the port back as plover's exit
    // handler does.
    while (!asked) sigsuspend(&others);
    return pc::KestrelService(0x6701) >> 8 == 0x80 ? 5 : 4;
  }
  std::string mode = std::getenv(kFakeChildVariable);
  if (mode == "killed") raise(SIGKILL);
  uint16_t returned = pc::KestrelService(0x6701);
  // As plover's exit handler: the port goes back a moment before the end.
  if (mode == "linger") usleep(500000);
  if (returned >> 8 != 0x80) return 4;
  return mode == "failed" ? 2 : 0;
}

const bool kRanAsFakeChild = [] {
  if (std::getenv(kFakeChildVariable) != nullptr) _exit(FakeChild());
  return false;
}();

TEST(KestrelOptionsTest, TakesAPortWordAndNothingElse) {
  struct Case {
    std::vector<std::string> words;
    bool ok;
    int port;
  } cases[] = {
      {{}, true, 1},
      {{"1"}, true, 1},
      {{"2"}, true, 2},
      {{"3"}, false, 0},
      {{"0"}, false, 0},
      {{"12"}, false, 0},
      {{"1", "2"}, false, 0},
      {{"HOST"}, false, 0},
      {{"--program"}, false, 0},
      {{"2", "--program", "/bin/true"}, true, 2},
  };
  for (const Case& c : cases) {
    std::vector<std::string> words = c.words;
    words.insert(words.begin(), "kestrel");
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    kestrel::Options options;
    std::string error;
    bool ok = kestrel::ParseOptions(static_cast<int>(argv.size()), argv.data(), options, error);
    EXPECT_EQ(ok, c.ok) << testing::PrintToString(c.words);
    if (ok) {
      EXPECT_EQ(options.port, c.port);
    } else {
      EXPECT_FALSE(error.empty());
    }
  }
}

TEST(KestrelOptionsTest, TheChildIsThePloverBesideKestrel) {
  std::string beside = kestrel::ProgramBeside("plover");
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  std::string dir(self, static_cast<size_t>(n));
  dir.resize(dir.rfind('/') + 1);
  EXPECT_EQ(beside, dir + "plover");
}

// kestrel on the slave of a pseudo-terminal, run in a child process with its
// terminal output going to a pipe; the test types on the master.
class KestrelOnAPty : public ::testing::Test {
 protected:
  void SetUp() override {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    slave_ = ptsname(master_);
  }
  void TearDown() override {
    if (pid_ > 0) Stop();
    close(master_);
    if (terminal_ >= 0) close(terminal_);
  }

  void Start(const std::string& wiring, const char* childMode = "1") {
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    std::fflush(nullptr);
    pid_ = fork();
    ASSERT_GE(pid_, 0) << "fork failed";
    if (pid_ == 0) {
      close(master_);  // the caller's side is the test's alone: its close is the hang-up
      dup2(out[1], 1);
      dup2(out[1], 2);
      setenv("PLOVER_COM1", wiring.c_str(), 1);
      setenv(kFakeChildVariable, childMode, 1);
      kestrel::Options options;
      options.port = 1;
      options.program = "/proc/self/exe";
      char self[4096];
      ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
      if (n > 0) options.program.assign(self, static_cast<size_t>(n));
      _exit(kestrel::Run(options));
    }
    close(out[1]);
    terminal_ = out[0];
  }

  int Stop() { return process_state::Terminate(pid_); }

  // Reads from fd until text has come (true) or 10 seconds passed.
  static bool ReadUntil(int fd, std::string& seen, const std::string& text) {
    for (int i = 0; i < 100 && seen.find(text) == std::string::npos; ++i) {
      pollfd p = {fd, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char chunk[512];
      ssize_t n = read(fd, chunk, sizeof chunk);
      if (n > 0) seen.append(chunk, static_cast<size_t>(n));
    }
    return seen.find(text) != std::string::npos;
  }

  // Waits (up to five seconds) for kestrel's prompt on the line; until the
  // line is opened again the caller's side reads only the hang-up.
  bool PromptAcrossHangUp() {
    for (int i = 0; i < 50 && line_.find("C:\\>") == std::string::npos; ++i) {
      if (!ReadUntil(master_, line_, "C:\\>")) usleep(100000);
    }
    return line_.find("C:\\>") != std::string::npos;
  }

  void Type(const std::string& text) {
    ASSERT_EQ(write(master_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }

  int master_ = -1;
  std::string slave_;
  pid_t pid_ = -1;
  int terminal_ = -1;
  std::string line_, screen_;  // what came on the line and on the terminal
};

TEST_F(KestrelOnAPty, RefusesCommandsAndLaunchesPloverHostWithTheLine) {
  Start(slave_);
  ASSERT_TRUE(ReadUntil(terminal_, screen_, "waiting on COM1")) << screen_;
  ASSERT_TRUE(ReadUntil(master_, line_, "C:\\>")) << line_;

  Type("dir c:\\\r");
  ASSERT_TRUE(ReadUntil(master_, line_, "Only PLOVER HOST can be run here")) << line_;
  EXPECT_NE(line_.find("dir c:\\\r\n"), std::string::npos) << "echo";
  Type("PLOVER HOST; rm -rf /\r");
  line_.clear();
  ASSERT_TRUE(ReadUntil(master_, line_, "Only PLOVER HOST can be run here")) << line_;
  Type(std::string(100, 'x') + "\r");
  ASSERT_TRUE(ReadUntil(master_, line_, "Line too long")) << line_;

  // The bytes after the launch command are the child's, not kestrel's.
  line_.clear();
  Type("  plover host  \rABC");
  ASSERT_TRUE(ReadUntil(master_, line_, "[child ax=8001 arg=HOST after=ABC]")) << line_;
  ASSERT_TRUE(ReadUntil(terminal_, screen_, "plover ended (exit code 0)")) << screen_;
  // kestrel serves the line again.
  line_.clear();
  Type("ver\r");
  ASSERT_TRUE(ReadUntil(master_, line_, "Only PLOVER HOST can be run here")) << line_;

  int status = Stop();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ReadUntil(terminal_, screen_, "stopped");
  for (const char* said : {"refused \"dir c:\\\"", "refused \"PLOVER HOST; rm -rf /\"",
                           "refused a line longer than 80", "launched ", "port returned",
                           "refused \"ver\"", "stopped"}) {
    EXPECT_NE(screen_.find(said), std::string::npos) << said << "\n" << screen_;
  }
}

TEST_F(KestrelOnAPty, ALaunchCommandThatComesWhileTheLastChildIsEndingLaunchesTheNextOne) {
  Start(slave_, "linger");
  ASSERT_TRUE(ReadUntil(master_, line_, "C:\\>")) << line_;
  Type("PLOVER HOST\rABC");
  ASSERT_TRUE(ReadUntil(master_, line_, "[child ax=8001 arg=HOST after=ABC]")) << line_;
  // The child has given the port back and is still ending.
  line_.clear();
  Type("PLOVER HOST\rDEF");
  ASSERT_TRUE(ReadUntil(master_, line_, "[child ax=8001 arg=HOST after=DEF]")) << line_;
  EXPECT_EQ(line_.find("PLOVER is running already"), std::string::npos) << line_;
}

// A child that dies in the call, or ends with a code other than 0 and 1:
// kestrel puts its terminal back, hangs up (the line closed, the caller's
// side of the pty sees the hang-up) for over a second, then serves the
// line again with a prompt.
TEST_F(KestrelOnAPty, AChildThatDiesInTheCallIsHungUpForOverASecondAndTheLineServedAgain) {
  struct Case {
    const char* mode;
    const char* ended;
  };
  for (Case c :
       {Case{"killed", "plover ended (signal 9)"}, Case{"failed", "plover ended (exit code 2)"}}) {
    SCOPED_TRACE(c.mode);
    if (pid_ > 0) Stop();
    line_.clear();
    screen_.clear();
    Start(slave_, c.mode);
    ASSERT_TRUE(PromptAcrossHangUp()) << line_;
    Type("PLOVER HOST\rABC");
    ASSERT_TRUE(ReadUntil(master_, line_, "[child ax=8001 arg=HOST after=ABC]")) << line_;
    ASSERT_TRUE(ReadUntil(terminal_, screen_, "hanging up the call")) << screen_;
    auto hungUp = std::chrono::steady_clock::now();
    EXPECT_NE(screen_.find(c.ended), std::string::npos) << screen_;
    // Standard output is a pipe here: a log gets no terminal controls.
    EXPECT_EQ(screen_.find('\x1b'), std::string::npos) << screen_;
    // What kestrel said before it hung up (a prompt after the port came
    // back) is read on the way to the hang-up.
    bool sawHangUp = false;
    for (int i = 0; i < 20 && !sawHangUp; ++i) {
      pollfd hangUp = {master_, POLLIN, 0};
      if (poll(&hangUp, 1, 100) <= 0) continue;
      sawHangUp = (hangUp.revents & POLLHUP) != 0;
      char chunk[256];
      if (!sawHangUp && read(master_, chunk, sizeof chunk) <= 0) break;
    }
    EXPECT_TRUE(sawHangUp) << "the caller's side sees the line hang up";
    line_.clear();
    screen_.clear();
    ASSERT_TRUE(ReadUntil(terminal_, screen_, "waiting on COM1")) << screen_;
    ASSERT_TRUE(PromptAcrossHangUp()) << line_;
    EXPECT_GE(std::chrono::steady_clock::now() - hungUp, std::chrono::milliseconds(1000));
  }
}

// Opens ptys until one gets the number that name had (the kernel hands out
// the lowest free one); those it passed stay in held. -1 when another
// process took the number first.
int TakePtyNamed(const std::string& name, std::vector<int>& held) {
  for (int i = 0; i < 64; ++i) {
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (master < 0) return -1;
    grantpt(master);
    unlockpt(master);
    if (name == ptsname(master)) return master;
    held.push_back(master);
  }
  return -1;
}

// The caller's side of the pty closes for good, as when a cable is killed
// and leaves its link behind, and the pty's number goes to the next pty
// anybody opens (here the test's). kestrel must not take that one, neither
// by the pty's own name nor through the link left behind; a link made anew
// at the path is a new line, and kestrel serves it.
TEST_F(KestrelOnAPty, APtyThatClosedIsNotOpenedAgainWhenAnotherPtyGetsItsNumber) {
  for (bool throughLink : {false, true}) {
    SCOPED_TRACE(throughLink ? "through a link" : "by the pty's own name");
    if (pid_ > 0) Stop();
    if (master_ < 0) SetUp();
    line_.clear();
    screen_.clear();
    char folder[] = "/tmp/plover-kestrel-link-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string link = std::string(folder) + "/com1";
    auto linkAnew = [&link](const std::string& target) {
      std::string temp = link + ".new";
      ASSERT_EQ(symlink(target.c_str(), temp.c_str()), 0);
      ASSERT_EQ(rename(temp.c_str(), link.c_str()), 0);
    };
    if (throughLink) linkAnew(slave_);
    Start(throughLink ? link : slave_);
    ASSERT_TRUE(ReadUntil(master_, line_, "C:\\>")) << line_;
    close(master_);
    master_ = -1;
    ASSERT_TRUE(ReadUntil(terminal_, screen_, "hung up")) << screen_;
    std::vector<int> held;
    int reused = TakePtyNamed(slave_, held);
    for (int fd : held) close(fd);
    if (reused < 0) {
      unlink(link.c_str());
      rmdir(folder);
      GTEST_SKIP() << "another process took " << slave_ << " first";
    }
    ASSERT_TRUE(ReadUntil(terminal_, screen_, "names the pty that closed")) << screen_;
    char byte;
    EXPECT_EQ(read(reused, &byte, 1), -1) << "kestrel opened the new pty and sent it its prompt";
    if (throughLink) {
      linkAnew(slave_);
      std::string seen;
      EXPECT_TRUE(ReadUntil(reused, seen, "C:\\>")) << seen;
    }
    Stop();
    pid_ = -1;
    close(reused);
    unlink(link.c_str());
    rmdir(folder);
  }
}

TEST_F(KestrelOnAPty, StoppingKestrelEndsItsChildAndTakesThePortBack) {
  Start(slave_, "wait");
  ASSERT_TRUE(ReadUntil(master_, line_, "C:\\>")) << line_;
  Type("PLOVER HOST\rXYZ");
  ASSERT_TRUE(ReadUntil(master_, line_, "[child ax=8001")) << line_;
  int status = Stop();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ReadUntil(terminal_, screen_, "stopped");
  for (const char* said : {"port returned", "plover ended (exit code 5)", "stopped"}) {
    EXPECT_NE(screen_.find(said), std::string::npos) << said << "\n" << screen_;
  }
}

TEST_F(KestrelOnAPty, AWiringThatCannotBeOpenedIsOneErrorLine) {
  Start("/nonexistent/line");
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
  ReadUntil(terminal_, screen_, "\n");
  EXPECT_NE(screen_.find("kestrel: cannot open COM1 (/nonexistent/line)"), std::string::npos)
      << screen_;
}

}  // namespace
