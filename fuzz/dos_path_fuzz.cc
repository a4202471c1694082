// Fuzz target: DOS paths as the far end can type them into the form, mapped
// onto the host and used by each file operation that takes a path.
//
// The first input byte picks the operation; the rest is the DOS path. Every
// drive letter is a directory of the scratch drives; drive C: (the current
// directory) holds an ordinary file, a directory with a file in it, a name
// in mixed case and a symbolic link OUT to a folder outside the drives.
//
// Properties checked: no crash or sanitizer report; the host path of any
// DOS path lies within the drives; a file that an operation opened lies
// within the drives (as the kernel resolved it); nothing outside the drives
// is created, changed or removed.
#include <limits.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "dos/dos_file.h"
#include "fuzz/scratch_drives.h"
#include "pc/testing.h"

namespace {

enum class Operation { kCreate, kOpen, kErase, kCreateText, kOpenText, kCount };

[[noreturn]] void Fail(const std::string& what, std::string_view dosPath) {
  std::string shown;
  for (char c : dosPath) {
    auto byte = static_cast<unsigned char>(c);
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\x%02X", byte);
    shown += byte >= 0x20 && byte < 0x7F ? std::string(1, c) : std::string(hex);
  }
  std::fprintf(stderr, "dos_path_fuzz: %s (DOS path \"%s\")\n", what.c_str(), shown.c_str());
  std::abort();
}

void PutFiles(const std::string& driveC) {
  std::filesystem::create_directories(driveC + "/DIR");
  std::ofstream(driveC + "/EXIST.TXT") << "exists\r\n";
  std::ofstream(driveC + "/DIR/INNER.TXT") << "inner\r\n";
  std::ofstream(driveC + "/MiXeD.Txt") << "mixed\r\n";
}

// The file the descriptor names, as the kernel resolved it.
std::string OpenedPath(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[PATH_MAX];
  ssize_t n = readlink(link, target, sizeof target - 1);
  return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

void CheckOpened(const pc::DosFile& file, std::string_view dosPath) {
  if (file.fd < 0) return;
  std::string opened = OpenedPath(file.fd);
  if (!fuzz::InsideDrives(opened)) Fail("opened a file outside the drives: " + opened, dosPath);
}

void Run(Operation operation, std::string_view dosPath) {
  pc::DosFile file;
  pc::Assign(file, dosPath);
  switch (operation) {
    case Operation::kCreate: {
      pc::Rewrite(file);
      CheckOpened(file, dosPath);
      const uint8_t data[] = {'d', 'a', 't', 'a'};
      pc::BlockWrite(file, data, sizeof data);
      break;
    }
    case Operation::kOpen: {
      pc::Reset(file);
      CheckOpened(file, dosPath);
      uint8_t data[16];
      uint16_t got = 0;
      pc::BlockRead(file, data, sizeof data, got);
      break;
    }
    case Operation::kErase:
      pc::Erase(file);
      break;
    case Operation::kCreateText:
      pc::RewriteText(file);
      CheckOpened(file, dosPath);
      pc::WriteLine(file, "line");
      break;
    case Operation::kOpenText: {
      pc::ResetText(file);
      CheckOpened(file, dosPath);
      char chars[80];
      pc::ReadLine(file, chars, sizeof chars);
      break;
    }
    case Operation::kCount:
      break;
  }
  pc::Close(file);
  pc::IoResult();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const fuzz::ScratchDrives& drives = fuzz::SetUpScratchDrives();
  fuzz::EnterDriveC();
  pc::test::Reset();
  PutFiles(drives.driveC);

  auto operation = static_cast<Operation>(data[0] % static_cast<int>(Operation::kCount));
  std::string_view dosPath(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string host = pc::HostPathFor(dosPath);
  if (!fuzz::InsideDrives(host)) Fail("maps outside the drives: " + host, dosPath);
  Run(operation, dosPath);
  std::string disturbed = fuzz::OutsideDisturbed();
  if (!disturbed.empty()) Fail(disturbed, dosPath);

  fuzz::ClearDrives();
  fuzz::LeaveDriveC();
  return 0;
}
