/*
 * Makes the two pseudo-terminals that the Cable from tools/cable.h drives, parses the command
 * line, and supplies the per-direction fault and pacing helpers. Run blocks the stop signals into
 * a signalfd, opens PtyWires, then loops: Cable::Step takes the time and the last poll results and
 * answers which masters to read or write, how long to sleep, or that the cable has ended. ppoll
 * then waits on the signalfd, both masters and the inotify descriptor, and its results feed the
 * next Step. PtyWires reports slave opens and closes through NextOpening and swaps in a fresh line
 * through Renew. Both return paths of Run restore the caller's signal mask.
 */
#include "tools/nullmodem.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "tools/cable.h"

namespace nullmodem {

namespace {

// Text must start with a digit, so forms strtoull would otherwise take are refused: leading
// spaces, an empty string, or a sign ("-5" would wrap). The whole string must be consumed, so
// "1.5" fails at the '.'. ERANGE rejects values above 2^64-1.
bool ParseUnsigned(const char* text, uint64_t& value) {
  if (text == nullptr || *text < '0' || *text > '9') return false;
  errno = 0;
  char* end = nullptr;
  unsigned long long parsed = std::strtoull(text, &end, 10);
  if (errno != 0 || *end != '\0') return false;
  value = parsed;
  return true;
}

// The negated range test also rejects NaN, since every comparison with NaN is false; "1e-4"
// passes, "-0.1" and "2" fail.
bool ParseRate(const char* text, double& value) {
  if (text == nullptr || *text == '\0') return false;
  errno = 0;
  char* end = nullptr;
  double parsed = std::strtod(text, &end);
  if (errno != 0 || *end != '\0' || !(parsed >= 0.0 && parsed <= 1.0)) return false;
  value = parsed;
  return true;
}

// Monotonic, so pacing and poll timeouts do not jump when the wall clock is set.
uint64_t NowNs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

// The slave's line made raw and 8-bit clean, flow control and modem
// handling off, so every byte value passes unchanged whoever opens it.
void MakeRaw(int fd) {
  termios t;
  if (tcgetattr(fd, &t) != 0) return;
  cfmakeraw(&t);
  // Cleared on top of cfmakeraw so that neither flow-control characters nor parity checking can
  // hold back or alter a byte.
  t.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK | ISTRIP);
  // No hardware handshake is waited for, and CLOCAL makes the line ignore modem status.
  t.c_cflag &= ~(CRTSCTS | HUPCL);
  t.c_cflag |= CLOCAL | CREAD | CS8;
  // A blocking read returns as soon as one byte is there, with no inter-byte timer.
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  tcsetattr(fd, TCSANOW, &t);
}

// Bytes waiting to be read on a descriptor.
size_t Readable(int fd) {
  int count = 0;
  // A failed ioctl or a negative count reads as nothing waiting.
  if (ioctl(fd, FIONREAD, &count) != 0 || count < 0) return 0;
  return static_cast<size_t>(count);
}

// The cable's two pseudo-terminals: each end a pty master and the slave
// the cable holds open, with an optional symlink to the slave; one inotify
// descriptor follows who opens and closes the slaves.
class PtyWires : public Wires {
 public:
  // Index 0 is end A and 1 is end B; that index is the end number in every Wires call and selects
  // Run's pollfd slots 1 and 2.
  explicit PtyWires(const Options& options) : quiet_(options.quiet) {
    ends_[0].name = 'A';
    ends_[1].name = 'B';
    ends_[0].link = options.linkA;
    ends_[1].link = options.linkB;
  }
  ~PtyWires() override { Close(); }

  // Makes both lines and their links; false with error set when it cannot.
  bool Open(std::string& error) {
    // Nonblocking, so NextOpening's read returns at once when no event waits instead of stalling
    // the loop.
    watcher_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watcher_ < 0) {
      error = std::string("inotify: ") + std::strerror(errno);
      return false;
    }
    // Stops at the first failure with error already set; whatever was made so far is released by
    // Close, which Run calls on failure.
    return OpenEnd(ends_[0], error) && OpenEnd(ends_[1], error) && MakeLink(ends_[0], error) &&
           MakeLink(ends_[1], error);
  }
  // Closes both lines, removes the links and stops following the openers.
  void Close() {
    for (End& end : ends_) CloseEnd(end);
    for (End& end : ends_) RemoveLink(end);
    // Resetting to -1 (as CloseEnd and RemoveLink also do) lets Close run twice, from Run and then
    // the destructor, without closing anything twice.
    if (watcher_ >= 0) close(watcher_);
    watcher_ = -1;
  }
  void SayWhere() const {
    for (const End& end : ends_) SayWhere(end, "");
  }
  int master(int end) const { return ends_[end].master; }
  int watcher() const { return watcher_; }

