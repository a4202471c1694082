// Lines behind the COM ports: tty devices, ptys, TCP connections and
// inherited descriptors, all non-blocking.
#include "pc/line.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "pc/process.h"

namespace pc {
namespace {

constexpr const char* kDefaultConsoleList = "/sys/class/tty/console/active";
std::string consoleListFile = kDefaultConsoleList;

constexpr int kConnectTimeoutMs = 10'000;
// A connect waits in slices this long, looking between them for a request
// to end that its process holds blocked (kestrel takes its signals from a
// descriptor): a connect to a silent address must not outlast a SIGTERM.
constexpr int kConnectSliceMs = 200;
// Callers a listening line lets wait for the answer or the busy line.
constexpr int kListenBacklog = 8;
constexpr int kWriteWaitMs = 100;
constexpr const char* kDefaultListenHost = "127.0.0.1";

constexpr const char* kBusy = "busy: in use by another program";
constexpr const char* kSystemConsole = "is the system console";
constexpr const char* kVirtualConsole = "is a virtual console";
// The kernel's virtual consoles, /dev/tty0 (the one on show) to /dev/tty63:
// major 4, minors below those of the serial ports (ttyS0 is 4:64).
constexpr unsigned kVirtualConsoleMajor = 4;
constexpr unsigned kVirtualConsoleMinors = 64;
// Pseudo-terminal slaves (/dev/pts/N): majors 136 to 143.
constexpr unsigned kFirstPtySlaveMajor = 136;
constexpr unsigned kLastPtySlaveMajor = 143;
constexpr const char* kNotSerial = "not a serial device";
constexpr std::string_view kLocalWord = "local";
constexpr const char* kUnknownWiring =
    "unknown wiring (use /dev/..., tcp:HOST:PORT, listen:[HOST:]PORT or fd:N)";

bool IsPtySlave(dev_t device) {
  return major(device) >= kFirstPtySlaveMajor && major(device) <= kLastPtySlaveMajor;
}

std::string ReasonFromErrno(int error) {
  switch (error) {
    case ENOENT:
    case ENXIO:
    case ENODEV:
      return "no such device";
    case EACCES:
    case EPERM:
      return "permission denied";
    case EBUSY:
    case EWOULDBLOCK:
      return kBusy;
    case ECONNREFUSED:
      return "connection refused";
    case ETIMEDOUT:
      return "no answer";
    case EADDRINUSE:
      return "address already in use";
    default: {
      std::string text = std::strerror(error);
      if (!text.empty()) text[0] = static_cast<char>(std::tolower(text[0]));
      return text;
    }
  }
}

bool Fail(std::string& reason, std::string text) {
  reason = std::move(text);
  return false;
}

bool ParsePort(std::string_view text, std::string& port) {
  unsigned value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value > 65535)
    return false;
  port = std::to_string(value);
  return true;
}

// "HOST:PORT", "[V6HOST]:PORT" or, where a default host is given, "PORT".
bool ParseHostPort(std::string_view text, const char* defaultHost, std::string& host,
                   std::string& port) {
  size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) {
    if (defaultHost == nullptr) return false;
    host = defaultHost;
    return ParsePort(text, port);
  }
  std::string_view hostText = text.substr(0, colon);
  if (hostText.size() >= 2 && hostText.front() == '[' && hostText.back() == ']')
    hostText = hostText.substr(1, hostText.size() - 2);
  if (hostText.empty()) return false;
  host = std::string(hostText);
  return ParsePort(text.substr(colon + 1), port);
}

// Whether a tty is the kernel's console: /dev/console itself or a device
// listed as the console's. Decided from the device numbers, before opening.
bool IsSystemConsole(const std::string& path, const struct stat& device) {
  if (device.st_rdev == makedev(5, 1)) return true;
  char* resolved = realpath(path.c_str(), nullptr);
  std::string devicePath = resolved != nullptr ? resolved : path;
  std::free(resolved);
  std::ifstream active(consoleListFile);
  std::string name;
  while (active >> name) {
    std::replace(name.begin(), name.end(), '!', '/');  // sysfs writes "/" as "!"
    std::string listedPath = "/dev/" + name;
    if (devicePath == listedPath) return true;
    struct stat listed;
    if (stat(listedPath.c_str(), &listed) == 0 && S_ISCHR(listed.st_mode) &&
        listed.st_rdev == device.st_rdev)
      return true;
  }
  return false;
}

