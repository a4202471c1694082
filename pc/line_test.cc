/*
 * Exercises pc::OpenLine and the other line calls against real ptys, loopback TCP sockets, a
 * socket pair and a pipe, checking data, carrier, locking, refusals and reasons. The helpers
 * ReadLine and CarrierBecomes bound every wait to about a second (1000 tries of about 1 ms), so a
 * broken line fails its test instead of hanging it. Tests that change process-wide state (the
 * console list file, PLOVER_COM variables, the signal mask) use EXPECT rather than ASSERT before
 * they put it back, so the restore always runs.
 */
#include "pc/line.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "pc/test_support.h"

namespace {

using pc::test::Pty;

// Takes from the line until count bytes came or a second passed.
std::vector<uint8_t> ReadLine(pc::Line& line, size_t count) {
  std::vector<uint8_t> got;
  uint8_t buffer[512];
  // A try that brings nothing waits up to 1 ms on the line. The loop returns whatever came even
  // when short, so the comparison in the caller shows the partial result.
  for (int tries = 0; got.size() < count && tries < 1000; ++tries) {
    size_t n = pc::LineRead(line, buffer, sizeof buffer);
    got.insert(got.end(), buffer, buffer + n);
    if (n == 0) {
      // LineWaitFd gives the data descriptor, or the listening socket while a listen still waits,
      // so this poll also wakes when a caller arrives.
      pollfd wait = {pc::LineWaitFd(line), POLLIN, 0};
      poll(&wait, 1, 1);
    }
  }
  return got;
}

// Every value 0..255 in order. A line that stripped the high bit, translated CR/LF or ate control
// bytes would fail the comparison.
std::vector<uint8_t> AllByteValues() {
  std::vector<uint8_t> values;
  for (int i = 0; i < 256; ++i) values.push_back(static_cast<uint8_t>(i));
  return values;
}

// Waits (up to a second) until the line's carrier is as expected.
bool CarrierBecomes(pc::Line& line, bool expected) {
  uint8_t scratch[64];
  for (int tries = 0; tries < 1000; ++tries) {
    // Whatever waits is read and discarded before each look at the carrier.
    pc::LineRead(line, scratch, sizeof scratch);
    if (pc::LineCarrier(line) == expected) return true;
    usleep(1000);
  }
  return false;
}

TEST(Line, PtyPassesAllByteValuesBothWaysAndLosesCarrierWhenTheOtherSideCloses) {
  Pty pty;
  pc::Line line;
  std::string reason;
  ASSERT_TRUE(pc::OpenLine(line, pty.slave, reason)) << reason;
  // Opened by its slave name, the pty has no modem lines, so carrier and CTS come only from
  // whether the master side is still there.
  EXPECT_EQ(line.kind, pc::Line::Kind::kPty);
  EXPECT_FALSE(line.hasModemLines);
  EXPECT_TRUE(pc::LineCarrier(line));
  EXPECT_TRUE(pc::LineClearToSend(line));

  std::vector<uint8_t> values = AllByteValues();
  pty.Write(values);
  EXPECT_EQ(ReadLine(line, 256), values);
  pc::LineWrite(line, values.data(), values.size());
  EXPECT_EQ(pty.Read(256), values);

  // Closing the master is the hang-up: the carrier must drop, while CTS stays up and the write
  // below must return rather than block.
  pty.Close();
  EXPECT_TRUE(CarrierBecomes(line, false));
  // Like a modem after the call ended: no carrier, but it still takes bytes.
  EXPECT_TRUE(pc::LineClearToSend(line));
  pc::LineWrite(line, values.data(), values.size());
  pc::CloseLine(line);
}

TEST(Line, SecondOpenOfTheSameDeviceIsBusyUntilTheFirstCloses) {
  Pty pty;
  pc::Line first, second;
  std::string reason;
  ASSERT_TRUE(pc::OpenLine(first, pty.slave, reason)) << reason;
  // The first open holds the device's exclusive lock, so this open fails and leaves fd at -1 until
  // CloseLine releases the lock.
  EXPECT_FALSE(pc::OpenLine(second, pty.slave, reason));
  EXPECT_EQ(reason, "busy: in use by another program");
  EXPECT_EQ(second.fd, -1);
  pc::CloseLine(first);
  EXPECT_TRUE(pc::OpenLine(second, pty.slave, reason)) << reason;
  pc::CloseLine(second);
}

TEST(Line, ATtyListedAsTheConsoleIsRefusedWithoutBeingOpened) {
  Pty pty;
  char listName[] = "/tmp/plover-console-XXXXXX";
  int listFd = mkstemp(listName);
  ASSERT_GE(listFd, 0);
  // substr(5) drops "/dev/", so "/dev/pts/3" is listed as "pts/3", the form the kernel's list
  // uses.
  std::string listed = "tty0 " + pty.slave.substr(5) + "\n";  // as the kernel lists names
  ASSERT_EQ(write(listFd, listed.data(), listed.size()), static_cast<ssize_t>(listed.size()));
  close(listFd);
  // Process-wide, so the reset to the system list below must run whatever the checks find.
  pc::SetConsoleListFile(listName);
  pc::Line line;
  std::string reason;
  EXPECT_FALSE(pc::OpenLine(line, pty.slave, reason));
  EXPECT_EQ(reason, "is the system console");
  pc::SetConsoleListFile("");
  unlink(listName);
  // Not opened: nobody holds its lock.
  EXPECT_TRUE(pc::OpenLine(line, pty.slave, reason)) << reason;
  pc::CloseLine(line);
}

// Regression: /dev/tty0 as a wiring typed the launch command onto the
// machine's own screen. Every virtual console is refused like the console.
TEST(Line, AVirtualConsoleIsRefusedLikeTheSystemConsole) {
  char folder[] = "/tmp/plover-vt-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  std::vector<std::string> paths;
  struct stat st;
  // /dev/tty0 is used only where it exists. Being refused before it is opened, it is never written
  // to.
  if (stat("/dev/tty0", &st) == 0) paths.push_back("/dev/tty0");
  for (unsigned minorNumber : {1u, 63u}) {
    std::string node = std::string(folder) + "/vt" + std::to_string(minorNumber);
    // Major 4, minors 1 and 63, are the ends of the virtual console range. mknod usually needs
    // privilege; a node that cannot be made is skipped, and with no node at all the test is
    // skipped.
    if (mknod(node.c_str(), S_IFCHR | 0600, makedev(4, minorNumber)) == 0) paths.push_back(node);
  }
  if (paths.empty()) GTEST_SKIP() << "no virtual console node could be made here";
  for (const std::string& path : paths) {
    pc::Line line;
    std::string reason;
    EXPECT_FALSE(pc::OpenLine(line, path, reason)) << path;
    EXPECT_EQ(reason, "is a virtual console") << path;
    EXPECT_EQ(line.fd, -1);
    // Only nodes made in the temporary folder are removed; /dev/tty0 is left alone.
    if (path.rfind(folder, 0) == 0) unlink(path.c_str());
  }
  rmdir(folder);
}

// A link at path to target, made the way a cable makes it: a fresh link
// renamed over whatever was there.
void LinkAnew(const std::string& target, const std::string& path) {
  // A leftover ".new" from an earlier run would make symlink fail, so it is removed first. The
  // rename gives the path a new link, with its own inode, even when the target is unchanged.
  std::string temp = path + ".new";
  unlink(temp.c_str());
  ASSERT_EQ(symlink(target.c_str(), temp.c_str()), 0);
  ASSERT_EQ(rename(temp.c_str(), path.c_str()), 0);
}

TEST(Line, APtyThatClosedIsRecognisedByItsOwnNameAndByTheLinkLeftBehindButNotByANewLink) {
  char folder[] = "/tmp/plover-ptyorigin-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string dir = folder;
  const std::string link = dir + "/com1";    // the wiring, as a cable's link
  const std::string inner = dir + "/inner";  // what com1 leads through in one case
  Pty pty;
  Pty other;
  // Opens and closes at once and keeps only the origin, which the checks below then treat as the
  // origin of a pty that hung up.
  auto originThrough = [](const std::string& wiring) {
    pc::Line line;
    std::string reason;
    EXPECT_TRUE(pc::OpenLine(line, wiring, reason)) << wiring << ": " << reason;
    pc::PtyOrigin origin = pc::OriginOf(line);
    pc::CloseLine(line);
    return origin;
  };

  LinkAnew(pty.slave, link);
  pc::PtyOrigin viaLink = originThrough(link);
  EXPECT_TRUE(viaLink.pty);
  EXPECT_TRUE(viaLink.viaLink);
  EXPECT_TRUE(pc::LeadsToClosedPty(link, viaLink)) << "the link left behind";
  // Speed and ",local" after the path do not change where the wiring leads.
  EXPECT_TRUE(pc::LeadsToClosedPty(link + ",115200,local", viaLink)) << "with speed and local";
  LinkAnew(pty.slave, link);
  // Same target and same device number, yet false: the link at the path is no longer the one the
  // line was opened through.
  EXPECT_FALSE(pc::LeadsToClosedPty(link, viaLink)) << "a link made anew, same number";
  unlink(link.c_str());
  EXPECT_FALSE(pc::LeadsToClosedPty(link, viaLink)) << "nothing there";

  pc::PtyOrigin direct = originThrough(pty.slave);
  EXPECT_TRUE(direct.pty);
  EXPECT_FALSE(direct.viaLink);
  EXPECT_TRUE(pc::LeadsToClosedPty(pty.slave, direct)) << "the pty's own name";
  // Another pty has a different device number, so its name does not lead to the closed one.
  EXPECT_FALSE(pc::LeadsToClosedPty(other.slave, direct)) << "another pty's name";

  // The same link, leading on through another one to a different device.
  LinkAnew(pty.slave, inner);
  LinkAnew(inner, link);
  pc::PtyOrigin throughTwo = originThrough(link);
  EXPECT_TRUE(pc::LeadsToClosedPty(link, throughTwo));
  // The outer link is untouched, but it now leads through inner to another device, so the device
  // is checked as well as the link.
  LinkAnew(other.slave, inner);
  EXPECT_FALSE(pc::LeadsToClosedPty(link, throughTwo)) << "the link leads to another device";

  // Lines that are no pty.
  EXPECT_FALSE(pc::LeadsToClosedPty(link, pc::PtyOrigin{}));
  EXPECT_FALSE(pc::LeadsToClosedPty("tcp:127.0.0.1:9", direct));
  EXPECT_FALSE(pc::OriginOf(pc::Line{}).pty);

  unlink(link.c_str());
  unlink(inner.c_str());
  rmdir(folder);
}

TEST(Line, UnusableWiringGivesAClearReason) {
  struct Case {
    const char* wiring;
    const char* reason;
  };
  // Parse failures share one text, port 99999 among them since it lies beyond 65535. /dev/null is
  // a device but no tty, /tmp a directory, and descriptor 987 is taken to be unopened.
  const Case cases[] = {
      {"COM1", "unknown wiring (use /dev/..., tcp:HOST:PORT, listen:[HOST:]PORT or fd:N)"},
      {"", "unknown wiring (use /dev/..., tcp:HOST:PORT, listen:[HOST:]PORT or fd:N)"},
      {"tcp:localhost", "unknown wiring (use /dev/..., tcp:HOST:PORT, listen:[HOST:]PORT or fd:N)"},
      {"tcp:localhost:99999",
       "unknown wiring (use /dev/..., tcp:HOST:PORT, listen:[HOST:]PORT or fd:N)"},
      {"fd:x", "unknown wiring (use /dev/..., tcp:HOST:PORT, listen:[HOST:]PORT or fd:N)"},
      {"/dev/plover-no-such-device", "no such device"},
      {"/dev/null", "not a serial device"},
      {"/tmp", "not a serial device"},
      {"fd:987", "not an open descriptor"},
  };
  for (const Case& c : cases) {
    pc::Line line;
    std::string reason;
    EXPECT_FALSE(pc::OpenLine(line, c.wiring, reason)) << c.wiring;
    EXPECT_EQ(reason, c.reason) << c.wiring;
    // A failed open leaves fd at -1 whatever the cause.
    EXPECT_EQ(line.fd, -1);
  }
}

// A listening line on an ephemeral loopback port, and that port.
int ListenOnLoopback(pc::Line& line) {
  std::string reason;
  // Port 0 lets the kernel choose a free port; getsockname reads it back, and ntohs turns it from
  // network order.
  EXPECT_TRUE(pc::OpenLine(line, "listen:127.0.0.1:0", reason)) << reason;
  sockaddr_in address = {};
  socklen_t size = sizeof address;
  getsockname(line.listenFd, reinterpret_cast<sockaddr*>(&address), &size);
  return ntohs(address.sin_port);
}

TEST(Line, ListenAndConnectCarryDataAndHangUpDropsTheCarrier) {
  pc::Line listener, caller;
  int port = ListenOnLoopback(listener);
  // Before anyone calls, the carrier is absent and the line waits on its listening socket.
  EXPECT_FALSE(pc::LineCarrier(listener));  // nobody called yet
  EXPECT_EQ(pc::LineWaitFd(listener), listener.listenFd);

  std::string reason;
  ASSERT_TRUE(pc::OpenLine(caller, "tcp:127.0.0.1:" + std::to_string(port), reason)) << reason;
  EXPECT_EQ(caller.kind, pc::Line::Kind::kTcp);
  // The listener takes the call while CarrierBecomes reads and checks it.
  EXPECT_TRUE(CarrierBecomes(listener, true));
  EXPECT_TRUE(pc::LineCarrier(caller));

  std::vector<uint8_t> values = AllByteValues();
  pc::LineWrite(caller, values.data(), values.size());
  EXPECT_EQ(ReadLine(listener, 256), values);
  pc::LineWrite(listener, values.data(), values.size());
  EXPECT_EQ(ReadLine(caller, 256), values);

  pc::CloseLine(caller);
  EXPECT_TRUE(CarrierBecomes(listener, false));
  pc::LineWrite(listener, values.data(), 1);  // a write to a gone peer neither blocks nor kills
  pc::CloseLine(listener);
}

TEST(Line, ConnectingWhereNobodyListensIsRefused) {
  pc::Line listener;
  int port = ListenOnLoopback(listener);
  // Closing the listener frees the port, so the connect below finds nobody there.
  pc::CloseLine(listener);
  pc::Line caller;
  std::string reason;
  EXPECT_FALSE(pc::OpenLine(caller, "tcp:127.0.0.1:" + std::to_string(port), reason));
  EXPECT_EQ(reason, "connection refused");
}

// kestrel's listening line: while a call is on, a second caller hears the
// busy text and is closed; once the call ends, the next caller is answered
// on the same socket, never refused.
TEST(Line, ALineThatKeepsListeningTurnsAwayCallersDuringACallAndAnswersTheNext) {
  pc::Line listener;
  int port = ListenOnLoopback(listener);
  // Set after OpenLine and before the first read, as the flag requires.
  listener.keepsListening = true;
  std::string wiring = "tcp:127.0.0.1:" + std::to_string(port);
  std::string reason;
  pc::Line first, second, third;
  ASSERT_TRUE(pc::OpenLine(first, wiring, reason)) << reason;
  ASSERT_TRUE(CarrierBecomes(listener, true));
  EXPECT_FALSE(pc::LineCallerGone(listener));
  // Nobody is queued on the listening socket yet, so there is no caller to turn away.
  EXPECT_FALSE(pc::LineTurnAwayCaller(listener, "busy\r\n")) << "nobody rang yet";

  ASSERT_TRUE(pc::OpenLine(second, wiring, reason)) << reason;
  // Waits until the second connection is queued on the listening socket, so LineTurnAwayCaller has
  // someone to answer.
  pollfd ring = {listener.listenFd, POLLIN, 0};
  ASSERT_EQ(poll(&ring, 1, 1000), 1);
  EXPECT_TRUE(pc::LineTurnAwayCaller(listener, "busy\r\n"));
  // "busy\r\n" is 6 bytes.
  std::vector<uint8_t> busy = ReadLine(second, 6);
  EXPECT_EQ(std::string(busy.begin(), busy.end()), "busy\r\n");
  EXPECT_TRUE(CarrierBecomes(second, false)) << "the busy caller is closed";
  EXPECT_TRUE(CarrierBecomes(listener, true)) << "the call goes on";

  pc::CloseLine(first);
  // Hang-up is seen without reading, so it is polled for up to a second.
  for (int i = 0; i < 1000 && !pc::LineCallerGone(listener); ++i) usleep(1000);
  EXPECT_TRUE(pc::LineCallerGone(listener));
  // This connect succeeds while the old call is still on only because the listening socket stayed
  // open; LineEndCall then closes the old connection, and the read below answers the third caller.
  ASSERT_TRUE(pc::OpenLine(third, wiring, reason)) << reason << ": the socket stayed open";
  pc::LineEndCall(listener);
  EXPECT_EQ(pc::LineWaitFd(listener), listener.listenFd);
  std::vector<uint8_t> values = AllByteValues();
  pc::LineWrite(third, values.data(), values.size());
  EXPECT_EQ(ReadLine(listener, 256), values);
  pc::CloseLine(second);
  pc::CloseLine(third);
  pc::CloseLine(listener);
}

// A connect to an address that never answers waits up to ten seconds; a
// request to end that the process holds blocked (kestrel reads its signals
// from a descriptor) ends the wait within a second.
TEST(Line, AConnectThatHangsGivesWayToAHeldSigterm) {
  int full = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ASSERT_EQ(bind(full, reinterpret_cast<sockaddr*>(&address), size), 0);
  ASSERT_EQ(listen(full, 0), 0);
  ASSERT_EQ(getsockname(full, reinterpret_cast<sockaddr*>(&address), &size), 0);
  // Callers nobody accepts fill the queue: the next one's SYN is dropped.
  std::vector<int> waiting;
  for (int i = 0; i < 3; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    connect(fd, reinterpret_cast<sockaddr*>(&address), size);
    waiting.push_back(fd);
  }
  // 100 ms lets the queued handshakes settle before the connect under test.
  usleep(100000);
  sigset_t term, previous;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  // Blocked first, the raised SIGTERM stays pending instead of ending the process; OpenLine must
  // notice it and give up.
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &term, &previous), 0);
  raise(SIGTERM);
  auto start = std::chrono::steady_clock::now();
  pc::Line line;
  std::string reason;
  bool opened =
      pc::OpenLine(line, "tcp:127.0.0.1:" + std::to_string(ntohs(address.sin_port)), reason);
  auto took = std::chrono::steady_clock::now() - start;
  timespec none = {0, 0};
  // A zero timeout takes the pending SIGTERM off, so restoring the old mask does not deliver it
  // and end the test run.
  sigtimedwait(&term, nullptr, &none);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  EXPECT_FALSE(opened);
  EXPECT_LT(took, std::chrono::milliseconds(1000)) << reason;
  // CloseLine is called on a line whose open failed.
  pc::CloseLine(line);
  for (int fd : waiting) close(fd);
  close(full);
}

