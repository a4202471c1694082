// Drives: mounting, DOS paths resolved below a root, confined opens.
#include "dos/drive.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dos/text.h"
#include "pc/testing.h"

namespace pc {

namespace {

struct DriveTexts {
  const char* noOpenat2;
  const char* wholeSystemRefused;
  const char* wholeSystemWarning;  // %c: the drive letter
  const char* cannotOpen;          // %c, the directory, the reason
  const char* noWorkingDirectory;  // the reason
};
constexpr DriveTexts kText = {
    .noOpenat2 =
        "this kernel cannot keep file access inside a directory (openat2, Linux 5.6 "
        "or later): no files are shared",
    .wholeSystemRefused =
        "refusing to share the whole file system (/): start in the folder to "
        "share, or set PLOVER_DRIVE_C=FOLDER (PLOVER_DRIVE_C=/ shares all)",
    .wholeSystemWarning = "warning: drive %c: shares the whole file system (/)",
    .cannotOpen = "drive %c: cannot open %s: %s",
    .noWorkingDirectory = "drive C: (the working directory): %s",
};

constexpr char kDriveVariable[] = "PLOVER_DRIVE_";
constexpr unsigned kConfined = RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS;
// openat2 asks for a retry when a rename raced with a ".." it resolved.
constexpr int kRaceRetries = 64;

struct Drive {
  int fd = -1;
  std::string directory;
};

std::array<Drive, 26> drives;
bool mountAttempted = false;

std::string Format(const char* format, char letter, const std::string& a = "",
                   const std::string& b = "") {
  char text[768];
  std::snprintf(text, sizeof text, format, letter, a.c_str(), b.c_str());
  return text;
}

long RawOpenat2(int dirFd, const char* path, int flags, unsigned mode, unsigned resolve) {
  open_how how = {};
  how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
  bool creates = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
  how.mode = creates ? mode : 0;
  how.resolve = resolve;
  long fd = -1;
  for (int attempt = 0; attempt < kRaceRetries; ++attempt) {
    fd = syscall(SYS_openat2, dirFd, path, &how, sizeof how);
    if (fd >= 0 || (errno != EINTR && errno != EAGAIN)) break;
  }
  return fd;
}

void Close(Drive& drive) {
  if (drive.fd >= 0) close(drive.fd);
  drive = Drive();
}

// Opens a root; the check that openat2 confines below it is part of it.
bool OpenRoot(char letter, const std::string& directory, Drive& drive, std::string& error) {
  char resolved[PATH_MAX];
  int fd = -1;
  if (realpath(directory.c_str(), resolved) == nullptr ||
      (fd = open(resolved, O_PATH | O_DIRECTORY | O_CLOEXEC)) < 0) {
    error = Format(kText.cannotOpen, letter, directory, std::strerror(errno));
    return false;
  }
  long probe = RawOpenat2(fd, ".", O_PATH | O_DIRECTORY, 0, kConfined);
  if (probe < 0) {
    // Kernels before 5.6 say ENOSYS; a seccomp filter that does not know
    // the call says EPERM.
    error = errno == ENOSYS || errno == EPERM
                ? kText.noOpenat2
                : Format(kText.cannotOpen, letter, directory, std::strerror(errno));
    close(fd);
    return false;
  }
  close(static_cast<int>(probe));
  drive.fd = fd;
  drive.directory = resolved;
  return true;
}

std::string WorkingDirectory() {
  char buffer[PATH_MAX];
  return getcwd(buffer, sizeof buffer) != nullptr ? buffer : "";
}

void EnsureMounted() {
  if (mountAttempted) return;
  std::string error, warning;
  MountDrives(error, warning);  // failing, nothing is served
}

// Splits at '/', leaving out empty names.
std::vector<std::string> Names(std::string_view text) {
  std::vector<std::string> names;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t next = text.find('/', pos);
    if (next == std::string_view::npos) next = text.size();
    if (next > pos) names.emplace_back(text.substr(pos, next - pos));
    pos = next + 1;
  }
  return names;
}

std::string Joined(const std::vector<std::string>& names, size_t count) {
  std::string joined;
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) joined.push_back('/');
    joined += names[i];
  }
  return joined;
}

// The drive's current directory as names below its root: the working
// directory's when it lies on the drive, else none (the root).
std::vector<std::string> CurrentNamesBelow(const std::string& root) {
  std::string cwd = WorkingDirectory();
  std::string_view prefix = root == "/" ? std::string_view() : std::string_view(root);
  if (cwd.compare(0, prefix.size(), prefix) != 0) return {};
  if (cwd.size() > prefix.size() && cwd[prefix.size()] != '/') return {};
  return Names(std::string_view(cwd).substr(prefix.size()));
}

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (UpperCase(a[i]) != UpperCase(b[i])) return false;
  }
  return true;
}

// The name under which `name` exists in the open folder (which this
// takes): as typed when it exists so, else the first (in byte order)
// entry that differs only in case, else as typed (a name still to be
// created).
std::string MatchEntry(int folder, const std::string& name) {
  struct stat st;
  if (fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    close(folder);
    return name;
  }
  DIR* listing = fdopendir(folder);
  if (listing == nullptr) {
    close(folder);
    return name;
  }
  std::string best;
  while (dirent* entry = readdir(listing)) {
    std::string_view candidate = entry->d_name;
    if (candidate == "." || candidate == "..") continue;
    if (EqualIgnoringCase(candidate, name) && (best.empty() || candidate < best)) {
      best = std::string(candidate);
    }
  }
  closedir(listing);
  return best.empty() ? name : best;
}

