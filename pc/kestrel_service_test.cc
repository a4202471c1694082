/*
 * Tests KestrelService against a fake kestrel: each test gets a fresh Unix socket pair, keeps one
 * end and names the other in PLOVER_KESTREL_FD. An answer is queued before the call, so the
 * service reads it on its first poll. Requests then drains, without blocking, whatever bytes the
 * service sent.
 */
#include "pc/kestrel_service.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "pc/testing.h"

namespace {

// A fake kestrel: the parent's end of a socket pair whose other end is
// named in PLOVER_KESTREL_FD, as kestrel hands it to its child.
class KestrelServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pc::test::Reset();
    // A Unix stream socket passes both of ChannelFd's checks: fstat says socket, and SO_DOMAIN
    // says AF_UNIX.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_), 0);
    setenv(pc::kKestrelFdVariable, std::to_string(fds_[1]).c_str(), 1);
  }
  void TearDown() override {
    unsetenv(pc::kKestrelFdVariable);
    // A test may already have closed this end and set it to -1.
    if (fds_[0] >= 0) close(fds_[0]);
    close(fds_[1]);
  }
  // The answer kestrel gives, queued before the call.
  void Answer(uint8_t byte) { ASSERT_EQ(write(fds_[0], &byte, 1), 1); }
  // The requests the child sent.
  std::vector<uint8_t> Requests() {
    std::vector<uint8_t> got;
    uint8_t chunk[16];
    ssize_t n;
    // MSG_DONTWAIT ends the loop once the socket is empty instead of waiting for more.
    while ((n = recv(fds_[0], chunk, sizeof chunk, MSG_DONTWAIT)) > 0)
      got.insert(got.end(), chunk, chunk + n);
    return got;
  }
  int fds_[2] = {-1, -1};
};

TEST_F(KestrelServiceTest, TakingThePortAnswersInstalledAndThePortNumber) {
  Answer(2);
  // AH = 80h and AL = the queued port number 2, so 0x80 << 8 | 2 = 0x8002.
  EXPECT_EQ(pc::KestrelService(0x6700), 0x8002);
  EXPECT_EQ(Requests(), std::vector<uint8_t>{pc::kKestrelTakePort});
}

TEST_F(KestrelServiceTest, ReturningThePortAnswersInstalled) {
  Answer(0x80);
  EXPECT_EQ(pc::KestrelService(0x6701) >> 8, 0x80);
  EXPECT_EQ(Requests(), std::vector<uint8_t>{pc::kKestrelReturnPort});
}

TEST_F(KestrelServiceTest, OtherFunctionsAreNotKestrels) {
  // KestrelService returns these at once, before looking for a channel, so nothing is sent.
  for (uint16_t ax : {0x6702, 0x6600, 0x0000, 0x1234}) EXPECT_EQ(pc::KestrelService(ax), ax);
  EXPECT_TRUE(Requests().empty());
}

TEST_F(KestrelServiceTest, AReturnAnswerOtherThan80hMeansNotInstalled) {
  Answer(0x00);
  EXPECT_EQ(pc::KestrelService(0x6701), 0x6701);
}

TEST_F(KestrelServiceTest, WithoutAChannelAxComesBackUnchanged) {
  unsetenv(pc::kKestrelFdVariable);
  EXPECT_EQ(pc::KestrelService(0x6700), 0x6700);
  EXPECT_EQ(pc::KestrelService(0x6701), 0x6701);
}

TEST_F(KestrelServiceTest, ADescriptorThatIsNotTheChannelIsNeverUsed) {
  char path[] = "/tmp/kestrel-service-XXXXXX";
  int file = mkstemp(path);
  ASSERT_GE(file, 0);
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  int inet = socket(AF_INET, SOCK_STREAM, 0);
  // "" and "abc" fail the leading-digit test; "-1" also fails it, starting with '-'. "3x" has
  // trailing text; "99999999999" is above 65535; 1000 fails fstat; the file and the pipe are not
  // sockets; inet has the wrong domain.
  const std::string names[] = {"",
                               "abc",
                               "-1",
                               "3x",
                               "99999999999",
                               "1000",  // not open
                               std::to_string(file),
                               std::to_string(pipeFds[1]),
                               std::to_string(inet)};
  for (const std::string& name : names) {
    setenv(pc::kKestrelFdVariable, name.c_str(), 1);
    EXPECT_EQ(pc::KestrelService(0x6700), 0x6700) << name;
    EXPECT_EQ(pc::KestrelService(0x6701), 0x6701) << name;
  }
  struct stat st;
  fstat(file, &st);
  EXPECT_EQ(st.st_size, 0) << "a byte went into a file";
  close(file);
  unlink(path);
  close(pipeFds[0]);
  close(pipeFds[1]);
  close(inet);
}

TEST_F(KestrelServiceTest, AKestrelThatHasGoneMeansNotInstalled) {
  close(fds_[0]);
  fds_[0] = -1;
  // MSG_NOSIGNAL turns the closed peer into a failed send; that socket's inode is then kept as
  // broken, so the second call does not ask it.
  EXPECT_EQ(pc::KestrelService(0x6700), 0x6700);  // no SIGPIPE, no wait
  EXPECT_EQ(pc::KestrelService(0x6701), 0x6701);
}

TEST_F(KestrelServiceTest, ASilentKestrelTimesOutAndIsNotAskedAgain) {
  uint64_t start = pc::test::NowMs();
  EXPECT_EQ(pc::KestrelService(0x6700), 0x6700);
  uint64_t waited = pc::test::NowMs() - start;
  EXPECT_GE(waited, 3000u);
  EXPECT_LT(waited, 4000u);
  EXPECT_EQ(Requests(), std::vector<uint8_t>{pc::kKestrelTakePort});
  // A late answer must not be taken for the answer to the next call.
  Answer(0x80);
  EXPECT_EQ(pc::KestrelService(0x6701), 0x6701);
  EXPECT_TRUE(Requests().empty());
}

}  // namespace
