// exchange_floor: what the block exchange alone costs each end, with no
// virtual PC, no window and no keyboard: the least a program can do and
// still put the protocol's exchange on the wire. It is the floor under the
// CPU figures of bench/programs.sh, measured on the same cable.
//
// Per 1 KiB block the sender reads the block from its file, writes the
// frame up to the last CRC byte, waits for 35 ms of quiet on the line (the
// wait the protocol puts before the last byte, so that the answer it then
// reads is this frame's), writes the last byte and sleeps until the
// acknowledgement comes. The receiver sleeps until the line has input,
// reads what is there and, on a paced line, lets about 32 bytes gather
// before it reads again, but waits no more than 8 ms (plover's receive
// hold aims at the same and is bounded alike); then it stores the block
// and acknowledges it. Both ends ask for the scheduler's short slice as
// plover does, so their wake-ups are served alike.
//
//   exchange_floor BAUD SENDER_LINE RECEIVER_LINE SOURCE TARGET [QUIET_MS]
//
// BAUD 0 is an unpaced line. QUIET_MS (default 35) changes the quiet wait,
// to see what the wake-ups after it cost. The file's size must be whole KiB. Prints
// "seconds senderCpuNs receiverCpuNs senderPeakKiB receiverPeakKiB" and
// exits 0 when TARGET arrived identical to SOURCE; a one-line error and exit
// 1 otherwise.
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pc/prompt_wakeups.h"

namespace {

constexpr size_t kBlockBytes = 1024;
constexpr size_t kFrameBytes = 3 + kBlockBytes + 2;  // SOH, number, ~number, data, CRC
constexpr int kQuietMs = 35;
constexpr size_t kGatherBytes = 32;
constexpr int64_t kMaxGatherNs = 8'000'000;
constexpr uint8_t kAck = 0x06;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "exchange_floor: %s: %s\n", what, errno ? std::strerror(errno) : "failed");
  std::exit(1);
}

int OpenRaw(const char* path) {
  int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) Fail(path);
  termios t;
  if (tcgetattr(fd, &t) == 0) {
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
  }
  return fd;
}

uint64_t CpuNs() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return uint64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}
uint64_t NowNs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return uint64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}
long PeakKiB() {
  FILE* f = std::fopen("/proc/self/status", "r");
  char line[256];
  long kib = 0;
  while (f != nullptr && std::fgets(line, sizeof line, f))
    if (std::sscanf(line, "VmHWM: %ld", &kib) == 1) break;
  if (f != nullptr) std::fclose(f);
  return kib;
}

