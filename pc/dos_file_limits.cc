// Size limits of DOS files on a host whose files may outgrow them.
#include <sys/stat.h>

#include <cstdint>

#include "pc/dos_file.h"

namespace pc {

bool FileTooLargeFor32Bits(const DosFile& file) {
  struct stat info;
  if (file.fd < 0 || fstat(file.fd, &info) != 0) return false;
  return static_cast<uint64_t>(info.st_size) > UINT32_MAX;
}

}  // namespace pc