  size_t Take(int end, uint8_t* into, size_t room) override {
    // Errors, including EAGAIN on the nonblocking master and EIO after a hang-up, count as 0 bytes
    // taken.
    ssize_t got = read(ends_[end].master, into, room);
    return got > 0 ? static_cast<size_t>(got) : 0;
  }
  size_t Give(int end, const uint8_t* bytes, size_t count) override {
    ssize_t put = write(ends_[end].master, bytes, count);
    return put > 0 ? static_cast<size_t>(put) : 0;
  }
  // Unsent counts bytes a program wrote into its slave that the cable has not yet taken from the
  // master; Unread counts bytes delivered to the slave that no program has read yet, seen through
  // the slave the cable holds.
  size_t Unsent(int end) override { return Readable(ends_[end].master); }
  size_t Unread(int end) override { return Readable(ends_[end].heldSlave); }
  // Reads what waits in the slave for a program that has gone, so that the
  // next one does not read it.
  void DiscardUnread(int end) override {
    char chunk[4096];
    // The held slave is nonblocking, so the loop ends when the slave is empty rather than waiting
    // for more.
    while (read(ends_[end].heldSlave, chunk, sizeof chunk) > 0) {
    }
  }
  // The fresh line and its link first: a program that sees the hang-up and
  // opens the link again at once finds the fresh line.
  bool Renew(int end, std::string& error) override {
    End fresh;
    fresh.name = ends_[end].name;
    fresh.link = ends_[end].link;
    // On failure the old end and its link stay exactly as they were; only the fresh line's
    // descriptors are released.
    if (!OpenEnd(fresh, error) || !MakeLink(fresh, error)) {
      CloseEnd(fresh);
      return false;
    }
    // The link is not removed here: MakeLink's rename has already pointed it at the fresh slave.
    CloseEnd(ends_[end]);
    ends_[end] = fresh;
    if (!quiet_) SayWhere(ends_[end], "carrier dropped; now ");
    return true;
  }
  // An event is matched against the watches as they are when it is handed
  // out: one for a line that has been renewed since belongs to nobody.
  bool NextOpening(Opening& opening) override {
    for (;;) {
      // events_ keeps one read's worth of events; eventAt_ walks through it, and a new read
      // happens only once it is used up. An empty descriptor (EAGAIN) ends the search with false.
      if (eventAt_ >= eventBytes_) {
        ssize_t got = read(watcher_, events_, sizeof events_);
        if (got <= 0) return false;
        eventAt_ = 0;
        eventBytes_ = static_cast<size_t>(got);
      }
      const auto* event = reinterpret_cast<const inotify_event*>(events_ + eventAt_);
      // Each record is the fixed header plus len name bytes. Events whose wd matches neither
      // current watch, such as those of a removed watch, are skipped and the next one is read.
      eventAt_ += sizeof(inotify_event) + event->len;
      for (int i = 0; i < 2; ++i) {
        if (event->wd != ends_[i].watch) continue;
        // If both bits are set, the open is reported.
        if (event->mask & IN_OPEN) {
          opening = {i, true};
          return true;
        }
        if (event->mask & IN_CLOSE) {
          opening = {i, false};
          return true;
        }
      }
    }
  }

 private:
  struct End {
    char name = '?';
    int master = -1;
    int heldSlave = -1;
    int watch = -1;  // the slave's inotify watch
    std::string slavePath;
    std::string link;
    bool linked = false;
  };