// Raw, 8-bit clean, no flow control or signals from the data, modem lines
// read by the program (CLOCAL), DTR left up when the line is closed (the
// modem keeps the call after the program ends). The speed stays. A local
// line (no handshake wires) also loses the kernel's RTS/CTS flow control,
// which would hold every byte back behind a CTS that never comes.
bool MakeRaw(int fd, bool local, std::string& reason) {
  termios mode;
  if (tcgetattr(fd, &mode) != 0) return Fail(reason, ReasonFromErrno(errno));
  cfmakeraw(&mode);
  mode.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK | ISTRIP | IGNBRK | BRKINT | PARMRK | INLCR |
                    IGNCR | ICRNL | IMAXBEL);
  mode.c_oflag &= ~OPOST;
  mode.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  mode.c_cflag |= CLOCAL | CREAD;
  mode.c_cflag &= ~HUPCL;
  if (local) mode.c_cflag &= ~CRTSCTS;
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
  if (tcsetattr(fd, TCSANOW, &mode) != 0) return Fail(reason, ReasonFromErrno(errno));
  return true;
}

// Line speeds a wiring may name, as termios knows them.
struct LineSpeed {
  unsigned bitsPerSecond;
  speed_t code;
};
constexpr LineSpeed kLineSpeeds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

// The settings a device had before a wiring with a speed changed them; put
// back when the line is closed or, for a line still open, when the process
// ends (also through a request to end).
struct SavedSettings {
  int fd;
  termios settings;
};
std::vector<SavedSettings> savedSettings;

void PutBackSettings(const SavedSettings& saved) {
  // TCSADRAIN: what the program wrote last still leaves at its own speed.
  tcsetattr(saved.fd, TCSADRAIN, &saved.settings);
}

void PutBackAllSettings() {
  for (const SavedSettings& saved : savedSettings) PutBackSettings(saved);
  savedSettings.clear();
}

void RememberSettings(int fd, const termios& settings) {
  if (savedSettings.empty()) AtProcessEnd(PutBackAllSettings);
  savedSettings.push_back({fd, settings});
}

void PutBackAndForgetSettings(int fd) {
  auto same = [fd](const SavedSettings& saved) { return saved.fd == fd; };
  for (const SavedSettings& saved : savedSettings)
    if (same(saved)) PutBackSettings(saved);
  std::erase_if(savedSettings, same);
}

// "PATH[,SPEED][,local]", the speed and "local" in either order.
struct DeviceWiring {
  std::string path;
  bool hasSpeed = false;
  std::string speedText;
  bool local = false;
};

DeviceWiring SplitDeviceWiring(std::string_view wiring) {
  DeviceWiring parts;
  for (int word = 0; word < 2; ++word) {
    size_t comma = wiring.rfind(',');
    if (comma == std::string_view::npos) break;
    std::string_view text = wiring.substr(comma + 1);
    if (text == kLocalWord && !parts.local) {
      parts.local = true;
    } else if (!parts.hasSpeed) {
      parts.hasSpeed = true;
      parts.speedText = std::string(text);
    } else {
      break;
    }
    wiring = wiring.substr(0, comma);
  }
  parts.path = std::string(wiring);
  return parts;
}

// Takes a trailing ",local" off text; whether there was one.
bool TakeLocal(std::string_view& text) {
  size_t comma = text.rfind(',');
  if (comma == std::string_view::npos || text.substr(comma + 1) != kLocalWord) return false;
  text = text.substr(0, comma);
  return true;
}

const LineSpeed* FindLineSpeed(std::string_view text) {
  unsigned value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return nullptr;
  for (const LineSpeed& speed : kLineSpeeds)
    if (speed.bitsPerSecond == value) return &speed;
  return nullptr;
}