// Each name matched against what exists in the folder before it; the
// folders are opened below the root like everything else.
void MatchNames(DrivePath& path, std::vector<std::string>& names) {
  for (size_t i = 0; i < names.size(); ++i) {
    int folder = OpenBelow(path, Joined(names, i), O_RDONLY | O_DIRECTORY);
    if (folder < 0) return;  // nothing below a missing folder to match
    names[i] = MatchEntry(folder, names[i]);
  }
}

void SetNames(DrivePath& path, const std::vector<std::string>& names) {
  path.folder = names.empty() ? std::string() : Joined(names, names.size() - 1);
  path.name = names.empty() ? std::string() : names.back();
}

}  // namespace

bool MountDrives(std::string& error, std::string& warning) {
  UnmountDrives();
  mountAttempted = true;
  // A test's next fresh machine forgets the drives of this one.
  test::AtReset(UnmountDrives);
  warning.clear();
  std::array<Drive, 26> mounted;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    std::string variable = std::string(kDriveVariable) + letter;
    const char* named = std::getenv(variable.c_str());
    bool isNamed = named != nullptr && named[0] != '\0';
    if (!isNamed && letter != 'C') continue;
    std::string directory = isNamed ? named : WorkingDirectory();
    if (directory.empty()) {
      error = Format(kText.noWorkingDirectory, letter, std::strerror(errno));
    }
    Drive& drive = mounted[static_cast<size_t>(letter - 'A')];
    bool ok = !directory.empty() && OpenRoot(letter, directory, drive, error);
    if (ok && drive.directory == "/") {
      if (!isNamed) {
        error = kText.wholeSystemRefused;
        ok = false;
      } else if (warning.empty()) {
        warning = Format(kText.wholeSystemWarning, letter);
      }
    }
    if (!ok) {
      for (Drive& d : mounted) Close(d);
      return false;
    }
  }
  drives = mounted;
  return true;
}

bool MountDrive(char letter, std::string_view directory, std::string& error) {
  letter = UpperCase(letter);
  if (letter < 'A' || letter > 'Z') {
    error = "no such drive letter";
    return false;
  }
  EnsureMounted();
  Drive drive;
  if (!OpenRoot(letter, std::string(directory), drive, error)) return false;
  Drive& slot = drives[static_cast<size_t>(letter - 'A')];
  Close(slot);
  slot = drive;
  return true;
}

void UnmountDrives() {
  for (Drive& drive : drives) Close(drive);
  mountAttempted = false;
}

std::vector<MountedDrive> MountedDrives() {
  std::vector<MountedDrive> list;
  for (size_t i = 0; i < drives.size(); ++i) {
    if (drives[i].fd >= 0) list.push_back({static_cast<char>('A' + i), drives[i].directory});
  }
  return list;
}

bool ResolveDosPath(std::string_view dosPath, DrivePath& path) {
  std::string text(dosPath.substr(0, dosPath.find('\0')));
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  // The drive: named, or the current one (C:) for a path without a letter.
  char letter = 'C';
  if (text.size() >= 2 && text[1] == ':' && UpperCase(text[0]) >= 'A' &&
      UpperCase(text[0]) <= 'Z') {
    letter = UpperCase(text[0]);
    text.erase(0, 2);
  }
  EnsureMounted();
  const Drive& drive = drives[static_cast<size_t>(letter - 'A')];
  if (drive.fd < 0) return false;
  path = DrivePath();
  path.root = drive.fd;
  path.resolve = kConfined;
  path.directory = drive.directory;
  std::vector<std::string> names;
  if (text.empty() || text[0] != '/') names = CurrentNamesBelow(drive.directory);
  // "." stays, ".." stops at the root, and a name loses its trailing
  // blanks as DOS names do.
  for (std::string& name : Names(text)) {
    while (!name.empty() && name.back() == ' ') name.pop_back();
    if (name == "..") {
      if (!names.empty()) names.pop_back();
    } else if (!name.empty() && name != ".") {
      names.push_back(name);
    }
  }
  MatchNames(path, names);
  SetNames(path, names);
  return true;
}

DrivePath WorkingDirectoryPath(std::string_view name) {
  DrivePath path;
  path.root = AT_FDCWD;
  path.resolve = 0;
  path.directory = WorkingDirectory();
  std::vector<std::string> names{std::string(name)};
  MatchNames(path, names);
  SetNames(path, names);
  return path;
}

std::string BelowRoot(const DrivePath& path) {
  if (path.folder.empty()) return path.name;
  return path.folder + "/" + path.name;
}

std::string HostPathOf(const DrivePath& path) {
  std::string below = BelowRoot(path);
  if (below.empty()) return path.directory;
  if (path.directory == "/") return "/" + below;
  return path.directory + "/" + below;
}

int OpenBelow(const DrivePath& path, const std::string& below, int flags, unsigned mode,
              unsigned extraResolve) {
  const char* name = below.empty() ? "." : below.c_str();
  return static_cast<int>(RawOpenat2(path.root, name, flags, mode, path.resolve | extraResolve));
}

int OpenFolder(const DrivePath& path) {
  return OpenBelow(path, path.folder, O_RDONLY | O_DIRECTORY);
}

int OpenInFolder(int folder, const std::string& name, int flags, unsigned mode) {
  if (name.find('/') != std::string::npos) {
    errno = EINVAL;
    return -1;
  }
  return static_cast<int>(
      RawOpenat2(folder, name.c_str(), flags, mode, RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS));
}

}  // namespace pc
