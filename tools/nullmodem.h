// nullmodem: a virtual null-modem cable between two pseudo-terminals.
//
// Principles of operation. The cable makes two pseudo-terminals, A and B,
// and copies what a program writes on A's slave to B's slave and back. It
// keeps each slave open itself, so a master never reports a hang-up while
// no program has that end open (polling a hung-up master would spin).
// What is sent to an end no program has open is lost, as on a cable with
// nobody at the other end, with one exception, the hand-over below.
// Each direction is a small queue between the two masters: a full queue
// stops reading from the sending side, so a slow reader slows the writer
// as a real line would. Optionally each direction is paced to a line rate
// (10 bits a byte), bytes are corrupted (one bit flipped) or dropped with a
// given probability from a seeded generator (the same seed gives the same
// faults at the same byte positions), and after a number of bytes both
// masters are closed so that both programs see the line hang up.
//
// Carrier, as on a null-modem cable that wires each side's DTR to the other
// side's carrier detect: the cable follows who opens and closes each slave
// (inotify). When the last program on one end closes it, whatever it sent
// last still reaches the other end; then, once the other end's program has
// read it (at most a second later), that end's pseudo-terminal is closed, so
// its program sees the line hang up (a pty has no modem lines; a hang-up is
// its lost carrier), and a fresh pseudo-terminal takes its place and its
// link for the next program. What is sent to an end whose program left is
// dropped, not kept for the next one. The hand-over: what a caller sends to
// a freshly renewed end waits there for its next opener for ten seconds
// (kestrel opens its line again at once, or once the HOST has handed it
// back), then is lost. Idle, the cable sleeps in poll with no timeout.
//
// What the cable decides is tools/cable.h's Cable; this unit makes the two
// pseudo-terminals, follows their openers and runs the Cable on them.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace nullmodem {

struct Options {
  uint32_t baud = 0;       // 0: unpaced
  double corruptRate = 0;  // probability a byte has one bit flipped
  double dropRate = 0;     // probability a byte is lost
  uint64_t seed = 0;
  bool seedGiven = false;    // else the seed is taken from the system
  uint64_t hangupAfter = 0;  // 0: never
  std::string linkA, linkB;  // symlinks to the slaves ("" for none)
  bool quiet = false;
  bool help = false;     // print the help and stop
  bool version = false;  // print the version and stop
};

// What --help prints.
inline constexpr std::string_view kHelp =
    R"(usage: nullmodem [--baud N] [--corrupt RATE] [--drop RATE] [--seed N]
                 [--hangup-after BYTES] [--link-a PATH] [--link-b PATH] [--quiet]
       nullmodem --help | -h | --version | -V

A virtual null-modem cable: joins two pseudo-terminals and prints their
names; a program on one end talks to a program on the other as over a
serial cable. Wire plover and kestrel to the ends through PLOVER_COM1 or
PLOVER_COM2 (for example PLOVER_COM1=/tmp/a kestrel 1 and
PLOVER_COM1=/tmp/b plover).

  --link-a PATH, --link-b PATH  symbolic links to the two ends (removed
                                at exit)
  --baud N                      pace each direction to N/10 bytes a second
  --corrupt RATE, --drop RATE   flip one bit of a byte, or lose it, with
                                that probability (such as 1e-4)
  --seed N                      make those faults repeatable
  --hangup-after BYTES          cut the line for both ends after BYTES
  --quiet                       print nothing

SIGTERM, SIGHUP or Ctrl-C ends it.
Exit codes: 0 ended by a signal or the hang-up, 1 the cable could not be
made, 2 bad arguments.
See nullmodem(1).
)";

// Parses argv[1..]; false with a one-line reason on a bad argument.
bool ParseOptions(int argc, char** argv, Options& options, std::string& error);

// The fault decisions of one direction: reproducible from the seed.
class FaultInjector {
 public:
  FaultInjector(uint64_t seed, double corruptRate, double dropRate);
  // Applies the faults to one byte; false when the byte is dropped.
  bool Pass(uint8_t& byte);

 private:
  uint64_t Next();
  double Uniform();  // in [0, 1)
  uint64_t state_;
  double corruptRate_, dropRate_;
};

// Line-rate pacing of one direction: bytes may leave at rate bytes a
// second, with a burst of at most 20 milliseconds' worth (what a wake-up a little
// late would otherwise lose).
class Pacer {
 public:
  explicit Pacer(double bytesPerSecond);
  // Bytes that may leave at time nowNs (monotonic nanoseconds).
  size_t Allowed(uint64_t nowNs);
  // Records that count bytes left.
  void Spend(size_t count);
  // Nanoseconds from nowNs until the next byte may leave (0: now).
  uint64_t WaitNs(uint64_t nowNs);

 private:
  void Refill(uint64_t nowNs);
  double rate_;
  double credit_ = 0;
  double burst_;
  uint64_t lastNs_ = 0;
  bool started_ = false;
};

// Makes the two pseudo-terminals and runs a Cable on them until SIGTERM,
// SIGINT or SIGHUP (0) or the hang-up (0); 1 when the cable cannot be made
// (message on standard error).
int Run(const Options& options);

}  // namespace nullmodem
