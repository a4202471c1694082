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
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "pc/prompt_wakeups.h"

namespace nullmodem {

namespace {

bool ParseUnsigned(const char* text, uint64_t& value) {
  if (text == nullptr || *text < '0' || *text > '9') return false;
  errno = 0;
  char* end = nullptr;
  unsigned long long parsed = std::strtoull(text, &end, 10);
  if (errno != 0 || *end != '\0') return false;
  value = parsed;
  return true;
}

bool ParseRate(const char* text, double& value) {
  if (text == nullptr || *text == '\0') return false;
  errno = 0;
  char* end = nullptr;
  double parsed = std::strtod(text, &end);
  if (errno != 0 || *end != '\0' || !(parsed >= 0.0 && parsed <= 1.0)) return false;
  value = parsed;
  return true;
}

uint64_t NowNs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

// A program that leaves an end drops the other end's carrier once that end
// has taken what was still on its way, or after this long at the latest.
constexpr uint64_t kCarrierDropGraceNs = 1'000'000'000;
// How often an end whose carrier is about to drop is looked at, and how
// long nothing must be on its way to it (bytes pass through the kernel's
// buffers a little after they were written, later still on a busy machine).
constexpr uint64_t kCarrierDropPollNs = 10'000'000;
constexpr uint64_t kCarrierDropSettledNs = 150'000'000;

// A line renewed when its carrier dropped keeps what a new caller sends
// for its next opener this long (kestrel opens it again at once, or after
// the HOST's pause before it hands the line back); then, if nobody opened
// it, it is vacant like a line nobody ever opened.
constexpr uint64_t kHandOverNs = 10'000'000'000;

// Bytes read from a master at a time.
constexpr size_t kChunkBytes = 4096;

// Who opens and closes the slaves: one inotify descriptor for the cable.
int openWatcher = -1;

// One end of the cable: a pty master and the slave the cable holds open.
struct End {
  char name = '?';
  int master = -1;
  int heldSlave = -1;
  int watch = -1;  // the slave's inotify watch
  std::string slavePath;
  std::string link;
  bool linked = false;
  int openers = 0;               // programs with the slave open (the cable not counted)
  bool vacant = true;            // no program on it: what is sent to it goes nowhere
  uint64_t handOverUntilNs = 0;  // renewed for a hand-over: kept for an opener till then
  bool dropping = false;         // its carrier drops once it has taken what is on its way
  uint64_t dropAtNs = 0;         // ...or at this time
  uint64_t settledSinceNs = 0;   // nothing on its way since (0: something is)
};

// The slave's line made raw and 8-bit clean, flow control and modem
// handling off, so every byte value passes unchanged whoever opens it.
void MakeRaw(int fd) {
  termios t;
  if (tcgetattr(fd, &t) != 0) return;
  cfmakeraw(&t);
  t.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK | ISTRIP);
  t.c_cflag &= ~(CRTSCTS | HUPCL);
  t.c_cflag |= CLOCAL | CREAD | CS8;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  tcsetattr(fd, TCSANOW, &t);
}

bool OpenEnd(End& end, std::string& error) {
  end.master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  char path[128];
  if (end.master < 0 || grantpt(end.master) != 0 || unlockpt(end.master) != 0 ||
      ptsname_r(end.master, path, sizeof(path)) != 0) {
    error = std::string("cannot make a pseudo-terminal: ") + std::strerror(errno);
    return false;
  }
  end.slavePath = path;
  end.heldSlave = open(path, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (end.heldSlave < 0) {
    error = "cannot open " + end.slavePath + ": " + std::strerror(errno);
    return false;
  }
  MakeRaw(end.heldSlave);
  // Watched from after the cable's own open on: every open and close seen
  // is a program's.
  end.watch = inotify_add_watch(openWatcher, path, IN_OPEN | IN_CLOSE);
  if (end.watch < 0) {
    error = "cannot watch " + end.slavePath + ": " + std::strerror(errno);
    return false;
  }
  end.openers = 0;
  end.vacant = true;  // nobody has opened it yet
  end.dropping = false;
  end.handOverUntilNs = 0;
  return true;
}

// Puts a symlink to the slave at the end's link path. An existing symlink
// (left by an earlier cable) is replaced; anything else is left alone.
bool MakeLink(End& end, std::string& error) {
  if (end.link.empty()) return true;
  struct stat st;
  if (lstat(end.link.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
    error = end.link + " exists and is not a symlink";
    return false;
  }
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
void RemoveLink(End& end) {
  if (!end.linked) return;
  char target[256];
  ssize_t n = readlink(end.link.c_str(), target, sizeof(target) - 1);
  if (n > 0 && std::string_view(target, static_cast<size_t>(n)) == end.slavePath) {
    unlink(end.link.c_str());
  }
  end.linked = false;
}

void CloseEnd(End& end) {
  if (end.watch >= 0) inotify_rm_watch(openWatcher, end.watch);
  if (end.master >= 0) close(end.master);
  if (end.heldSlave >= 0) close(end.heldSlave);
  end.master = end.heldSlave = end.watch = -1;
}

void SayWhere(const End& end, const char* lead) {
  std::printf("%c: %s%s%s%s\n", end.name, lead, end.slavePath.c_str(),
              end.link.empty() ? "" : " linked as ", end.link.c_str());
  std::fflush(stdout);
}

// Drops an end's carrier as DTR wired to DCD would: its pseudo-terminal goes,
// so the program on it sees the line hang up, and a fresh one takes its place
// (and its link) for the next program.
bool RenewEnd(End& end, bool quiet, std::string& error) {
  uint64_t now = NowNs();
  // The fresh line and its link first: a program that sees the hang-up and
  // opens the link again at once finds the fresh line.
  End fresh;
  fresh.name = end.name;
  fresh.link = end.link;
  if (!OpenEnd(fresh, error) || !MakeLink(fresh, error)) {
    CloseEnd(fresh);
    return false;
  }
  CloseEnd(end);
  end = fresh;
  // The hand-over: a caller may already be sending to the program that
  // will open this end next.
  end.vacant = false;
  end.handOverUntilNs = now + kHandOverNs;
  if (!quiet) SayWhere(end, "carrier dropped; now ");
  return true;
}

// Throws away what waits in an end's slave for a program that has gone, so
// that the next one does not read it.
void DiscardWaitingInput(End& end) {
  char chunk[4096];
  while (read(end.heldSlave, chunk, sizeof chunk) > 0) {
  }
}

// Bytes waiting to be read on a descriptor.
int Readable(int fd) {
  int count = 0;
  if (ioctl(fd, FIONREAD, &count) != 0) return 0;
  return count;
}

// One direction of the cable: bytes read from one master, waiting to be
// written to the other.
struct Direction {
  End* from;
  End* to;
  std::string queue;
  size_t capacity;
  FaultInjector faults;
  Pacer pacer;
  bool paced;
  // The queue's first bytes that were read before the openers were last
  // followed: only those are known to have been sent before a program that
  // is now seen opening the source's slave.
  size_t followedBytes = 0;
};

// Drops what a direction holds for a session that ended: the bytes read
// before the openers were last followed; later ones may be a new program's.
void DropStale(Direction& d) {
  d.queue.erase(0, std::min(d.followedBytes, d.queue.size()));
  d.followedBytes = 0;
}

// The program on `left` has gone: nothing more is kept for it, and the
// other end's carrier drops once that end has taken what was on its way.
void ProgramLeft(End& left, End& other, Direction& towardLeft, uint64_t now) {
  left.vacant = true;
  left.dropping = false;  // nobody there to tell
  towardLeft.queue.clear();
  DiscardWaitingInput(left);
  if (other.openers > 0) {
    other.dropping = true;
    other.dropAtNs = now + kCarrierDropGraceNs;
    other.settledSinceNs = 0;
  }
}

// Whether a dropping end has taken all its leaving partner sent (for a
// while now), or may wait no longer.
bool DropDue(End& end, const End& other, const Direction& towardEnd, uint64_t now) {
  if (now >= end.dropAtNs) return true;
  bool settled =
      towardEnd.queue.empty() && Readable(other.master) == 0 && Readable(end.heldSlave) == 0;
  if (!settled) {
    end.settledSinceNs = 0;
    return false;
  }
  if (end.settledSinceNs == 0) end.settledSinceNs = now;
  return now - end.settledSinceNs >= kCarrierDropSettledNs;
}

// Follows the programs opening and closing the two slaves. An end opened
// again while its partner waits to drop its carrier lets it drop at once:
// what was on its way before belongs to the session that ended, what was
// read in this pass may be the new program's first bytes and goes to the
// fresh line (a program opens its slave before it writes, and the open is
// seen here before anything read in this pass is written on). False when
// an end could not be renewed.
bool FollowOpeners(End* ends[2], Direction* toward[2], uint64_t now, bool quiet,
                   std::string& error) {
  alignas(inotify_event) char events[4096];
  ssize_t got;
  while ((got = read(openWatcher, events, sizeof events)) > 0) {
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(events + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      for (int i = 0; i < 2; ++i) {
        End& end = *ends[i];
        End& other = *ends[1 - i];
        if (event->wd != end.watch) continue;
        if (event->mask & IN_OPEN) {
          ++end.openers;
          end.vacant = false;
          end.handOverUntilNs = 0;
          if (other.dropping) {
            DropStale(*toward[1 - i]);
            if (!RenewEnd(other, quiet, error)) return false;
          }
        } else if ((event->mask & IN_CLOSE) && end.openers > 0 && --end.openers == 0) {
          ProgramLeft(end, other, *toward[i], now);
        }
      }
    }
  }
  return true;
}

}  // namespace

bool ParseOptions(int argc, char** argv, Options& options, std::string& error) {
  int links = 0;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    const char* value = nullptr;
    size_t equals = arg.find('=');
    if (arg.rfind("--", 0) == 0 && equals != std::string::npos) {
      value = argv[i] + equals + 1;
      arg.resize(equals);
    }
    auto takeValue = [&]() -> const char* {
      if (value != nullptr) return value;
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
  uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

double FaultInjector::Uniform() {
  return static_cast<double>(Next() >> 11) * 0x1.0p-53;
}

bool FaultInjector::Pass(uint8_t& byte) {
  if (dropRate_ > 0 && Uniform() < dropRate_) return false;
  if (corruptRate_ > 0 && Uniform() < corruptRate_) {
    byte = static_cast<uint8_t>(byte ^ (1u << (Next() % 8)));
  }
  return true;
}

Pacer::Pacer(double bytesPerSecond)
    : rate_(bytesPerSecond), burst_(std::max(1.0, bytesPerSecond * 0.02)) {}

void Pacer::Refill(uint64_t nowNs) {
  if (!started_) {
    started_ = true;
    lastNs_ = nowNs;
    credit_ = 1;
    return;
  }
  if (nowNs > lastNs_) {
    credit_ = std::min(burst_, credit_ + rate_ * static_cast<double>(nowNs - lastNs_) * 1e-9);
    lastNs_ = nowNs;
  }
}

size_t Pacer::Allowed(uint64_t nowNs) {
  Refill(nowNs);
  return credit_ >= 1 ? static_cast<size_t>(credit_) : 0;
}

void Pacer::Spend(size_t count) {
  credit_ -= static_cast<double>(count);
}

uint64_t Pacer::WaitNs(uint64_t nowNs) {
  Refill(nowNs);
  if (credit_ >= 1) return 0;
  return static_cast<uint64_t>(std::ceil((1 - credit_) / rate_ * 1e9));
}

int Run(const Options& options) {
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGHUP);
  sigset_t previous;
  sigprocmask(SIG_BLOCK, &stops, &previous);
  signal(SIGPIPE, SIG_IGN);
  int signals = signalfd(-1, &stops, SFD_CLOEXEC | SFD_NONBLOCK);
  openWatcher = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);

  End a, b;
  a.name = 'A';
  b.name = 'B';
  a.link = options.linkA;
  b.link = options.linkB;
  std::string error;
  if (openWatcher < 0) error = std::string("inotify: ") + std::strerror(errno);
  bool made = signals >= 0 && openWatcher >= 0 && OpenEnd(a, error) && OpenEnd(b, error) &&
              MakeLink(a, error) && MakeLink(b, error);
  if (!made) {
    if (signals < 0) error = std::string("signalfd: ") + std::strerror(errno);
    std::fprintf(stderr, "nullmodem: %s\n", error.c_str());
    RemoveLink(a);
    RemoveLink(b);
    CloseEnd(a);
    CloseEnd(b);
    if (signals >= 0) close(signals);
    if (openWatcher >= 0) close(openWatcher);
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    return 1;
  }
  if (!options.quiet) {
    for (End* end : {&a, &b}) SayWhere(*end, "");
  }

  // The cable stands for wires and UARTs, which do not wait for a busy
  // CPU: paced, it wakes at every few character times.
  pc::AskForPromptWakeups();

  uint64_t seed = options.seed;
  if (!options.seedGiven && getrandom(&seed, sizeof(seed), 0) != sizeof(seed)) seed = NowNs();
  bool paced = options.baud > 0;
  double bytesPerSecond = paced ? options.baud / 10.0 : 1.0;
  // Paced, a direction holds about a UART FIFO's worth, so a writer is held
  // back by the line rate; unpaced, enough for bulk reads.
  size_t capacity = paced ? 16 : 65536;
  Direction directions[2] = {
      {&a,
       &b,
       {},
       capacity,
       FaultInjector(seed, options.corruptRate, options.dropRate),
       Pacer(bytesPerSecond),
       paced},
      {&b,
       &a,
       {},
       capacity,
       FaultInjector(seed ^ 0xA5A5A5A5A5A5A5A5ull, options.corruptRate, options.dropRate),
       Pacer(bytesPerSecond),
       paced},
  };

  End* ends[2] = {&a, &b};
  Direction* toward[2] = {&directions[1], &directions[0]};  // toward A, toward B

  uint64_t carried = 0;  // bytes taken from both sides
  bool hangingUp = false;
  uint64_t hangupDeadlineNs = 0;
  // Reads what waits at a direction's source into its queue.
  auto take = [&](Direction& d, uint64_t now) {
    size_t room = std::min(kChunkBytes, d.capacity - d.queue.size());
    if (options.hangupAfter > 0) {
      room = static_cast<size_t>(std::min<uint64_t>(room, options.hangupAfter - carried));
    }
    if (hangingUp || room == 0) return;
    uint8_t chunk[kChunkBytes];
    ssize_t got = read(d.from->master, chunk, room);
    for (ssize_t i = 0; i < got; ++i) {
      uint8_t byte = chunk[i];
      // Sent to an end whose program has gone: nobody is there to hear it.
      if (d.faults.Pass(byte) && !d.to->vacant) d.queue.push_back(static_cast<char>(byte));
    }
    if (got > 0) carried += static_cast<uint64_t>(got);
    if (options.hangupAfter > 0 && carried >= options.hangupAfter) {
      hangingUp = true;
      hangupDeadlineNs = now + 2000000000ull;  // what is queued gets two seconds
    }
  };
  const char* ending = "stopped";
  for (;;) {
    uint64_t now = NowNs();
    if (hangingUp &&
        (now >= hangupDeadlineNs || (directions[0].queue.empty() && directions[1].queue.empty()))) {
      ending = "hung up";
      break;
    }
    uint64_t timeoutNs = UINT64_MAX;  // none: sleep until something happens
    bool renewed = true;
    for (int i = 0; i < 2 && renewed; ++i) {
      End& end = *ends[i];
      if (!end.dropping) continue;
      // A read, unlike a count of what waits, first takes in what the
      // kernel still has on its way from the program that left.
      take(*toward[i], now);
      if (DropDue(end, *ends[1 - i], *toward[i], now)) {
        DropStale(*toward[i]);
        toward[1 - i]->queue.clear();
        toward[1 - i]->followedBytes = 0;
        renewed = RenewEnd(end, options.quiet, error);
      } else {
        timeoutNs = std::min(timeoutNs, kCarrierDropPollNs);
      }
    }
    for (int i = 0; i < 2; ++i) {
      End& end = *ends[i];
      if (end.handOverUntilNs == 0) continue;
      if (now < end.handOverUntilNs) {
        timeoutNs = std::min(timeoutNs, end.handOverUntilNs - now);
        continue;
      }
      // Nobody came for what the caller sent: it is lost, as on a cable
      // with nobody at the other end.
      end.handOverUntilNs = 0;
      end.vacant = true;
      toward[i]->queue.clear();
      toward[i]->followedBytes = 0;
      DiscardWaitingInput(end);
    }
    if (!renewed) {
      std::fprintf(stderr, "nullmodem: %s\n", error.c_str());
      ending = "broken";
      break;
    }
    pollfd fds[4] = {
        {signals, POLLIN, 0}, {a.master, 0, 0}, {b.master, 0, 0}, {openWatcher, POLLIN, 0}};
    for (Direction& d : directions) {
      pollfd& source = fds[d.from == &a ? 1 : 2];
      pollfd& sink = fds[d.to == &a ? 1 : 2];
      if (!hangingUp && d.queue.size() < d.capacity) source.events |= POLLIN;
      if (!d.queue.empty()) {
        uint64_t wait = d.paced ? d.pacer.WaitNs(now) : 0;
        if (wait == 0) {
          sink.events |= POLLOUT;
        } else {
          timeoutNs = std::min(timeoutNs, wait);
        }
      }
    }
    if (hangingUp) timeoutNs = std::min(timeoutNs, hangupDeadlineNs - now);
    // Nanosecond timeouts: pacing at high rates waits well under a
    // millisecond between bytes.
    timespec timeout = {static_cast<time_t>(timeoutNs / 1000000000u),
                        static_cast<long>(timeoutNs % 1000000000u)};
    int ready = ppoll(fds, 4, timeoutNs == UINT64_MAX ? nullptr : &timeout, nullptr);
    if (ready < 0 && errno != EINTR) {
      std::fprintf(stderr, "nullmodem: poll: %s\n", std::strerror(errno));
      break;
    }
    if (ready < 0) continue;
    if (fds[0].revents & POLLIN) {
      signalfd_siginfo info;
      if (read(signals, &info, sizeof(info)) > 0) ending = "stopped by a signal";
      break;
    }
    now = NowNs();
    // Opens already made count before anything is read: a program that
    // opened its end before the other end's program wrote hears it.
    if (!FollowOpeners(ends, toward, now, options.quiet, error)) {
      std::fprintf(stderr, "nullmodem: %s\n", error.c_str());
      ending = "broken";
      break;
    }
    // Read, then follow the openers, then write: a byte goes on only after
    // the open of the program that sent it has been seen, so a line renewed
    // for a new program never loses its first bytes to the old line.
    for (Direction& d : directions) {
      const pollfd& source = fds[d.from == &a ? 1 : 2];
      if (source.revents & POLLIN) take(d, now);
    }
    // Whether or not the poll saw them: an open that came after it may
    // already have sent what was just read. The last bytes of a program
    // that left go on their way before its partner's carrier drops.
    if (!FollowOpeners(ends, toward, now, options.quiet, error)) {
      std::fprintf(stderr, "nullmodem: %s\n", error.c_str());
      ending = "broken";
      break;
    }
    for (Direction& d : directions) {
      const pollfd& sink = fds[d.to == &a ? 1 : 2];
      if (!(sink.revents & POLLOUT) || d.queue.empty()) continue;
      size_t count = d.queue.size();
      if (d.paced) count = std::min(count, d.pacer.Allowed(now));
      if (count == 0) continue;
      ssize_t put = write(d.to->master, d.queue.data(), count);
      if (put > 0) {
        d.queue.erase(0, static_cast<size_t>(put));
        if (d.paced) d.pacer.Spend(static_cast<size_t>(put));
      }
    }
    for (Direction& d : directions) d.followedBytes = d.queue.size();
  }

  CloseEnd(a);
  CloseEnd(b);
  RemoveLink(a);
  RemoveLink(b);
  close(signals);
  close(openWatcher);
  if (!options.quiet) {
    std::printf("nullmodem: %s after %llu bytes\n", ending,
                static_cast<unsigned long long>(carried));
    std::fflush(stdout);
  }
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  return 0;
}

}  // namespace nullmodem