TEST(Line, InheritedSocketDescriptorCarriesDataAndSeesTheHangUp) {
  int pair[2];
  // One end goes in as fd:N, which marks the line a socket and gives it kind kFd.
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  pc::Line line;
  std::string reason;
  ASSERT_TRUE(pc::OpenLine(line, "fd:" + std::to_string(pair[0]), reason)) << reason;
  EXPECT_EQ(line.kind, pc::Line::Kind::kFd);
  EXPECT_TRUE(line.socket);
  // The length is given as 2 so the NUL byte is sent too.
  ASSERT_EQ(write(pair[1], "\x00\xff", 2), 2);
  EXPECT_EQ(ReadLine(line, 2), (std::vector<uint8_t>{0x00, 0xFF}));
  // Closing the other end is the hang-up the line must see as a lost carrier.
  close(pair[1]);
  EXPECT_TRUE(CarrierBecomes(line, false));
  pc::CloseLine(line);
}

TEST(Line, InheritedPipeIsNotALine) {
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  pc::Line line;
  std::string reason;
  // A pipe is neither tty nor socket, so fd:N refuses it.
  EXPECT_FALSE(pc::OpenLine(line, "fd:" + std::to_string(pipeFds[0]), reason));
  EXPECT_EQ(reason, "not a tty or socket");
  close(pipeFds[0]);
  close(pipeFds[1]);
}

