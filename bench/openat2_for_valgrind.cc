// openat2_for_valgrind: preloaded into plover by bench/profile.sh.
//
// valgrind does not know the openat2 system call and answers it with ENOSYS,
// so a drive could not be mounted under callgrind. With this library
// preloaded, openat2 becomes a plain openat with the same flags and mode.
// That drops the confinement below the shared directory: it is for profiling
// a transfer between two scratch folders, never for a real session.
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>

#include <cstdarg>

extern "C" long syscall(long number, ...) {
  va_list args;
  va_start(args, number);
  long a[6];
  for (long& arg : a) arg = va_arg(args, long);
  va_end(args);
  if (number == SYS_openat2) {
    const auto* how = reinterpret_cast<const open_how*>(a[2]);
    return openat(static_cast<int>(a[0]), reinterpret_cast<const char*>(a[1]),
                  static_cast<int>(how->flags), static_cast<mode_t>(how->mode));
  }
  using Real = long (*)(long, ...);
  static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "syscall"));
  return real(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}