  bool OpenEnd(End& end, std::string& error) {
    // Nonblocking, so Take and Give never stall the single loop. After grantpt and unlockpt,
    // ptsname_r gives the slave's path.
    end.master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    char path[128];
    if (end.master < 0 || grantpt(end.master) != 0 || unlockpt(end.master) != 0 ||
        ptsname_r(end.master, path, sizeof(path)) != 0) {
      error = std::string("cannot make a pseudo-terminal: ") + std::strerror(errno);
      return false;
    }
    end.slavePath = path;
    // Holding the slave open keeps the master from reporting a hang-up while no program has this
    // end open.
    end.heldSlave = open(path, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (end.heldSlave < 0) {
      error = "cannot open " + end.slavePath + ": " + std::strerror(errno);
      return false;
    }
    MakeRaw(end.heldSlave);
    // Watched from after the cable's own open on: every open and close seen
    // is a program's.
    end.watch = inotify_add_watch(watcher_, path, IN_OPEN | IN_CLOSE);
    if (end.watch < 0) {
      error = "cannot watch " + end.slavePath + ": " + std::strerror(errno);
      return false;
    }
    return true;
  }

  // Puts a symlink to the slave at the end's link path. An existing symlink
  // (left by an earlier cable) is replaced; anything else is left alone.
  static bool MakeLink(End& end, std::string& error) {
    if (end.link.empty()) return true;
    struct stat st;
    // lstat tests the path itself, not where a symlink leads; a path that does not exist passes.
    if (lstat(end.link.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
      error = end.link + " exists and is not a symlink";
      return false;
    }
    // The link is built under a temporary name, unique to this process, then renamed over the
    // final path. This replaces an old link atomically, so an opener never finds the path missing.
    // Example: /tmp/a is first made as /tmp/a.nullmodem-1234. Any leftover with that name is
    // unlinked first.
    std::string temp = end.link + ".nullmodem-" + std::to_string(getpid());
    unlink(temp.c_str());
    if (symlink(end.slavePath.c_str(), temp.c_str()) != 0 ||
        rename(temp.c_str(), end.link.c_str()) != 0) {
      error = "cannot make the link " + end.link + ": " + std::strerror(errno);
      unlink(temp.c_str());
      return false;
    }
    end.linked = true;
    return true;
  }

  // Removes the link only while it still points at this cable's slave.
  static void RemoveLink(End& end) {
    if (!end.linked) return;
    char target[256];
    // readlink does not terminate the buffer, so only the n bytes it returned are compared.
    ssize_t n = readlink(end.link.c_str(), target, sizeof(target) - 1);
    // A link that something else has since replaced is left alone.
    if (n > 0 && std::string_view(target, static_cast<size_t>(n)) == end.slavePath) {
      unlink(end.link.c_str());
    }
    end.linked = false;
  }

  void CloseEnd(End& end) {
    // The watch goes before the descriptors, so the cable's own close of the held slave is not
    // queued as a program leaving.
    if (end.watch >= 0) inotify_rm_watch(watcher_, end.watch);
    if (end.master >= 0) close(end.master);
    if (end.heldSlave >= 0) close(end.heldSlave);
    end.master = end.heldSlave = end.watch = -1;
  }

  static void SayWhere(const End& end, const char* lead) {
    // Prints, for example, "A: /dev/pts/3 linked as /tmp/a"; without a link the last two strings
    // are empty.
    std::printf("%c: %s%s%s%s\n", end.name, lead, end.slavePath.c_str(),
                end.link.empty() ? "" : " linked as ", end.link.c_str());
    // Flushed so that a reader on a pipe sees the slave paths at once, not when the buffer fills.
    std::fflush(stdout);
  }

  bool quiet_;
  End ends_[2];
  int watcher_ = -1;
  // Aligned for inotify_event so that the reinterpret_cast in NextOpening reads an aligned header
  // at each record offset.
  alignas(inotify_event) char events_[4096];
  size_t eventAt_ = 0, eventBytes_ = 0;
};

}  // namespace

bool ParseOptions(int argc, char** argv, Options& options, std::string& error) {
  int links = 0;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    const char* value = nullptr;
    size_t equals = arg.find('=');
    // The "=value" form is split only for arguments starting with "--". An inline value on a flag
    // that takes none, such as --quiet=yes, falls through to "unknown argument".
    if (arg.rfind("--", 0) == 0 && equals != std::string::npos) {
      value = argv[i] + equals + 1;
      arg.resize(equals);
    }
    auto takeValue = [&]() -> const char* {
      if (value != nullptr) return value;
      // The next word is taken even when it looks like an option, so "--link-a --quiet" makes the
      // path "--quiet".
      if (i + 1 < argc) return argv[++i];
      return nullptr;
    };
    if ((arg == "--help" || arg == "-h") && value == nullptr) {
      options.help = true;
    } else if ((arg == "--version" || arg == "-V") && value == nullptr) {
      options.version = true;
    } else if (arg == "--quiet" && value == nullptr) {
      options.quiet = true;
    } else if (arg == "--baud") {
      uint64_t baud;
      // The 10000000 ceiling keeps the value within uint32_t for the cast below.
      if (!ParseUnsigned(takeValue(), baud) || baud == 0 || baud > 10000000) {
        error = "--baud needs a line rate from 1 to 10000000";
        return false;
      }
      options.baud = static_cast<uint32_t>(baud);
    } else if (arg == "--corrupt" || arg == "--drop") {
      double& rate = arg == "--corrupt" ? options.corruptRate : options.dropRate;
      if (!ParseRate(takeValue(), rate)) {
        error = arg + " needs a probability from 0 to 1 (such as 1e-4)";
        return false;
      }
    } else if (arg == "--seed") {
      if (!ParseUnsigned(takeValue(), options.seed)) {
        error = "--seed needs a whole number";
        return false;
      }
      options.seedGiven = true;
    } else if (arg == "--hangup-after") {
      if (!ParseUnsigned(takeValue(), options.hangupAfter) || options.hangupAfter == 0) {
        error = "--hangup-after needs a number of bytes above 0";
        return false;
      }
    } else if (arg == "--link-a" || arg == "--link-b" || arg == "--link") {
      const char* path = takeValue();
      if (path == nullptr || *path == '\0') {
        error = arg + " needs a path";
        return false;
      }
      // isA is decided before --link is counted: the first --link (links 0) sets A, the second
      // sets B, and a third is refused.
      bool isA = arg == "--link-a" || (arg == "--link" && links == 0);
      if (arg == "--link" && ++links > 2) {
        error = "--link is given at most twice (end A, then end B)";
        return false;
      }
      (isA ? options.linkA : options.linkB) = path;
    } else {
      error = "unknown argument: " + std::string(argv[i]);
      return false;
    }
  }
  // Two empty links are equal but allowed; that means no links at all.
  if (!options.linkA.empty() && options.linkA == options.linkB) {
    error = "the two links need different paths";
    return false;
  }
  return true;
}