TEST(Line, WiringComesFromTheEnvironmentWithSerialPortDefaults) {
  // Both variables unset, so each port falls back to its default.
  unsetenv("PLOVER_COM1");
  unsetenv("PLOVER_COM2");
  EXPECT_EQ(pc::WiringFor(1), pc::kDefaultWiring[0]);
  EXPECT_EQ(pc::WiringFor(2), pc::kDefaultWiring[1]);
  // The value is returned as it stands; nothing is opened or checked.
  setenv("PLOVER_COM2", "tcp:example:23", 1);
  EXPECT_EQ(pc::WiringFor(2), "tcp:example:23");
  unsetenv("PLOVER_COM2");
}

TEST(Line, AFailedLineNamesThePloverVariableWhenTheUserNeverChoseTheWiringOrItIsTheConsole) {
  struct AdviceCase {
    int port;
    const char* variableValue;  // nullptr: not set
    const char* reason;
    bool advised;
  };
  const AdviceCase cases[] = {
      {1, nullptr, "is the system console", true},
      {1, "/dev/console", "is the system console", true},
      {1, nullptr, "no such device", true},
      {2, nullptr, "permission denied", true},
      {1, "/dev/ttyUSB0", "no such device", false},
      {2, "tcp:127.0.0.1:5000", "connection refused", false},
  };
  for (const AdviceCase& c : cases) {
    const char* variable = c.port == 2 ? "PLOVER_COM2" : "PLOVER_COM1";
    SCOPED_TRACE(std::string(variable) + "=" + (c.variableValue ? c.variableValue : "(unset)") +
                 ": " + c.reason);
    // Each case starts from both variables unset, so no case inherits another's setting.
    unsetenv("PLOVER_COM1");
    unsetenv("PLOVER_COM2");
    if (c.variableValue != nullptr) setenv(variable, c.variableValue, 1);
    std::string advice = pc::WiringAdvice(c.port, c.reason);
    if (c.advised) {
      EXPECT_EQ(advice, std::string("; name the serial line in ") + variable + ", for example " +
                            variable + "=/dev/ttyUSB0,115200");
    } else {
      EXPECT_EQ(advice, "");
    }
  }
  unsetenv("PLOVER_COM1");
  unsetenv("PLOVER_COM2");
}

}  // namespace
