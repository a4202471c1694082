// Lines behind the COM ports: what a port's wiring names.
//
// Principles of operation. A wiring text names one line:
//   /dev/...[,SPEED][,local]
//                       a tty device (a real serial port, a USB adapter, a
//                       pty such as a nullmodem link): made raw and 8-bit
//                       clean, CLOCAL set, locked for exclusive use (a
//                       second user gets "busy"). Without a speed the
//                       device keeps its speed and format; with one
//                       (/dev/ttyUSB0,115200) it gets that speed, 8 data
//                       bits, no parity, one stop bit, and its settings
//                       are put back when the line is closed or the
//                       process ends
//                       (a speed the device refuses fails the open).
//                       ",local": a cable without handshake wires (TX,
//                       RX, ground): carrier and clear-to-send read as
//                       present whatever the device shows, and the
//                       kernel's hardware flow control is off; a device
//                       that goes away still drops the carrier
//   tcp:HOST:PORT       a TCP connection (no speed: the network's)
//   listen:[HOST:]PORT  waits for one TCP connection (HOST 127.0.0.1); a
//                       line that keepsListening keeps its listening
//                       socket after the call is answered, so later
//                       callers are turned away with a line of text
//                       rather than refused, and the next call is
//                       answered once this one has ended (LineEndCall)
//   fd:N[,local]        an inherited descriptor (kestrel lends its line)
// A tty that is the kernel's console, or one of its virtual consoles
// (/dev/tty0 ... /dev/tty63), is refused before it is opened.
// Reads never wait; writes go out at once. Carrier and clear-to-send come
// from the device's modem lines where it has them (TIOCMGET); a pty or a
// socket shows both present while the other side is there and carrier
// absent once it has gone.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pc {

// The modem status inputs of a line.
struct ModemLines {
  bool clearToSend = false;
  bool dataSetReady = false;
  bool ringIndicator = false;
  bool carrier = false;
};

struct Line {
  enum class Kind { kNone, kTty, kPty, kTcp, kListen, kFd };
  Kind kind = Kind::kNone;
  int fd = -1;        // the data descriptor (-1 while a listen waits)
  int listenFd = -1;  // listen: the listening socket
  bool hasModemLines = false;
  bool local = false;  // ",local": carrier and CTS taken as present
  bool hungUp = false;
  bool socket = false;  // the data descriptor is a socket (send/recv)
  // listen: the listening socket stays open for the line's whole life
  // (set after OpenLine, before the first read).
  bool keepsListening = false;
  std::string wiring;
};

// Opens the line a wiring text names. On failure returns false and sets
// reason to a short text ("no such device", "busy: in use by another
// program", "is the system console", ...).
bool OpenLine(Line& line, std::string_view wiring, std::string& reason);
// Takes up to capacity waiting bytes without waiting; 0 when none.
size_t LineRead(Line& line, uint8_t* data, size_t capacity);
// Sends the bytes (waits only while the kernel's buffer is full; gives up
// once the other side has gone).
void LineWrite(Line& line, const uint8_t* data, size_t count);
// Sends what the kernel takes now without waiting; returns how many went.
// Bytes for a line whose other side has gone are dropped (all "went").
size_t LineWriteSome(Line& line, const uint8_t* data, size_t count);
// The wiring that hands an open device line on to a child process as
// descriptor fd (fd:N, with ",local" when the line has it).
std::string InheritedWiring(const Line& line);
// A pseudo-terminal whose other side has closed never comes back: its
// number goes to the next pty anybody opens (a terminal window, another
// cable), so its old name, or a link left behind that still leads there,
// would open somebody else's terminal. PtyOrigin keeps what a device line
// was opened through; once that pty has hung up, LeadsToClosedPty tells
// whether the wiring still leads to the closed pty's number the same way:
// through the pty's own name, or through the very link it was opened by.
// A link made anew since (a cable started again, or one that renewed its
// line after a hang-up, puts a fresh link at its path) leads to a new line
// even when the kernel gave it the same number.
struct PtyOrigin {
  bool pty = false;          // the line is a pseudo-terminal's slave
  unsigned long device = 0;  // its device number
  bool viaLink = false;      // reached through a symbolic link, the one below
  unsigned long linkFileSystem = 0;
  unsigned long linkInode = 0;
  long long linkChangedNs = 0;
};
// What an open device line was opened through; pty false for any other line.
PtyOrigin OriginOf(const Line& line);
bool LeadsToClosedPty(std::string_view wiring, const PtyOrigin& closed);

// Carrier detect / clear to send as the line shows them now.
bool LineCarrier(Line& line);
bool LineClearToSend(Line& line);
// All four modem status inputs as the line shows them now. A device without
// modem lines (pty, socket) shows CTS, DSR and DCD while the other side is
// there and RI never.
ModemLines LineModemLines(Line& line);
// Raises or drops DTR and RTS where the device has them.
void LineSetModemControl(Line& line, bool dtr, bool rts);
// The descriptor to wait on for input (or for the listen to be answered).
int LineWaitFd(const Line& line);
void CloseLine(Line& line);
// Ends the call: a line that keeps listening closes its connection and
// waits for the next caller on the same socket; any other line is closed.
void LineEndCall(Line& line);
// A line that keeps listening, with a call on: answers one caller waiting
// on the listening socket with the text and closes that connection at
// once. False when nobody was waiting.
bool LineTurnAwayCaller(Line& line, std::string_view text);
// Whether the other side of a connected line has hung up, seen without
// reading (what waits to be read stays for whoever reads the line).
bool LineCallerGone(const Line& line);

// The file that lists the kernel console's ttys (one name each, blank
// separated); tests point it elsewhere. Empty: the system's list.
void SetConsoleListFile(std::string path);

// What COM1 and COM2 are wired to when the environment does not say: the
// first two serial ports, as on a PC running Linux.
inline constexpr const char* kDefaultWiring[2] = {"/dev/ttyS0", "/dev/ttyS1"};

// The wiring of COMn: PLOVER_COMn, else /dev/ttyS0 for COM1, /dev/ttyS1 for
// COM2.
std::string WiringFor(int port);

// What to add to the reason a line could not be opened so that a user who
// never named one learns where it is named: for the system console, and
// for any failure of the default wiring, "; name the serial line in
// PLOVER_COMn, for example PLOVER_COMn=/dev/ttyUSB0,115200"; otherwise
// nothing (the user chose that wiring).
std::string WiringAdvice(int port, std::string_view reason);

}  // namespace pc
