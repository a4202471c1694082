#include "tools/nullmodem.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/process_state.h"
#include "tests/raw_line.h"

namespace {

using nullmodem::Options;

bool Parse(std::vector<std::string> words, Options& options, std::string& error) {
  words.insert(words.begin(), "nullmodem");
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  return nullmodem::ParseOptions(static_cast<int>(argv.size()), argv.data(), options, error);
}

TEST(NullmodemOptionsTest, AcceptsTheDocumentedOptions) {
  Options o;
  std::string error;
  ASSERT_TRUE(
      Parse({"--baud", "9600", "--corrupt", "1e-4", "--drop=0.5", "--seed", "7", "--hangup-after",
             "150000", "--link-a", "/tmp/a", "--link-b=/tmp/b", "--quiet"},
            o, error))
      << error;
  EXPECT_EQ(o.baud, 9600u);
  EXPECT_DOUBLE_EQ(o.corruptRate, 1e-4);
  EXPECT_DOUBLE_EQ(o.dropRate, 0.5);
  EXPECT_EQ(o.seed, 7u);
  EXPECT_TRUE(o.seedGiven);
  EXPECT_EQ(o.hangupAfter, 150000u);
  EXPECT_EQ(o.linkA, "/tmp/a");
  EXPECT_EQ(o.linkB, "/tmp/b");
  EXPECT_TRUE(o.quiet);

  Options two;
  ASSERT_TRUE(Parse({"--link", "/tmp/x", "--link", "/tmp/y"}, two, error)) << error;
  EXPECT_EQ(two.linkA, "/tmp/x");
  EXPECT_EQ(two.linkB, "/tmp/y");
}

TEST(NullmodemOptionsTest, RefusesBadArgumentsWithAReason) {
  const std::vector<std::vector<std::string>> bad = {
      {"--baud"},
      {"--baud", "0"},
      {"--baud", "fast"},
      {"--baud", "-5"},
      {"--corrupt", "2"},
      {"--corrupt", "x"},
      {"--drop", "-0.1"},
      {"--drop"},
      {"--seed", "1.5"},
      {"--hangup-after", "0"},
      {"--link-a"},
      {"--link-a", ""},
      {"--link", "a", "--link", "b", "--link", "c"},
      {"--link-a", "p", "--link-b", "p"},
      {"extra"},
      {"--quiet=yes"},
      {"/dev/null"},
  };
  for (const auto& words : bad) {
    Options o;
    std::string error;
    EXPECT_FALSE(Parse(words, o, error)) << words[0];
    EXPECT_FALSE(error.empty()) << words[0];
  }
}

TEST(FaultInjectorTest, RatesZeroAndOneAreExact) {
  nullmodem::FaultInjector clean(1, 0, 0), flipping(1, 1, 0), dropping(1, 0, 1);
  for (int v = 0; v < 256; ++v) {
    uint8_t byte = static_cast<uint8_t>(v);
    EXPECT_TRUE(clean.Pass(byte));
    EXPECT_EQ(byte, v);
    ASSERT_TRUE(flipping.Pass(byte));
    EXPECT_EQ(__builtin_popcount(byte ^ v), 1) << v;  // exactly one bit flipped
    EXPECT_FALSE(dropping.Pass(byte));
  }
}

TEST(PacerTest, LetsBytesGoAtTheLineRate) {
  nullmodem::Pacer pacer(960);  // 9600 baud
  uint64_t t = 1000000000;
  size_t sent = 0;
  // One simulated second in steps of 250 microseconds.
  for (int step = 0; step < 4000; ++step, t += 250000) {
    size_t allowed = pacer.Allowed(t);
    pacer.Spend(allowed);
    sent += allowed;
    if (allowed == 0) {
      EXPECT_GT(pacer.WaitNs(t), 0u);
    }
  }
  EXPECT_GE(sent, 955u);
  EXPECT_LE(sent, 965u);
  // After a long pause only a small burst may go at once.
  t += 5000000000ull;
  EXPECT_LE(pacer.Allowed(t), 20u);  // 20 ms worth
}

// A cable run in a child process, its two ends reached through links in a
// scratch folder; stopped with SIGTERM at the end of the test.
class Cable {
 public:
  explicit Cable(std::vector<std::string> args) {
    char pattern[] = "/tmp/nullmodem-test-XXXXXX";
    dir_ = mkdtemp(pattern);
    linkA = dir_ + "/a";
    linkB = dir_ + "/b";
    args.insert(args.end(), {"--quiet", "--link-a", linkA, "--link-b", linkB});
    Options options;
    std::string error;
    EXPECT_TRUE(Parse(args, options, error)) << error;
    std::fflush(nullptr);
    pid_ = fork();
    if (pid_ < 0) {
      ADD_FAILURE() << "fork failed";
      return;
    }
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);  // no cable outlives a test binary that died
      _exit(nullmodem::Run(options));
    }
    struct stat st;
    for (int i = 0; i < 500 && (lstat(linkA.c_str(), &st) != 0 || lstat(linkB.c_str(), &st) != 0);
         ++i) {
      usleep(10000);
    }
  }
  ~Cable() {
    if (pid_ > 0) Stop();
    rmdir(dir_.c_str());
  }
  // Stops the cable; its exit status.
  int Stop() { return process_state::Terminate(pid_); }
  pid_t pid() const { return pid_; }

  // Waits until the cable idles, having handled all it was sent: the mark
  // for Settle. Take it before sending what Settle is to wait for.
  long Quiet() const { return process_state::WaitIdle(pid_); }
  // Waits until the cable has woken since the mark and sleeps in its poll
  // again: whatever was sent to it after Quiet has been handled.
  bool Settle(long mark) const { return process_state::SettledSince(pid_, mark); }

  // Opens both ends as two programs would; false when either fails.
  bool OpenBoth(int& a, int& b) const {
    a = e2e::OpenRawLine(linkA);
    b = e2e::OpenRawLine(linkB);
    return a >= 0 && b >= 0;
  }

  std::string linkA, linkB;

 private:
  std::string dir_;
  pid_t pid_ = -1;
};

void WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// Reads until want bytes came or nothing came for quietMs.
std::string ReadUntilQuiet(int fd, size_t want, int quietMs = 1000) {
  std::string got;
  while (got.size() < want) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, quietMs) <= 0) break;
    char chunk[4096];
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) break;
    got.append(chunk, static_cast<size_t>(n));
  }
  return got;
}

std::string AllByteValues(int times) {
  std::string bytes;
  for (int t = 0; t < times; ++t) {
    for (int v = 0; v < 256; ++v) bytes.push_back(static_cast<char>(v));
  }
  return bytes;
}

// What the program on A sends while nobody is on B is lost; once a program
// opens B, what A sends reaches it.
void ExpectLostTillBOpens(const Cable& cable, int a, const std::string& lost,
                          const std::string& heard) {
  long sleeps = cable.Quiet();
  WriteAll(a, lost);
  ASSERT_TRUE(cable.Settle(sleeps));
  int b = e2e::OpenRawLine(cable.linkB);
  ASSERT_GE(b, 0);
  EXPECT_EQ(ReadUntilQuiet(b, 1, 300), "");
  WriteAll(a, heard);
  EXPECT_EQ(ReadUntilQuiet(b, heard.size()), heard);
  close(b);
}

TEST(NullmodemCableTest, AllByteValuesPassBothWays) {
  Cable cable({});
  int a, b;
  ASSERT_TRUE(cable.OpenBoth(a, b));
  std::string bytes = AllByteValues(8);
  WriteAll(a, bytes);
  EXPECT_EQ(ReadUntilQuiet(b, bytes.size()), bytes);
  std::string reversed(bytes.rbegin(), bytes.rend());
  WriteAll(b, reversed);
  EXPECT_EQ(ReadUntilQuiet(a, reversed.size()), reversed);
  close(a);
  close(b);
  int status = cable.Stop();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  struct stat st;
  EXPECT_NE(lstat(cable.linkA.c_str(), &st), 0) << "link A left behind";
  EXPECT_NE(lstat(cable.linkB.c_str(), &st), 0) << "link B left behind";
}

// Regression: a launch command typed into a cable with nobody at the other
// end waited there, and a kestrel started long after the caller gave up
// ran it. Nobody there: the bytes are lost; once the far end is open,
// they pass.
TEST(NullmodemCableTest, BytesSentBeforeTheFarEndOpensAreLostAsOnACableWithNobodyThere) {
  Cable cable({});
  int a = e2e::OpenRawLine(cable.linkA);
  ASSERT_GE(a, 0);
  ExpectLostTillBOpens(cable, a, "PLOVER HOST\r", "PLOVER HOST\r");
  close(a);
}

