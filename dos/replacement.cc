// Replacements: a file written beside the one it replaces, unnamed (or
// under a hidden name) until ReplaceFile puts it in place in one step.
#include "dos/replacement.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "dos/dos_file.h"
#include "dos/dos_file_parts.h"
#include "dos/drive.h"
#include "pc/ports.h"
#include "pc/testing.h"

namespace pc {

namespace {

// Hidden names of replacements that are being written:
// ".NAME.plover-PID-N.tmp". A later replacement in the same folder removes
// those whose process has gone.
constexpr std::string_view kHiddenMark = ".plover-";
constexpr std::string_view kHiddenEnd = ".tmp";
constexpr size_t kHiddenBaseMax = 200;  // leaves room below NAME_MAX

std::string HiddenName(std::string_view base) {
  static unsigned counter = 0;
  // Appended piece by piece: GCC 12 reports a false overlap (-Wrestrict)
  // in `"." + std::string` when it inlines the insert at -O3.
  std::string name(1, '.');
  name.append(base.substr(0, kHiddenBaseMax));
  name.append(kHiddenMark);
  name.append(std::to_string(getpid()));
  name.push_back('-');
  name.append(std::to_string(counter++));
  name.append(kHiddenEnd);
  return name;
}

// The process that wrote a hidden replacement name, or 0 for any other name.
pid_t HiddenNameOwner(std::string_view name) {
  if (name.size() < 2 || name[0] != '.' || !name.ends_with(kHiddenEnd)) return 0;
  name.remove_suffix(kHiddenEnd.size());
  size_t mark = name.rfind(kHiddenMark);
  if (mark == std::string_view::npos || mark == 0) return 0;
  std::string_view numbers = name.substr(mark + kHiddenMark.size());
  size_t dash = numbers.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash > 9 || dash + 1 == numbers.size()) {
    return 0;
  }
  pid_t pid = 0;
  for (size_t i = 0; i < numbers.size(); ++i) {
    char c = numbers[i];
    if (i == dash) continue;
    if (c < '0' || c > '9') return 0;
    if (i < dash) pid = pid * 10 + (c - '0');
  }
  return pid;
}

// Removes the hidden replacements in the folder whose process has gone (a
// reception killed before it could clean up after itself).
void RemoveAbandonedReplacements(int folder) {
  int listingFd = OpenInFolder(folder, ".", O_RDONLY | O_DIRECTORY);
  if (listingFd < 0) return;
  DIR* listing = fdopendir(listingFd);
  if (listing == nullptr) {
    close(listingFd);
    return;
  }
  while (dirent* entry = readdir(listing)) {
    pid_t owner = HiddenNameOwner(entry->d_name);
    if (owner <= 0 || kill(owner, 0) == 0 || errno != ESRCH) continue;
    struct stat st;
    if (fstatat(folder, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
      unlinkat(folder, entry->d_name, 0);
    }
  }
  closedir(listing);
}

// Unnamed files (O_TMPFILE) are used unless a test asks for hidden names.
bool unnamedReplacementsAllowed = true;

// The path through which an unnamed file can be linked by name.
std::string SelfPath(int fd) {
  char self[64];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  return self;
}

// Whether the open unnamed file can be given a name in the folder later:
// with linkat's AT_EMPTY_PATH (root, and since Linux 6.10 the process that
// opened the file) or through /proc/self/fd. Linking it to "." asks just
// that: the kernel checks the file first and then fails on the name with
// EEXIST, making nothing.
bool CanBeNamed(int fd, int folder) {
  if (linkat(fd, "", folder, ".", AT_EMPTY_PATH) != 0 && errno == EEXIST) return true;
  return linkat(AT_FDCWD, SelfPath(fd).c_str(), folder, ".", AT_SYMLINK_FOLLOW) != 0 &&
         errno == EEXIST;
}

// A file system that cannot make unnamed files says so in one of these.
bool UnnamedFilesUnsupported(int errorNumber) {
  return errorNumber == EOPNOTSUPP || errorNumber == EISDIR || errorNumber == EINVAL;
}

// Gives an unnamed open file the name `name` in the folder.
int LinkUnnamed(int fd, int folder, const std::string& name) {
  if (linkat(fd, "", folder, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
  if (errno != ENOENT && errno != EPERM) return -1;
  return linkat(AT_FDCWD, SelfPath(fd).c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW);
}

// A fresh replacement for target in target's folder: unnamed where the
// file system and the platform allow it, else under a hidden name.
void OpenReplacement(DosFile& file, const DosFile& target, bool text) {
  Service();
  CloseQuietly(file);
  file.assigned = target.assigned;
  file.textMode = text;
  file.inWorkingDirectory = target.inWorkingDirectory;
  file.dosName = target.dosName;
  file.hostPath.clear();
  if (!NameCanBeAFile(target)) return;
  DrivePath path;
  int folder = OpenFolderOf(target, path);
  if (folder < 0) return;
  RemoveAbandonedReplacements(folder);
  int access = text ? O_WRONLY : O_RDWR;
  int fd = -1;
  std::string hidden = HiddenName(path.name);
  if (unnamedReplacementsAllowed) {
    fd = OpenInFolder(folder, ".", O_TMPFILE | access, 0666);
    if (fd < 0 && !UnnamedFilesUnsupported(errno)) {
      Fail(DosCodeFromErrno(errno));
      close(folder);
      return;
    }
    if (fd >= 0 && !CanBeNamed(fd, folder)) {
      close(fd);
      fd = -1;
    }
  }
  bool named = fd < 0;
  while (fd < 0) {
    fd = OpenInFolder(folder, hidden, O_CREAT | O_EXCL | O_NOCTTY | access, 0666);
    if (fd >= 0 || errno != EEXIST) break;
    hidden = HiddenName(path.name);
  }
  if (fd < 0) {
    Fail(DosCodeFromErrno(errno));
    close(folder);
    return;
  }
  // Its DOS name is a hidden one beside the target's, never the target's:
  // an Erase after it was put in place must not touch the target.
  file.dosName = std::string(DosFolderPart(target.dosName)) + hidden;
  file.hostPath = HostPathOf(path);
  file.fd = fd;
  file.folderFd = folder;
  file.replacement = true;
  if (named) file.hiddenName = hidden;
  file.forReading = !text;
  file.forWriting = true;
}

// Whether the target of a replacement may be replaced: nothing there, or a
// file this process may write in a folder it may write. 0 or the code;
// oldMode gets the permissions of the file replaced (0 when none).
uint16_t ReplaceableTarget(const DrivePath& path, int folder, mode_t& oldMode) {
  oldMode = 0;
  struct stat entry;
  if (fstatat(folder, path.name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) return kOk;
  if (S_ISDIR(entry.st_mode)) return kAccessDenied;
  std::string below = BelowRoot(path);
  int probe = OpenBelow(path, below, O_PATH);
  if (probe >= 0) {
    struct stat followed;
    bool known = fstat(probe, &followed) == 0;
    close(probe);
    if (known && (!S_ISREG(followed.st_mode) || IsReadOnly(followed))) return kAccessDenied;
    int writable = OpenBelow(path, below, O_WRONLY | O_NONBLOCK | O_NOCTTY);
    if (writable < 0 && errno != ENOENT) return kAccessDenied;
    if (writable >= 0) close(writable);
    if (known) oldMode = followed.st_mode & 07777;
  }
  if (faccessat(folder, ".", W_OK, 0) != 0) return kAccessDenied;
  return kOk;
}

// Puts an unnamed replacement in place: linked straight to the name when
// nothing is there, else linked to a hidden name and renamed over the old
// file, so that the name never stands empty.
int PlaceUnnamed(int fd, int folder, const std::string& name) {
  if (LinkUnnamed(fd, folder, name) == 0) return 0;
  if (errno != EEXIST) return -1;
  std::string hidden;
  int linked;
  do {
    hidden = HiddenName(name);
    linked = LinkUnnamed(fd, folder, hidden);
  } while (linked != 0 && errno == EEXIST);
  if (linked != 0) return -1;
  if (renameat(folder, hidden.c_str(), folder, name.c_str()) == 0) return 0;
  int error = errno;
  unlinkat(folder, hidden.c_str(), 0);
  errno = error;
  return -1;
}

}  // namespace

// A replacement that was not put in place goes: an unnamed one with its
// descriptor, a hidden one by its name.
void DropReplacement(DosFile& file) {
  if (file.replacement && !file.hiddenName.empty() && file.folderFd >= 0) {
    unlinkat(file.folderFd, file.hiddenName.c_str(), 0);
  }
  for (int* fd : {&file.keptFd, &file.folderFd}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
  file.replacement = false;
  file.hiddenName.clear();
}

void RewriteBeside(DosFile& file, const DosFile& target) {
  OpenReplacement(file, target, false);
}

void RewriteTextBeside(DosFile& file, const DosFile& target) {
  OpenReplacement(file, target, true);
}

void ReplaceFile(DosFile& from, DosFile& to) {
  Service();
  if (!from.assigned || !to.assigned) {
    Fail(kNotAssigned);
    return;
  }
  if (IsOpen(from)) {
    Fail(kAccessDenied);
    return;
  }
  DrivePath target, source;
  int folder = OpenFolderOf(to, target);
  if (folder < 0) return;
  // A file put in place by name: the replacement's own folder, or the
  // folder of an ordinary file `from` names.
  int sourceFolder = from.replacement ? from.folderFd : OpenFolderOf(from, source);
  if (sourceFolder < 0) {
    close(folder);
    return;
  }
  std::string sourceName = from.replacement ? from.hiddenName : source.name;
  mode_t oldMode = 0;
  uint16_t refusal = ReplaceableTarget(target, folder, oldMode);
  bool unnamed = from.replacement && from.hiddenName.empty();
  int placed = -1;
  int error = 0;
  if (refusal == kOk) {
    // The new file takes the place of the old one with the old one's
    // permissions, as if the old file had been rewritten.
    if (oldMode != 0) {
      int fd = from.keptFd >= 0 ? from.keptFd
                                : OpenInFolder(sourceFolder, sourceName, O_RDONLY | O_NONBLOCK);
      if (fd >= 0) fchmod(fd, oldMode);
      if (fd >= 0 && fd != from.keptFd) close(fd);
    }
    placed = unnamed ? PlaceUnnamed(from.keptFd, folder, target.name)
                     : renameat(sourceFolder, sourceName.c_str(), folder, target.name.c_str());
    error = errno;
  }
  if (!from.replacement) close(sourceFolder);
  close(folder);
  if (refusal != kOk) {
    Fail(refusal);
    return;
  }
  if (placed != 0) {
    Fail(DosCodeFromErrno(error));
    return;
  }
  if (from.replacement) {
    from.hiddenName.clear();  // now the target's name: not to be removed
    DropReplacement(from);
  }
  from.hostPath = HostPathOf(target);
  to.hostPath = HostPathOf(target);
}

namespace test {
namespace {

void AllowUnnamedReplacements() {
  unnamedReplacementsAllowed = true;
}

}  // namespace

void UseUnnamedReplacements(bool on) {
  unnamedReplacementsAllowed = on;
  AtReset(AllowUnnamedReplacements);
}

}  // namespace test

}  // namespace pc
