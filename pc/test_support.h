// For tests of the virtual PC: a pseudo-terminal whose master the test
// holds while the line under test opens the slave, and a port opened for
// reception the way a DOS serial driver does it.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pc/ports.h"

namespace pc::test {

struct Pty {
  int master = -1;
  std::string slave;
  Pty() {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    grantpt(master);
    unlockpt(master);
    slave = ptsname(master);
  }
  ~Pty() { Close(); }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;
  void Close() {
    if (master >= 0) close(master);
    master = -1;
  }
  void Write(const std::vector<uint8_t>& bytes) const {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = write(master, bytes.data() + done, bytes.size() - done);
      if (n > 0) done += static_cast<size_t>(n);
      pollfd wait = {master, POLLOUT, 0};
      if (n <= 0 && poll(&wait, 1, 1000) <= 0) return;
    }
  }
  // Reads until count bytes came or a second passed without any.
  std::vector<uint8_t> Read(size_t count) const {
    std::vector<uint8_t> got;
    uint8_t buffer[512];
    while (got.size() < count) {
      pollfd wait = {master, POLLIN, 0};
      if (poll(&wait, 1, 1000) <= 0) break;
      ssize_t n = read(master, buffer, sizeof buffer);
      if (n <= 0) break;
      got.insert(got.end(), buffer, buffer + n);
    }
    return got;
  }
};

// Installs the handler, then with interrupts off: DLAB cleared, LSR and
// RBR read, the line unmasked at the 8259, IER 01h, MCR OR 0Bh.
inline void OpenForReception(uint16_t base, uint8_t vector, InterruptHandler handler,
                             uint8_t irqMask) {
  SetInterruptVector(vector, handler);
  DisableInterrupts();
  WritePort(base + 3, ReadPort(base + 3) & 0x7F);
  ReadPort(base + 5);
  ReadPort(base);
  WritePort(0x21, ReadPort(0x21) & ~irqMask);
  WritePort(base + 1, 0x01);
  WritePort(base + 4, ReadPort(base + 4) | 0x0B);
  EnableInterrupts();
}

}  // namespace pc::test