// Sends a pattern from A to B through a faulty cable and returns what came.
std::string ThroughFaultyCable(const std::string& fault, const std::string& rate, int seed,
                               const std::string& bytes) {
  Cable cable({"--" + fault, rate, "--seed", std::to_string(seed)});
  int a, b;
  EXPECT_TRUE(cable.OpenBoth(a, b));
  WriteAll(a, bytes);
  std::string got = ReadUntilQuiet(b, bytes.size(), 500);
  close(a);
  close(b);
  return got;
}

TEST(NullmodemCableTest, FaultsAtAFixedSeedAreReproducibleAndNearTheirRate) {
  std::string bytes = AllByteValues(40);  // 10240 bytes
  std::string corrupted = ThroughFaultyCable("corrupt", "0.02", 7, bytes);
  ASSERT_EQ(corrupted.size(), bytes.size());
  int differing = 0;
  for (size_t i = 0; i < bytes.size(); ++i) differing += corrupted[i] != bytes[i];
  EXPECT_GT(differing, 120);  // expected about 205
  EXPECT_LT(differing, 300);
  EXPECT_EQ(ThroughFaultyCable("corrupt", "0.02", 7, bytes), corrupted);
  EXPECT_NE(ThroughFaultyCable("corrupt", "0.02", 8, bytes), corrupted);

  std::string dropped = ThroughFaultyCable("drop", "0.02", 7, bytes);
  EXPECT_GT(bytes.size() - dropped.size(), 120u);
  EXPECT_LT(bytes.size() - dropped.size(), 300u);
  EXPECT_EQ(ThroughFaultyCable("drop", "0.02", 7, bytes), dropped);
}

// Whether the line hangs up for a program holding fd within timeoutMs (read
// gives 0 or EIO); what it read before that is appended to before.
bool HangsUp(int fd, std::string& before, int timeoutMs = 3000) {
  for (int waited = 0; waited < timeoutMs; waited += 50) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    char chunk[512];
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n > 0) {
      before.append(chunk, static_cast<size_t>(n));
    } else if (n == 0 || errno == EIO) {
      return true;
    }
  }
  return false;
}

