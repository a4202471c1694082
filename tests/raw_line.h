// A test's own program on one end of a cable: the end opened as a program
// opens its serial line.
#pragma once
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <string>

namespace e2e {

// Opens a tty (a cable's end) read-write in raw mode; -1 when it cannot.
inline int OpenRawLine(const std::string& path) {
  int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return fd;
  termios mode;
  tcgetattr(fd, &mode);
  cfmakeraw(&mode);
  tcsetattr(fd, TCSANOW, &mode);
  return fd;
}

}  // namespace e2e