// Sleeps until the line has input or timeoutNs passes; with no limit
// (-1), a line silent for kSilentLimitNs ends the run: a lost byte would
// otherwise leave both ends waiting for each other.
constexpr int64_t kSilentLimitNs = 30'000'000'000;
bool WaitForInput(int fd, int64_t timeoutNs) {
  if (timeoutNs < 0) {
    if (!WaitForInput(fd, kSilentLimitNs)) {
      errno = 0;
      Fail("the line fell silent");
    }
    return true;
  }
  pollfd p{fd, POLLIN, 0};
  timespec t{static_cast<time_t>(timeoutNs / 1'000'000'000),
             static_cast<long>(timeoutNs % 1'000'000'000)};
  int ready = ppoll(&p, 1, &t, nullptr);
  if (ready < 0 && errno != EINTR) Fail("ppoll");
  return ready > 0;
}

void WriteAll(int fd, const uint8_t* bytes, size_t count) {
  while (count > 0) {
    ssize_t n = write(fd, bytes, count);
    if (n > 0) {
      bytes += n;
      count -= static_cast<size_t>(n);
    } else if (n < 0 && errno == EAGAIN) {
      pollfd p{fd, POLLOUT, 0};
      ppoll(&p, 1, nullptr, nullptr);
    } else {
      Fail("write");
    }
  }
}

void Sender(int line, int file, size_t blocks, int quietMs) {
  uint8_t frame[kFrameBytes] = {};
  uint8_t junk[64];
  for (size_t block = 0; block < blocks; ++block) {
    if (read(file, frame + 3, kBlockBytes) != static_cast<ssize_t>(kBlockBytes)) Fail("read");
    WriteAll(line, frame, kFrameBytes - 1);
    // Quiet for quietMs: whatever came during the frame is dropped.
    while (WaitForInput(line, int64_t{quietMs} * 1'000'000))
      if (read(line, junk, sizeof junk) <= 0) Fail("line");
    WriteAll(line, frame + kFrameBytes - 1, 1);
    uint8_t reply = 0;
    for (;;) {
      ssize_t n = read(line, &reply, 1);
      if (n == 1) break;
      if (n == 0 || errno != EAGAIN) Fail("line");
      WaitForInput(line, -1);
    }
    if (reply != kAck) Fail("no acknowledgement");
  }
}

void Receiver(int line, int file, size_t blocks, long baud) {
  uint8_t frame[kFrameBytes];
  int64_t gatherNs = baud > 0 ? int64_t(kGatherBytes) * 10 * 1'000'000'000 / baud : 0;
  if (gatherNs > kMaxGatherNs) gatherNs = kMaxGatherNs;
  for (size_t block = 0; block < blocks; ++block) {
    size_t got = 0;
    while (got < kFrameBytes) {
      ssize_t n = read(line, frame + got, kFrameBytes - got);
      if (n > 0) {
        got += static_cast<size_t>(n);
        if (got < kFrameBytes && gatherNs > 0) {
          timespec t{0, static_cast<long>(gatherNs)};
          nanosleep(&t, nullptr);
        }
      } else if (n < 0 && errno == EAGAIN) {
        WaitForInput(line, -1);
      } else {
        Fail("line");
      }
    }
    if (write(file, frame + 3, kBlockBytes) != static_cast<ssize_t>(kBlockBytes)) Fail("store");
    WriteAll(line, &kAck, 1);
  }
}

bool SameFiles(const char* a, const char* b) {
  FILE* fa = std::fopen(a, "rb");
  FILE* fb = std::fopen(b, "rb");
  bool same = fa != nullptr && fb != nullptr;
  while (same) {
    int ca = std::fgetc(fa);
    same = ca == std::fgetc(fb);
    if (ca == EOF) break;
  }
  if (fa != nullptr) std::fclose(fa);
  if (fb != nullptr) std::fclose(fb);
  return same;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6 && argc != 7) {
    std::fprintf(stderr,
                 "usage: exchange_floor BAUD SENDER_LINE RECEIVER_LINE SOURCE TARGET [QUIET_MS]\n");
    return 2;
  }
  int quietMs = argc == 7 ? std::atoi(argv[6]) : kQuietMs;
  long baud = std::atol(argv[1]);
  struct stat st;
  if (stat(argv[4], &st) != 0) Fail(argv[4]);
  if (st.st_size == 0 || st.st_size % kBlockBytes != 0) {
    errno = 0;
    Fail("the file is not whole KiB");
  }
  size_t blocks = static_cast<size_t>(st.st_size) / kBlockBytes;
  // The receiver says when its line is raw: bytes sent before that would
  // meet a line discipline that echoes and edits them.
  int report[2];
  int ready[2];
  if (pipe(report) != 0 || pipe(ready) != 0) Fail("pipe");
  pid_t child = fork();
  if (child < 0) Fail("fork");
  if (child == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);  // a sender that failed ends its receiver
    pc::AskForPromptWakeups();
    int line = OpenRaw(argv[3]);
    if (write(ready[1], "r", 1) != 1) Fail("ready");
    int file = open(argv[5], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (file < 0) Fail(argv[5]);
    uint64_t cpu0 = CpuNs();
    Receiver(line, file, blocks, baud);
    uint64_t figures[2] = {CpuNs() - cpu0, static_cast<uint64_t>(PeakKiB())};
    if (write(report[1], figures, sizeof figures) != sizeof figures) Fail("report");
    _exit(0);
  }
  close(report[1]);
  close(ready[1]);
  pc::AskForPromptWakeups();
  int line = OpenRaw(argv[2]);
  int file = open(argv[4], O_RDONLY | O_CLOEXEC);
  if (file < 0) Fail(argv[4]);
  char mark;
  if (read(ready[0], &mark, 1) != 1) Fail("the receiver did not start");
  uint64_t start = NowNs();
  uint64_t cpu0 = CpuNs();
  Sender(line, file, blocks, quietMs);
  uint64_t senderCpu = CpuNs() - cpu0;
  uint64_t receiver[2] = {};
  if (read(report[0], receiver, sizeof receiver) != sizeof receiver) Fail("the receiver");
  double seconds = double(NowNs() - start) / 1e9;
  int status = 0;
  waitpid(child, &status, 0);
  if (!SameFiles(argv[4], argv[5])) {
    errno = 0;
    Fail("the file did not arrive identical");
  }
  std::printf("%.3f %llu %llu %ld %llu\n", seconds, static_cast<unsigned long long>(senderCpu),
              static_cast<unsigned long long>(receiver[0]), PeakKiB(),
              static_cast<unsigned long long>(receiver[1]));
  return 0;
}