TEST(NullmodemCableTest, HangupAfterCutsTheLineForBothEnds) {
  Cable cable({"--hangup-after", "100"});
  int a, b;
  ASSERT_TRUE(cable.OpenBoth(a, b));
  WriteAll(a, AllByteValues(1));
  // B sees at most the first 100 bytes, then the end of the line.
  std::string got;
  EXPECT_TRUE(HangsUp(b, got, 10000));
  EXPECT_LE(got.size(), 100u);
  EXPECT_EQ(got, AllByteValues(1).substr(0, got.size()));
  // The sending end has lost its line too.
  errno = 0;
  EXPECT_EQ(write(a, "x", 1), -1);
  EXPECT_EQ(errno, EIO);
  close(a);
  close(b);
  int status = 0;
  EXPECT_EQ(waitpid(cable.pid(), &status, 0), cable.pid());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(NullmodemCableTest, AProgramThatLeavesDropsTheOtherEndsCarrierAfterItsLastBytes) {
  for (bool leavingIsB : {true, false}) {
    SCOPED_TRACE(leavingIsB ? "B leaves" : "A leaves");
    Cable cable({});
    const std::string& stayingLink = leavingIsB ? cable.linkA : cable.linkB;
    const std::string& leavingLink = leavingIsB ? cable.linkB : cable.linkA;
    int staying = e2e::OpenRawLine(stayingLink), leaving = e2e::OpenRawLine(leavingLink);
    ASSERT_GE(staying, 0);
    ASSERT_GE(leaving, 0);
    char before[256] = {};
    ssize_t length = readlink(stayingLink.c_str(), before, sizeof before - 1);
    // The quit pair, then the program is gone.
    WriteAll(leaving, "\x1B\x1B");
    close(leaving);
    std::string got;
    EXPECT_TRUE(HangsUp(staying, got));
    EXPECT_EQ(got, "\x1B\x1B");
    close(staying);
    // The link names a fresh line, and the cable carries on with new programs.
    char after[256] = {};
    EXPECT_GT(readlink(stayingLink.c_str(), after, sizeof after - 1), 0);
    EXPECT_NE(std::string(before, static_cast<size_t>(std::max<ssize_t>(length, 0))),
              std::string(after));
    staying = e2e::OpenRawLine(stayingLink);
    leaving = e2e::OpenRawLine(leavingLink);
    ASSERT_GE(staying, 0);
    ASSERT_GE(leaving, 0);
    WriteAll(leaving, "PLOVER HOST\r");
    EXPECT_EQ(ReadUntilQuiet(staying, 12), "PLOVER HOST\r");
    WriteAll(staying, "C:\\>");
    EXPECT_EQ(ReadUntilQuiet(leaving, 4), "C:\\>");
    close(staying);
    close(leaving);
  }
}

TEST(NullmodemCableTest, WhatIsSentToAProgramThatLeftIsNotKeptForTheNextOne) {
  Cable cable({});
  int a, b;
  ASSERT_TRUE(cable.OpenBoth(a, b));
  close(b);
  std::string got;
  ASSERT_TRUE(HangsUp(a, got));
  close(a);
  a = e2e::OpenRawLine(cable.linkA);  // the host side comes back and talks to nobody
  ASSERT_GE(a, 0);
  ExpectLostTillBOpens(cable, a, "stale prompt", "fresh");
  close(a);
}

// Regression: a caller that opened its end and wrote at once while the
// other end's carrier was still dropping lost its first bytes (the launch
// command) to the line that was being dropped. The cable is stopped while
// the caller opens and writes, so it sees both at the same wake-up.
TEST(NullmodemCableTest, ANewCallersFirstBytesReachTheNextOpenerWhileTheOtherCarrierIsDropping) {
  Cable cable({});
  int a, b;
  ASSERT_TRUE(cable.OpenBoth(a, b));
  // Something the host side does not read keeps its carrier from dropping
  // before the next caller comes.
  long sleeps = cable.Quiet();
  WriteAll(b, "unread");
  ASSERT_TRUE(cable.Settle(sleeps));
  sleeps = cable.Quiet();
  close(b);
  ASSERT_TRUE(cable.Settle(sleeps));
  ASSERT_GT(cable.pid(), 0);
  ASSERT_EQ(kill(cable.pid(), SIGSTOP), 0);
  b = e2e::OpenRawLine(cable.linkB);
  ASSERT_GE(b, 0);
  WriteAll(b, "PLOVER HOST\r");
  ASSERT_EQ(kill(cable.pid(), SIGCONT), 0);
  std::string got;
  EXPECT_TRUE(HangsUp(a, got));
  close(a);
  a = e2e::OpenRawLine(cable.linkA);
  ASSERT_GE(a, 0);
  EXPECT_EQ(ReadUntilQuiet(a, 12), "PLOVER HOST\r");
  close(a);
  close(b);
}

// Reads the CPU time (user + system clock ticks) the process has used.
long CpuTicks(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  size_t close = text.rfind(')');
  std::vector<std::string> fields;
  size_t pos = close + 2;
  while (pos < text.size()) {
    size_t next = text.find(' ', pos);
    if (next == std::string::npos) next = text.size();
    fields.push_back(text.substr(pos, next - pos));
    pos = next + 1;
  }
  // After the name: state is field 3, utime 14 and stime 15 (1-based).
  return std::atol(fields[11].c_str()) + std::atol(fields[12].c_str());
}

// Regression: a cable whose ends open and close (or were never opened)
// must sleep, not poll a hung-up master in a loop.
TEST(NullmodemCableTest, AnIdleCableSleepsWhateverItsEndsDo) {
  Cable cable({"--baud", "9600"});
  int a = e2e::OpenRawLine(cable.linkA);
  long sleeps = cable.Quiet();
  WriteAll(a, "queued for B, which never opens");
  close(a);
  ASSERT_TRUE(cable.Settle(sleeps));
  // A measuring window, not a wait: the CPU the cable takes in a second.
  long before = CpuTicks(cable.pid());
  usleep(1000000);
  EXPECT_LE(CpuTicks(cable.pid()) - before, 3);
}

}  // namespace
