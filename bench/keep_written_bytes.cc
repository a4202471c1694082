// keep_written_bytes: preloaded into lrzsz by bench/compare.sh.
//
// lrzsz flushes its terminal's input after every answer it writes and both
// directions when it ends. On a Linux pseudo-terminal such a flush now and
// then throws away the answer just written, which a serial line never does:
// the other side then waits out a whole timeout (5 to 30 s) for a byte that
// was sent. With this library preloaded the flushes do nothing, so that the
// benchmark compares the protocols and not that accident. On a clean link
// there is nothing stale for a flush to remove, so nothing else changes.
#include <dlfcn.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <cstdarg>

extern "C" int tcflush(int, int) {
  return 0;
}

extern "C" int ioctl(int fd, unsigned long request, ...) {
  va_list arguments;
  va_start(arguments, request);
  void* argument = va_arg(arguments, void*);
  va_end(arguments);
  if (request == TCFLSH) return 0;
  using Ioctl = int (*)(int, unsigned long, ...);
  static Ioctl next = reinterpret_cast<Ioctl>(dlsym(RTLD_NEXT, "ioctl"));
  return next(fd, request, argument);
}