FaultInjector::FaultInjector(uint64_t seed, double corruptRate, double dropRate)
    : state_(seed), corruptRate_(corruptRate), dropRate_(dropRate) {}

// splitmix64: small, fast, and the same on every platform.
uint64_t FaultInjector::Next() {
  // The state advances by a fixed odd constant on each call, and two multiply-xorshift rounds mix
  // it, so one seed always gives one sequence.
  uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

double FaultInjector::Uniform() {
  // The top 53 bits times 2^-53 give a double in [0, 1) that is never 1.0. So a rate of 1 always
  // fires, and a rate of 0 is never drawn at all.
  return static_cast<double>(Next() >> 11) * 0x1.0p-53;
}

bool FaultInjector::Pass(uint8_t& byte) {
  // The drop draw comes first, and a dropped byte consumes only that draw. Example at corrupt rate
  // 1: Next() % 8 == 5 flips bit 0x20.
  if (dropRate_ > 0 && Uniform() < dropRate_) return false;
  if (corruptRate_ > 0 && Uniform() < corruptRate_) {
    byte = static_cast<uint8_t>(byte ^ (1u << (Next() % 8)));
  }
  return true;
}

Pacer::Pacer(double bytesPerSecond)
    : rate_(bytesPerSecond), burst_(std::max(1.0, bytesPerSecond * 0.02)) {}

void Pacer::Refill(uint64_t nowNs) {
  // The first call grants one byte of credit, so the first byte leaves at once.
  if (!started_) {
    started_ = true;
    lastNs_ = nowNs;
    credit_ = 1;
    return;
  }
  if (nowNs > lastNs_) {
    // A clock that has not moved adds nothing. Credit is capped at burst_, so after 5 s idle at
    // 960 bytes a second only 19 bytes may go.
    credit_ = std::min(burst_, credit_ + rate_ * static_cast<double>(nowNs - lastNs_) * 1e-9);
    lastNs_ = nowNs;
  }
}

size_t Pacer::Allowed(uint64_t nowNs) {
  Refill(nowNs);
  // Credit 3.7 allows 3; the fraction carries over after Spend.
  return credit_ >= 1 ? static_cast<size_t>(credit_) : 0;
}

void Pacer::Spend(size_t count) {
  // Spending no more than Allowed returned keeps credit at or above zero.
  credit_ -= static_cast<double>(count);
}

uint64_t Pacer::WaitNs(uint64_t nowNs) {
  Refill(nowNs);
  if (credit_ >= 1) return 0;
  // Example: at rate 960 with credit 0.4, the wait is 0.6 / 960 s = 625000 ns. Rounding up keeps
  // the wake-up from coming before the byte is due.
  return static_cast<uint64_t>(std::ceil((1 - credit_) / rate_ * 1e9));
}

int Run(const Options& options) {
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGHUP);
  sigset_t previous;
  // Blocked before the signalfd exists, so a stop signal arriving during setup waits as a readable
  // event instead of killing the process. SIGPIPE is ignored so that writes to a closed peer fail
  // with an error instead.
  sigprocmask(SIG_BLOCK, &stops, &previous);
  signal(SIGPIPE, SIG_IGN);
  int signals = signalfd(-1, &stops, SFD_CLOEXEC | SFD_NONBLOCK);

  PtyWires wires(options);
  std::string error;
  // Open is attempted only once the signalfd exists.
  bool made = signals >= 0 && wires.Open(error);
  if (!made) {
    if (signals < 0) error = std::string("signalfd: ") + std::strerror(errno);
    std::fprintf(stderr, "nullmodem: %s\n", error.c_str());
    wires.Close();
    if (signals >= 0) close(signals);
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    return 1;
  }
  if (!options.quiet) wires.SayWhere();

  uint64_t seed = options.seed;
  // Without --seed the seed comes from getrandom, or from the clock if that fails.
  if (!options.seedGiven && getrandom(&seed, sizeof(seed), 0) != sizeof(seed)) seed = NowNs();
  Cable cable(options, seed, wires);
  Polled polled;  // nothing on the first turn
  const char* ending = "stopped";
  for (;;) {
    Wait wait = cable.Step(NowNs(), polled);
    if (wait.ended != nullptr) {
      if (!cable.error().empty()) std::fprintf(stderr, "nullmodem: %s\n", cable.error().c_str());
      ending = wait.ended;
      break;
    }
    pollfd fds[4] = {{signals, POLLIN, 0},
                     {wires.master(0), 0, 0},
                     {wires.master(1), 0, 0},
                     {wires.watcher(), POLLIN, 0}};
    for (int i = 0; i < 2; ++i) {
      if (wait.take[i]) fds[1 + i].events |= POLLIN;
      if (wait.give[i]) fds[1 + i].events |= POLLOUT;
    }
    // Nanosecond timeouts: pacing at high rates waits well under a
    // millisecond between bytes.
    timespec timeout = {static_cast<time_t>(wait.timeoutNs / 1000000000u),
                        static_cast<long>(wait.timeoutNs % 1000000000u)};
    // kForever passes a null timeout, so an idle cable sleeps until a descriptor or signal wakes
    // it.
    int ready = ppoll(fds, 4, wait.timeoutNs == Wait::kForever ? nullptr : &timeout, nullptr);
    // Cleared before anything else, so a failed or interrupted poll gives the next Step all flags
    // false.
    polled = Polled();
    if (ready < 0 && errno != EINTR) {
      std::fprintf(stderr, "nullmodem: poll: %s\n", std::strerror(errno));
      break;
    }
    if (ready < 0) continue;
    // Any readable signal ends the loop; the message changes only if the siginfo was actually
    // read.
    if (fds[0].revents & POLLIN) {
      signalfd_siginfo info;
      if (read(signals, &info, sizeof(info)) > 0) ending = "stopped by a signal";
      break;
    }
    for (int i = 0; i < 2; ++i) {
      polled.take[i] = (fds[1 + i].revents & POLLIN) != 0;
      polled.give[i] = (fds[1 + i].revents & POLLOUT) != 0;
    }
  }

  wires.Close();
  close(signals);
  if (!options.quiet) {
    std::printf("nullmodem: %s after %llu bytes\n", ending,
                static_cast<unsigned long long>(cable.carried()));
    std::fflush(stdout);
  }
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  return 0;
}

}  // namespace nullmodem