// The speed, 8 data bits, no parity, one stop bit, on a line already raw;
// read back, since a device may keep another speed without an error.
bool SetLineSpeed(int fd, const LineSpeed& speed, std::string& reason) {
  std::string refused = "the device refuses speed " + std::to_string(speed.bitsPerSecond);
  termios mode;
  if (tcgetattr(fd, &mode) != 0) return Fail(reason, refused);
  mode.c_cflag &= ~(CSIZE | PARENB | CSTOPB);
  mode.c_cflag |= CS8;
  if (cfsetispeed(&mode, speed.code) != 0 || cfsetospeed(&mode, speed.code) != 0 ||
      tcsetattr(fd, TCSANOW, &mode) != 0)
    return Fail(reason, refused);
  termios now;
  if (tcgetattr(fd, &now) != 0 || cfgetospeed(&now) != speed.code ||
      cfgetispeed(&now) != speed.code || (now.c_cflag & CSIZE) != CS8)
    return Fail(reason, refused);
  return true;
}

bool HasModemLines(int fd) {
  int status = 0;
  return ioctl(fd, TIOCMGET, &status) == 0;
}

void SetSocketOptions(int fd) {
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);  // fails harmlessly off TCP
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
}

bool OpenDevice(Line& line, std::string_view wiring, std::string& reason) {
  DeviceWiring parts = SplitDeviceWiring(wiring);
  const std::string& path = parts.path;
  const LineSpeed* speed = nullptr;
  if (parts.hasSpeed) {
    speed = FindLineSpeed(parts.speedText);
    if (speed == nullptr)
      return Fail(reason, "unknown line speed \"" + parts.speedText +
                              "\" (such as 9600 or 115200; ,local for a cable without handshake)");
  }
  struct stat device;
  if (stat(path.c_str(), &device) != 0) return Fail(reason, ReasonFromErrno(errno));
  if (!S_ISCHR(device.st_mode)) return Fail(reason, kNotSerial);
  if (IsSystemConsole(path, device)) return Fail(reason, kSystemConsole);
  // Bytes for the line would be typed on the machine's own screen.
  if (major(device.st_rdev) == kVirtualConsoleMajor &&
      minor(device.st_rdev) < kVirtualConsoleMinors)
    return Fail(reason, kVirtualConsole);
  int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Fail(reason, ReasonFromErrno(errno));
  if (!isatty(fd)) {
    close(fd);
    return Fail(reason, kNotSerial);
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int error = errno;
    close(fd);
    return Fail(reason, error == EWOULDBLOCK ? kBusy : ReasonFromErrno(error));
  }
  termios original;
  if (speed != nullptr && tcgetattr(fd, &original) != 0) {
    reason = ReasonFromErrno(errno);
    close(fd);
    return false;
  }
  if (!MakeRaw(fd, parts.local, reason) ||
      (speed != nullptr && !SetLineSpeed(fd, *speed, reason))) {
    if (speed != nullptr) tcsetattr(fd, TCSANOW, &original);
    close(fd);
    return false;
  }
  if (speed != nullptr) RememberSettings(fd, original);
  line.fd = fd;
  line.hasModemLines = HasModemLines(fd);
  line.local = parts.local;
  line.kind =
      (IsPtySlave(device.st_rdev) || !line.hasModemLines) ? Line::Kind::kPty : Line::Kind::kTty;
  return true;
}

bool ResolveAddress(const std::string& host, const std::string& port, bool passive,
                    addrinfo** result, std::string& reason) {
  addrinfo hints = {};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV | (passive ? AI_PASSIVE : 0);
  int error = getaddrinfo(host.c_str(), port.c_str(), &hints, result);
  if (error != 0) return Fail(reason, "unknown host " + host);
  return true;
}

