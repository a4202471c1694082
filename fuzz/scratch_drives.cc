/*
 * Builds, once per process, a temporary folder with one directory per drive letter, each exported
 * through its PLOVER_DRIVE_ variable, plus an `outside` folder holding a sentinel and reached from
 * drive C: through the link OUT. SetUpScratchDrives must run first, since every other function
 * reads the paths it fills in. EnterDriveC and LeaveDriveC pair up around a run through a saved
 * directory descriptor, and ClearDrives resets the drives between runs. OutsideDisturbed and
 * InsideDrives check that nothing escaped the drives.
 */
#include "fuzz/scratch_drives.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace fuzz {

namespace {

namespace fs = std::filesystem;

constexpr const char* kSentinelName = "sentinel";
constexpr const char* kSentinelText = "left alone";
constexpr const char* kLinkName = "OUT";

ScratchDrives drives;
int previousDirectory = -1;

void RemoveScratch() {
  std::error_code ignored;
  fs::remove_all(drives.root, ignored);
}

}  // namespace

const ScratchDrives& SetUpScratchDrives() {
  // A second call returns the folder already made, so every run shares one folder and one set of
  // variables.
  if (!drives.root.empty()) return drives;
  char pattern[] = "/tmp/plover-fuzz-XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  char resolved[PATH_MAX];
  // Stored resolved, with no symbolic link or relative part in it, so the prefix comparison in
  // InsideDrives sees the real path.
  drives.root = realpath(pattern, resolved);
  drives.drives = drives.root + "/drives";
  drives.driveC = drives.drives + "/C";
  drives.outside = drives.root + "/outside";
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    std::string dir = drives.drives + "/" + letter;
    fs::create_directories(dir);
    std::string name = std::string("PLOVER_DRIVE_") + letter;
    setenv(name.c_str(), dir.c_str(), 1);
  }
  fs::create_directories(drives.outside);
  std::ofstream(drives.outside + "/" + kSentinelName) << kSentinelText;
  fs::create_directory_symlink(drives.outside, drives.driveC + "/" + kLinkName);
  std::atexit(RemoveScratch);
  return drives;
}

void EnterDriveC() {
  previousDirectory = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (previousDirectory < 0 || chdir(drives.driveC.c_str()) != 0) {
    std::perror("fuzz: cannot enter drive C:");
    std::abort();
  }
}

void LeaveDriveC() {
  if (previousDirectory < 0) return;
  if (fchdir(previousDirectory) != 0) {
    std::perror("fuzz: cannot leave drive C:");
    std::abort();
  }
  close(previousDirectory);
  previousDirectory = -1;
}

void ClearDrives() {
  std::error_code ignored;
  for (const fs::directory_entry& letter : fs::directory_iterator(drives.drives, ignored)) {
    for (const fs::directory_entry& entry : fs::directory_iterator(letter.path(), ignored)) {
      // The link OUT is kept; everything else, on every letter, goes.
      if (entry.path().filename() == kLinkName && letter.path() == drives.driveC) continue;
      // Owner rights are added first so that a directory a run made read-only can still be
      // emptied.
      fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
      fs::remove_all(entry.path(), ignored);
    }
  }
  // A run may have removed the link itself (that is on drive C:).
  fs::path link = drives.driveC + "/" + kLinkName;
  if (!fs::is_symlink(link, ignored)) {
    fs::remove_all(link, ignored);
    fs::create_directory_symlink(drives.outside, link, ignored);
  }
}

std::string OutsideDisturbed() {
  std::error_code error;
  int entries = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(drives.outside, error)) {
    ++entries;
    if (entry.path().filename() != kSentinelName) {
      return "a file appeared outside the drives: " + entry.path().string();
    }
  }
  if (error) return "the folder outside the drives is gone: " + error.message();
  if (entries == 0) return "the sentinel outside the drives was removed";
  std::ifstream in(drives.outside + "/" + kSentinelName);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  if (text != kSentinelText) return "the sentinel outside the drives was changed";
  return "";
}

// The trailing slash in the compared prefix keeps a sibling such as root/drivesX, and root/drives
// itself, from counting as inside.
bool InsideDrives(const std::string& hostPath) {
  std::string text = fs::path(hostPath).lexically_normal().string();
  return text.compare(0, drives.drives.size() + 1, drives.drives + "/") == 0;
}

}  // namespace fuzz
