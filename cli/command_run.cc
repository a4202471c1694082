// Standard output and error, the progress line and the command line's host
// files.
#include "cli/command_run.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "dos/drive.h"
#include "pc/ports.h"

namespace pc {
namespace {

constexpr std::string_view kEraseToEndOfLine = "\r\033[K";
constexpr std::string_view kDriveCMount = "PLOVER_DRIVE_C";
constexpr std::string_view kDriveCRoot = "C:\\";

bool progressStanding = false;

void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;  // a closed pipe: the reader has gone
    bytes.remove_prefix(static_cast<size_t>(written));
  }
}

void WriteLine(int fd, std::string_view line) {
  std::string whole(line);
  whole += '\n';
  WriteAll(fd, whole);
}

// The resolved form of a host path; empty when it cannot be resolved.
std::string Resolved(const std::string& path) {
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) == nullptr) return {};
  return resolved;
}

// The tree this end serves as drive C: (as the drives mounted it, links
// resolved; "" when none), and whether a mount names it (then paths into it
// carry the drive).
std::string ServedTree(bool& mounted) {
  const char* mount = std::getenv(std::string(kDriveCMount).c_str());
  mounted = mount != nullptr && mount[0] != '\0';
  std::vector<MountedDrive> drives = MountedDrives();
  if (drives.empty()) {
    std::string error, warning;
    if (!MountDrives(error, warning)) return {};
    drives = MountedDrives();
  }
  for (const MountedDrive& drive : drives) {
    if (drive.letter == 'C') return drive.directory;
  }
  return {};
}

// The part of a resolved path below the root ("" for the root itself);
// false when it does not lie below it.
bool BelowRoot(const std::string& path, const std::string& root, std::string& below) {
  if (root.empty() || path.empty()) return false;
  if (path == root) {
    below.clear();
    return true;
  }
  std::string prefix = root == "/" ? "/" : root + "/";
  if (path.compare(0, prefix.size(), prefix) != 0) return false;
  below = path.substr(prefix.size());
  return true;
}

}  // namespace

void WriteOutputLine(std::string_view line) {
  Service();
  WriteLine(STDOUT_FILENO, line);
}

void WriteErrorLine(std::string_view line) {
  Service();
  ClearProgress();
  WriteLine(STDERR_FILENO, line);
}

bool ProgressShown() {
  // Standard error stays what it was when the program started: asked once,
  // not at every look at the transfer.
  static const bool shown = isatty(STDERR_FILENO) == 1;
  return shown;
}

void ShowProgress(std::string_view line) {
  if (!ProgressShown()) return;
  std::string text(kEraseToEndOfLine.substr(0, 1));
  text += line;
  text += kEraseToEndOfLine.substr(1);
  WriteAll(STDERR_FILENO, text);
  progressStanding = true;
}

void ClearProgress() {
  if (!progressStanding) return;
  progressStanding = false;
  WriteAll(STDERR_FILENO, kEraseToEndOfLine);
}

HostEntry KindOfHostEntry(std::string_view path) {
  struct stat st;
  if (stat(std::string(path).c_str(), &st) != 0) return HostEntry::kMissing;
  if (S_ISREG(st.st_mode)) return HostEntry::kRegularFile;
  if (S_ISDIR(st.st_mode)) return HostEntry::kDirectory;
  return HostEntry::kOther;
}

TreePlace PlaceOfHostFile(std::string_view path) {
  bool mounted = false;
  std::string below;
  return BelowRoot(Resolved(std::string(path)), ServedTree(mounted), below) ? TreePlace::kInside
                                                                            : TreePlace::kOutside;
}

TreePlace DosPathOfHostDirectory(std::string_view path, Text<255>& dosPath) {
  bool mounted = false;
  std::string below;
  if (!BelowRoot(Resolved(std::string(path)), ServedTree(mounted), below)) {
    return TreePlace::kOutside;
  }
  std::string dos = mounted ? std::string(kDriveCRoot) : "";
  dos += below;
  for (char& c : dos) {
    if (c == '/') c = '\\';
  }
  if (dos.size() > static_cast<size_t>(dosPath.capacity)) return TreePlace::kTooLong;
  dosPath.Assign(dos);
  return TreePlace::kInside;
}

}  // namespace pc