// Tries the addresses of host:port in turn until attempt (connect, or bind
// and listen) succeeds on a fresh socket: that socket, or -1 and the reason.
template <typename Attempt>
int SocketForAddress(const std::string& host, const std::string& port, bool passive,
                     Attempt attempt, std::string& reason) {
  addrinfo* addresses = nullptr;
  if (!ResolveAddress(host, port, passive, &addresses, reason)) return -1;
  int lastError = EADDRNOTAVAIL;
  int fd = -1;
  for (addrinfo* a = addresses; a != nullptr && fd < 0; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    int error = fd < 0 ? errno : attempt(fd, *a);
    if (error != 0) {
      lastError = error;
      if (fd >= 0) close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(addresses);
  if (fd < 0) reason = ReasonFromErrno(lastError);
  return fd;
}

bool EndSignalPending() {
  sigset_t pending;
  if (sigpending(&pending) != 0) return false;
  for (int s : {SIGTERM, SIGINT, SIGHUP})
    if (sigismember(&pending, s) == 1) return true;
  return false;
}

// Connects, waiting at most kConnectTimeoutMs: 0 or the error (EINTR when
// a signal to end came meanwhile, caught or held).
int ConnectWithin(int fd, const addrinfo& address) {
  if (connect(fd, address.ai_addr, address.ai_addrlen) == 0) return 0;
  if (errno != EINPROGRESS) return errno;
  int ready = 0;
  for (int waitedMs = 0; ready == 0; waitedMs += kConnectSliceMs) {
    if (waitedMs >= kConnectTimeoutMs) return ETIMEDOUT;
    pollfd wait = {fd, POLLOUT, 0};
    ready = poll(&wait, 1, kConnectSliceMs);
    if (ready < 0) return errno;
    if (ready == 0 && EndSignalPending()) return EINTR;
  }
  int error = 0;
  socklen_t size = sizeof error;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return errno;
  return error;
}

int BindAndListen(int fd, const addrinfo& address) {
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (bind(fd, address.ai_addr, address.ai_addrlen) != 0 || listen(fd, kListenBacklog) != 0)
    return errno;
  return 0;
}

// A speed belongs to a serial line: over TCP the bytes go as fast as the
// network takes them (a serial line beyond a TCP bridge is set up there).
constexpr const char* kNoSpeedOnNetwork =
    "a network line takes no speed (set it on the serial device itself)";
constexpr const char* kNoLocalOnNetwork =
    "a network line has no handshake wires (,local is for a serial device)";

// A network wiring with words after a comma: the reason it is refused.
bool RefuseNetworkOptions(std::string_view where, std::string& reason) {
  if (TakeLocal(where)) return Fail(reason, kNoLocalOnNetwork);
  return Fail(reason, kNoSpeedOnNetwork);
}

bool ConnectTcp(Line& line, std::string_view where, std::string& reason) {
  if (where.find(',') != std::string_view::npos) return RefuseNetworkOptions(where, reason);
  std::string host, port;
  if (!ParseHostPort(where, nullptr, host, port)) return Fail(reason, kUnknownWiring);
  int fd = SocketForAddress(host, port, false, ConnectWithin, reason);
  if (fd < 0) return false;
  SetSocketOptions(fd);
  line.fd = fd;
  line.kind = Line::Kind::kTcp;
  line.socket = true;
  return true;
}

bool ListenTcp(Line& line, std::string_view where, std::string& reason) {
  if (where.find(',') != std::string_view::npos) return RefuseNetworkOptions(where, reason);
  std::string host, port;
  if (!ParseHostPort(where, kDefaultListenHost, host, port)) return Fail(reason, kUnknownWiring);
  int fd = SocketForAddress(host, port, true, BindAndListen, reason);
  if (fd < 0) return false;
  line.listenFd = fd;
  line.kind = Line::Kind::kListen;
  line.socket = true;
  return true;
}

bool AdoptDescriptor(Line& line, std::string_view number, std::string& reason) {
  bool local = TakeLocal(number);
  int fd = -1;
  auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), fd);
  if (number.empty() || error != std::errc() || end != number.data() + number.size() || fd < 0)
    return Fail(reason, kUnknownWiring);
  struct stat info;
  if (fstat(fd, &info) != 0) return Fail(reason, "not an open descriptor");
  if (S_ISSOCK(info.st_mode)) {
    SetSocketOptions(fd);
    line.socket = true;
  } else if (isatty(fd)) {
    // The lender holds the device's lock; the descriptor shares it.
    if (!MakeRaw(fd, local, reason)) return false;
    line.hasModemLines = HasModemLines(fd);
    line.local = local;
  } else {
    return Fail(reason, "not a tty or socket");
  }
  int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  line.fd = fd;
  line.kind = Line::Kind::kFd;
  return true;
}

// listen: takes the one connection when it has come.
void TryAccept(Line& line) {
  if (line.kind != Line::Kind::kListen || line.fd >= 0 || line.listenFd < 0) return;
  int fd = accept4(line.listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) return;
  SetSocketOptions(fd);
  line.fd = fd;
  if (line.keepsListening) return;
  close(line.listenFd);
  line.listenFd = -1;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// The identity of a link: a link made anew has another inode, or, where a
// file system hands a freed inode number out again, another change time.
void TakeLinkIdentity(const struct stat& link, PtyOrigin& origin) {
  origin.linkFileSystem = link.st_dev;
  origin.linkInode = link.st_ino;
  origin.linkChangedNs =
      static_cast<long long>(link.st_ctim.tv_sec) * 1'000'000'000 + link.st_ctim.tv_nsec;
}

}  // namespace

