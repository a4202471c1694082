// The child's side of the channel to kestrel.
//
// The channel is trusted only as far as it proves itself: the inherited
// descriptor must be a Unix socket (a number that now names a file or a
// terminal is never written to), the answer must come within a few seconds,
// and a channel that once failed is not used again, so a late answer can
// never be taken for the answer to a later call. Every failure reads as
// "KESTREL is not installed".
#include "pc/kestrel_service.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "pc/machine.h"
#include "pc/ports.h"

namespace pc {

namespace {

constexpr uint64_t kAnswerTimeoutMs = 3000;

// The socket (by inode) that failed once and is not asked again.
ino_t brokenChannel = 0;

// The channel's descriptor, or -1 when there is none that can be used.
int ChannelFd(ino_t& inode) {
  const char* text = std::getenv(kKestrelFdVariable);
  if (text == nullptr || *text < '0' || *text > '9') return -1;
  char* end = nullptr;
  errno = 0;
  long fd = std::strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || fd < 0 || fd > 65535) return -1;
  struct stat st;
  if (fstat(static_cast<int>(fd), &st) != 0 || !S_ISSOCK(st.st_mode)) return -1;
  int domain = 0;
  socklen_t length = sizeof(domain);
  if (getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_DOMAIN, &domain, &length) != 0 ||
      domain != AF_UNIX) {
    return -1;
  }
  inode = st.st_ino;
  if (inode == brokenChannel) return -1;
  return static_cast<int>(fd);
}

// Sends the request and takes the one-byte answer; false on any failure.
bool Ask(int fd, uint8_t request, uint8_t& answer) {
  ssize_t sent;
  do {
    sent = send(fd, &request, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
  } while (sent < 0 && errno == EINTR);
  if (sent != 1) return false;
  uint64_t deadlineNs = core::MachineNs() + kAnswerTimeoutMs * 1'000'000u;
  for (;;) {
    pollfd p = {fd, POLLIN, 0};
    int ready = poll(&p, 1, 0);
    if (ready > 0) {
      ssize_t got = recv(fd, &answer, 1, MSG_DONTWAIT);
      if (got == 1) return true;
      if (got == 0 || (errno != EINTR && errno != EAGAIN)) return false;
    } else if (ready < 0 && errno != EINTR) {
      return false;
    }
    if (core::MachineNs() >= deadlineNs) return false;
    // The machine sleeps until the answer comes, serving its lines.
    core::Sleep(deadlineNs, false, fd);
    Service();
  }
}

}  // namespace

uint16_t KestrelService(uint16_t ax) {
  Service();
  if (ax != kKestrelTakePortAx && ax != kKestrelReturnPortAx) return ax;
  ino_t inode = 0;
  int fd = ChannelFd(inode);
  if (fd < 0) return ax;
  uint8_t request = ax == kKestrelTakePortAx ? kKestrelTakePort : kKestrelReturnPort;
  uint8_t answer = 0;
  if (!Ask(fd, request, answer)) {
    brokenChannel = inode;
    return ax;
  }
  if (ax == kKestrelTakePortAx) return static_cast<uint16_t>(kKestrelInstalled << 8 | answer);
  if (answer != kKestrelInstalled) return ax;
  return static_cast<uint16_t>(kKestrelInstalled << 8 | (ax & 0xFF));
}

}  // namespace pc