PtyOrigin OriginOf(const Line& line) {
  PtyOrigin origin;
  struct stat opened;
  if (line.fd < 0 || !StartsWith(line.wiring, "/") || fstat(line.fd, &opened) != 0 ||
      !S_ISCHR(opened.st_mode) || !IsPtySlave(opened.st_rdev))
    return origin;
  origin.pty = true;
  origin.device = opened.st_rdev;
  // The link counts only while it still leads to the pty that was opened
  // (a cable may have renewed it meanwhile); without it the pty's number
  // alone decides.
  std::string path = SplitDeviceWiring(line.wiring).path;
  struct stat link;
  struct stat target;
  if (lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode) &&
      stat(path.c_str(), &target) == 0 && target.st_rdev == opened.st_rdev) {
    origin.viaLink = true;
    TakeLinkIdentity(link, origin);
  }
  return origin;
}

bool LeadsToClosedPty(std::string_view wiring, const PtyOrigin& closed) {
  if (!closed.pty || !StartsWith(wiring, "/")) return false;
  std::string path = SplitDeviceWiring(wiring).path;
  struct stat target;
  // Nothing there, or another device: the open decides (and says why).
  if (stat(path.c_str(), &target) != 0 || !S_ISCHR(target.st_mode) ||
      target.st_rdev != closed.device)
    return false;
  if (!closed.viaLink) return true;
  struct stat link;
  if (lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return true;
  PtyOrigin now;
  TakeLinkIdentity(link, now);
  return now.linkFileSystem == closed.linkFileSystem && now.linkInode == closed.linkInode &&
         now.linkChangedNs == closed.linkChangedNs;
}

bool OpenLine(Line& line, std::string_view wiring, std::string& reason) {
  line = Line{};
  line.wiring = std::string(wiring);
  bool opened = false;
  if (StartsWith(wiring, "/"))
    opened = OpenDevice(line, line.wiring, reason);
  else if (StartsWith(wiring, "tcp:"))
    opened = ConnectTcp(line, wiring.substr(4), reason);
  else if (StartsWith(wiring, "listen:"))
    opened = ListenTcp(line, wiring.substr(7), reason);
  else if (StartsWith(wiring, "fd:"))
    opened = AdoptDescriptor(line, wiring.substr(3), reason);
  else
    opened = Fail(reason, kUnknownWiring);
  if (!opened) {
    std::string kept = line.wiring;
    line = Line{};
    line.wiring = kept;
  }
  return opened;
}

size_t LineRead(Line& line, uint8_t* data, size_t capacity) {
  TryAccept(line);
  if (line.fd < 0 || line.hungUp || capacity == 0) return 0;
  ssize_t count = line.socket ? recv(line.fd, data, capacity, 0) : read(line.fd, data, capacity);
  if (count > 0) return static_cast<size_t>(count);
  if (count == 0 || (errno != EAGAIN && errno != EINTR)) {
    // End of file on a socket, a pty whose other side is gone (0 or EIO),
    // a device that went away.
    line.hungUp = true;
  }
  return 0;
}

size_t LineWriteSome(Line& line, const uint8_t* data, size_t count) {
  TryAccept(line);
  if (line.fd < 0 || line.hungUp) return count;  // nobody there: the bytes go nowhere
  ssize_t sent =
      line.socket ? send(line.fd, data, count, MSG_NOSIGNAL) : write(line.fd, data, count);
  if (sent >= 0) return static_cast<size_t>(sent);
  if (errno == EAGAIN || errno == EINTR) return 0;
  line.hungUp = true;
  return count;
}

void LineWrite(Line& line, const uint8_t* data, size_t count) {
  while (count > 0) {
    size_t sent = LineWriteSome(line, data, count);
    data += sent;
    count -= sent;
    if (count > 0) {
      pollfd wait = {line.fd, POLLOUT, 0};
      poll(&wait, 1, kWriteWaitMs);
    }
  }
}

ModemLines LineModemLines(Line& line) {
  TryAccept(line);
  if (!line.hasModemLines) {
    // A pty or a socket has no modem of its own. While the other side is
    // there it shows a connected modem. Once it has gone the carrier drops,
    // but clear-to-send stays, as a modem's does after the call ends: the
    // computer may still hand it bytes (they go nowhere), so a program in
    // the middle of sending learns of the hang-up from the carrier, not
    // from a flow-control stall.
    if (line.fd < 0) return {};  // a listen still waiting for its caller
    if (line.hungUp) return {true, false, false, false};
    return {true, true, false, true};
  }
  if (line.fd < 0 || line.hungUp) return {};
  int status = 0;
  if (ioctl(line.fd, TIOCMGET, &status) != 0) {
    line.hungUp = true;  // the device went away
    return {};
  }
  // A local line's cable has no handshake wires: what the device shows on
  // CTS and DCD means nothing, so both read present while the device is there.
  return {line.local || (status & TIOCM_CTS) != 0, (status & TIOCM_DSR) != 0,
          (status & TIOCM_RI) != 0, line.local || (status & TIOCM_CD) != 0};
}

bool LineCarrier(Line& line) {
  return LineModemLines(line).carrier;
}
bool LineClearToSend(Line& line) {
  return LineModemLines(line).clearToSend;
}

void LineSetModemControl(Line& line, bool dtr, bool rts) {
  if (line.fd < 0 || !line.hasModemLines) return;
  int dtrBit = TIOCM_DTR;
  int rtsBit = TIOCM_RTS;
  ioctl(line.fd, dtr ? TIOCMBIS : TIOCMBIC, &dtrBit);
  ioctl(line.fd, rts ? TIOCMBIS : TIOCMBIC, &rtsBit);
}

std::string InheritedWiring(const Line& line) {
  // Appended piece by piece: GCC 12 at -O3 reports a false -Wrestrict
  // inside operator+ of a literal and a temporary string.
  std::string wiring = "fd:";
  wiring += std::to_string(line.fd);
  if (line.local) {
    wiring += ',';
    wiring += kLocalWord;
  }
  return wiring;
}

int LineWaitFd(const Line& line) {
  if (line.kind == Line::Kind::kListen && line.fd < 0) return line.listenFd;
  return line.fd;
}

void CloseLine(Line& line) {
  if (line.fd >= 0) {
    PutBackAndForgetSettings(line.fd);
    close(line.fd);
  }
  if (line.listenFd >= 0) close(line.listenFd);
  line = Line{};
}

void LineEndCall(Line& line) {
  if (line.kind != Line::Kind::kListen || !line.keepsListening || line.listenFd < 0) {
    CloseLine(line);
    return;
  }
  if (line.fd >= 0) close(line.fd);
  line.fd = -1;
  line.hungUp = false;
}

bool LineTurnAwayCaller(Line& line, std::string_view text) {
  if (line.kind != Line::Kind::kListen || line.listenFd < 0) return false;
  int fd = accept4(line.listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) return false;
  ssize_t sent = send(fd, text.data(), text.size(), MSG_NOSIGNAL);
  (void)sent;  // a caller that cannot take one line is closed all the same
  close(fd);
  return true;
}

bool LineCallerGone(const Line& line) {
  if (line.fd < 0 || line.hungUp) return true;
  pollfd probe = {line.fd, static_cast<short>(line.socket ? POLLRDHUP : 0), 0};
  if (poll(&probe, 1, 0) < 0) return false;
  return (probe.revents & (POLLHUP | POLLERR | POLLRDHUP)) != 0;
}

std::string WiringFor(int port) {
  const char* variable = port == 2 ? "PLOVER_COM2" : "PLOVER_COM1";
  if (const char* wiring = std::getenv(variable)) return wiring;
  return kDefaultWiring[port == 2 ? 1 : 0];
}

std::string WiringAdvice(int port, std::string_view reason) {
  const char* variable = port == 2 ? "PLOVER_COM2" : "PLOVER_COM1";
  if (reason != kSystemConsole && std::getenv(variable) != nullptr) return {};
  return std::string("; name the serial line in ") + variable + ", for example " + variable +
         "=/dev/ttyUSB0,115200";
}

void SetConsoleListFile(std::string path) {
  consoleListFile = path.empty() ? kDefaultConsoleList : std::move(path);
}

}  // namespace pc
