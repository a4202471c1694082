// DOS files on the host: result codes, path mapping, typed and text I/O.
#include "pc/dos_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pc/ports.h"

namespace pc {

namespace {

constexpr uint8_t kCr = 0x0D;
constexpr uint8_t kLf = 0x0A;
constexpr uint8_t kCtrlZ = 0x1A;
constexpr size_t kMaxDosName = 80;

// Result codes of the file layer (the DOS runtime's numbering).
constexpr uint16_t kOk = 0;
constexpr uint16_t kFileNotFound = 2;
constexpr uint16_t kPathNotFound = 3;
constexpr uint16_t kTooManyOpenFiles = 4;
constexpr uint16_t kAccessDenied = 5;
constexpr uint16_t kInvalidHandle = 6;
constexpr uint16_t kRenameAcrossDrives = 17;
constexpr uint16_t kDiskReadError = 100;
constexpr uint16_t kDiskWriteError = 101;
constexpr uint16_t kNotAssigned = 102;
constexpr uint16_t kNotOpen = 103;
constexpr uint16_t kNotOpenForInput = 104;
constexpr uint16_t kNotOpenForOutput = 105;
constexpr uint16_t kWriteProtected = 150;
constexpr uint16_t kDriveNotReady = 152;
constexpr uint16_t kSeekError = 156;
constexpr uint16_t kHardwareFailure = 162;

// The pending result: the first failure since the caller last took it.
// Later failures do not overwrite it, so the code a caller reads is the one
// of the step that went wrong first; success never clears it.
uint16_t pendingResult = kOk;

void Fail(uint16_t code) {
  if (pendingResult == kOk) pendingResult = code;
}

// EIO while writing is a write error, not the read error it maps to.
uint16_t WriteErrorCode(int errorNumber) {
  return errorNumber == EIO ? kDiskWriteError : DosCodeFromErrno(errorNumber);
}

// A file nobody may write has DOS's read-only attribute: it is neither
// opened for writing, emptied, replaced nor deleted, whoever runs the
// program (root included, whom the permission bits would not stop).
bool IsReadOnly(const struct stat& st) {
  return S_ISREG(st.st_mode) && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string ParentOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// ENOENT means "file not found" when the file's directory is there and
// "path not found" when a directory on the way is missing.
uint16_t CodeForOpenFailure(int errorNumber, const std::string& hostPath) {
  if (errorNumber == ENOENT && !IsDirectory(ParentOf(hostPath))) return kPathNotFound;
  return DosCodeFromErrno(errorNumber);
}

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

// The name under which `name` exists in `dir`: as typed when it exists so,
// else the first (in byte order) existing entry that differs only in case,
// else as typed (a name still to be created).
std::string MatchEntry(const std::string& dir, const std::string& name) {
  std::string typed = dir == "/" ? "/" + name : dir + "/" + name;
  struct stat st;
  if (lstat(typed.c_str(), &st) == 0) return name;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return name;
  std::string best;
  while (dirent* entry = readdir(d)) {
    std::string_view candidate = entry->d_name;
    if (candidate == "." || candidate == "..") continue;
    if (EqualIgnoringCase(candidate, name) && (best.empty() || candidate < best)) {
      best = std::string(candidate);
    }
  }
  closedir(d);
  return best.empty() ? name : best;
}

// The root (an absolute host directory) followed by the names below it.
std::string Join(const std::vector<std::string>& parts) {
  std::string path = parts.empty() ? "/" : parts[0];
  for (size_t i = 1; i < parts.size(); ++i) {
    if (path.back() != '/') path += '/';
    path += parts[i];
  }
  return path;
}

// Splits a host path under `root` into the components below the root;
// false when the path is not inside the root.
bool ComponentsBelow(const std::string& root, const std::string& path,
                     std::vector<std::string>& components) {
  std::string prefix = root == "/" ? "" : root;
  if (path.compare(0, prefix.size(), prefix) != 0) return false;
  if (path.size() > prefix.size() && path[prefix.size()] != '/') return false;
  components.clear();
  size_t pos = prefix.size();
  while (pos < path.size()) {
    size_t next = path.find('/', pos);
    if (next == std::string::npos) next = path.size();
    if (next > pos) components.push_back(path.substr(pos, next - pos));
    pos = next + 1;
  }
  return true;
}

std::string DriveRoot(char letter) {
  char name[] = "PLOVER_DRIVE_X";
  name[sizeof(name) - 2] = letter;
  const char* mounted = std::getenv(name);
  if (mounted == nullptr || mounted[0] == '\0') return "/";
  // The resolved directory, so that a current directory inside it (which
  // getcwd gives resolved) is recognised as lying on the drive.
  char resolved[PATH_MAX];
  std::string root = realpath(mounted, resolved) != nullptr ? resolved : mounted;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root;
}

std::string CurrentDirectory() {
  char buffer[4096];
  if (getcwd(buffer, sizeof(buffer)) == nullptr) return "/";
  return buffer;
}

bool IsOpen(const DosFile& file) {
  return file.fd >= 0;
}

void CloseQuietly(DosFile& file) {
  if (file.fd >= 0) close(file.fd);
  file.fd = -1;
  file.forReading = file.forWriting = false;
  file.atEnd = false;
  file.bufferPos = file.bufferLength = 0;
}

// Opens the file's host path with the given flags. Only regular files are
// files here: a directory, a device or a pipe is refused with "access
// denied" before it is opened, so that a path typed into the form can never
// open a terminal or hang on a FIFO.
void OpenHost(DosFile& file, int flags, bool reading, bool writing, bool text) {
  Service();
  if (!file.assigned) {
    Fail(kNotAssigned);
    return;
  }
  CloseQuietly(file);
  file.textMode = text;
  if (file.dosName.empty()) {
    Fail(kFileNotFound);
    return;
  }
  if (file.dosName.back() == '\\' || file.dosName.back() == '/') {
    Fail(kPathNotFound);
    return;
  }
  file.hostPath = HostPathFor(file.dosName);
  struct stat st;
  if (stat(file.hostPath.c_str(), &st) == 0 &&
      (!S_ISREG(st.st_mode) || (writing && IsReadOnly(st)))) {
    Fail(kAccessDenied);
    return;
  }
  int fd;
  do {
    fd = open(file.hostPath.c_str(), flags | O_CLOEXEC | O_NOCTTY, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    Fail(CodeForOpenFailure(errno, file.hostPath));
    return;
  }
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    Fail(kAccessDenied);
    return;
  }
  file.fd = fd;
  file.forReading = reading;
  file.forWriting = writing;
}

// Text input: the next byte of the data, or false at its end (Ctrl-Z, the
// end of the file or a read error, which leaves 100).
bool PeekByte(DosFile& file, uint8_t& byte) {
  if (file.atEnd) return false;
  if (file.bufferPos >= file.bufferLength) {
    ssize_t got;
    do {
      got = read(file.fd, file.buffer, sizeof(file.buffer));
    } while (got < 0 && errno == EINTR);
    if (got < 0) Fail(DosCodeFromErrno(errno));
    if (got <= 0) {
      file.atEnd = true;
      return false;
    }
    file.bufferPos = 0;
    file.bufferLength = static_cast<uint16_t>(got);
  }
  byte = file.buffer[file.bufferPos];
  if (byte == kCtrlZ) {
    file.atEnd = true;
    return false;
  }
  return true;
}

bool NextByte(DosFile& file, uint8_t& byte) {
  if (!PeekByte(file, byte)) return false;
  ++file.bufferPos;
  return true;
}

// After a CR: an LF right behind it belongs to the same line end.
void SkipLineFeed(DosFile& file) {
  uint8_t byte;
  if (PeekByte(file, byte) && byte == kLf) ++file.bufferPos;
}

void SkipRestOfLine(DosFile& file) {
  uint8_t byte;
  while (NextByte(file, byte)) {
    if (byte == kCr) {
      SkipLineFeed(file);
      return;
    }
  }
}

// The file is open for the direction asked; else the runtime's code.
bool ReadyFor(const DosFile& file, bool input) {
  if (input ? !file.forReading : !file.forWriting) {
    Fail(input ? kNotOpenForInput : kNotOpenForOutput);
    return false;
  }
  return true;
}

bool Ready(const DosFile& file, bool input) {
  if (!IsOpen(file)) {
    Fail(file.assigned ? kNotOpen : kNotAssigned);
    return false;
  }
  return ReadyFor(file, input);
}

// A text file keeps its direction even while closed (a DOS runtime marks it
// closed for input and output alike), so a line read or written after a
// failed open says which direction it lacked, not merely "not open".
bool ReadyText(const DosFile& file, bool input) {
  if (file.assigned && !IsOpen(file)) {
    Fail(input ? kNotOpenForInput : kNotOpenForOutput);
    return false;
  }
  return Ready(file, input);
}

// Writes all bytes; anything less (no space, file too large, an error) is
// a disk write error.
void WriteAll(DosFile& file, const uint8_t* data, size_t count) {
  while (count > 0) {
    ssize_t put = write(file.fd, data, count);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) {
      Fail(WriteErrorCode(errno));
      return;
    }
    if (put == 0) {
      Fail(kDiskWriteError);
      return;
    }
    data += put;
    count -= static_cast<size_t>(put);
  }
}

}  // namespace

uint16_t IoResult() {
  uint16_t result = pendingResult;
  pendingResult = kOk;
  return result;
}

uint16_t DosCodeFromErrno(int errorNumber) {
  switch (errorNumber) {
    case 0:
      return kOk;
    case ENOENT:
      return kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return kPathNotFound;
    case EMFILE:
    case ENFILE:
      return kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EEXIST:
    case ENOTEMPTY:
    case EBUSY:
    case ETXTBSY:
      return kAccessDenied;
    case EBADF:
      return kInvalidHandle;
    case EXDEV:
      return kRenameAcrossDrives;
    case EIO:
      return kDiskReadError;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return kDiskWriteError;
    case EROFS:
      return kWriteProtected;
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM:
    case ESTALE:
      return kDriveNotReady;
    case ESPIPE:
      return kSeekError;
    default:
      return kHardwareFailure;
  }
}

std::string HostPathFor(std::string_view dosPath) {
  std::string path(dosPath.substr(0, dosPath.find('\0')));
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  // The drive: named, or the current one for a path without a letter.
  bool named = path.size() >= 2 && path[1] == ':' &&
               ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
  char letter = 'C';
  if (named) {
    letter = static_cast<char>(path[0] >= 'a' ? path[0] - 'a' + 'A' : path[0]);
    path.erase(0, 2);
  }
  std::string root = DriveRoot(letter);
  std::vector<std::string> below;  // the directory the path starts from
  if (path.empty() || path[0] != '/') {
    // Relative: from the current directory when it lies on this drive (the
    // drive's current directory), else from the drive's root.
    std::string cwd = CurrentDirectory();
    if (!ComponentsBelow(root, cwd, below)) {
      if (named) {
        below.clear();
      } else {
        root = "/";
        ComponentsBelow(root, cwd, below);
      }
    }
  }
  // Walk the components: "." stays, ".." stops at the root, and a name
  // loses its trailing blanks as DOS names do.
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t next = path.find('/', pos);
    if (next == std::string::npos) next = path.size();
    std::string name = path.substr(pos, next - pos);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    if (name == "..") {
      if (!below.empty()) below.pop_back();
    } else if (!name.empty() && name != ".") {
      below.push_back(name);
    }
    pos = next + 1;
  }
  // Match each component against what exists, ignoring case.
  std::vector<std::string> host{root};
  for (const std::string& name : below) {
    host.push_back(MatchEntry(Join(host), name));
  }
  return Join(host);
}

void Assign(DosFile& file, std::string_view dosName) {
  Service();
  CloseQuietly(file);
  dosName = dosName.substr(0, dosName.find('\0'));
  file.dosName = std::string(dosName.substr(0, kMaxDosName));
  file.hostPath.clear();
  file.assigned = true;
  file.textMode = false;
}

void Reset(DosFile& file) {
  OpenHost(file, O_RDWR, true, true, false);
}

void Rewrite(DosFile& file) {
  OpenHost(file, O_RDWR | O_CREAT | O_TRUNC, true, true, false);
}

void ResetText(DosFile& file) {
  OpenHost(file, O_RDONLY, true, false, true);
}

void RewriteText(DosFile& file) {
  OpenHost(file, O_WRONLY | O_CREAT | O_TRUNC, false, true, true);
}

void BlockRead(DosFile& file, void* data, uint16_t count, uint16_t& got) {
  Service();
  got = 0;
  if (!Ready(file, true)) return;
  auto* bytes = static_cast<uint8_t*>(data);
  while (got < count) {
    ssize_t n = read(file.fd, bytes + got, count - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      Fail(DosCodeFromErrno(errno));
      return;
    }
    if (n == 0) return;
    got = static_cast<uint16_t>(got + n);
  }
}

void BlockWrite(DosFile& file, const void* data, uint16_t count) {
  Service();
  if (!Ready(file, false)) return;
  WriteAll(file, static_cast<const uint8_t*>(data), count);
}

void Close(DosFile& file) {
  Service();
  if (!IsOpen(file)) {
    Fail(file.assigned ? kNotOpen : kNotAssigned);
    return;
  }
  int result = close(file.fd);
  int error = errno;
  file.fd = -1;
  CloseQuietly(file);
  if (result != 0 && error != EINTR) Fail(WriteErrorCode(error));
}

void Erase(DosFile& file) {
  Service();
  if (!file.assigned) {
    Fail(kNotAssigned);
    return;
  }
  file.hostPath = HostPathFor(file.dosName);
  struct stat st;
  if (lstat(file.hostPath.c_str(), &st) == 0 && (S_ISDIR(st.st_mode) || IsReadOnly(st))) {
    Fail(kAccessDenied);
    return;
  }
  if (unlink(file.hostPath.c_str()) != 0) Fail(CodeForOpenFailure(errno, file.hostPath));
}

uint32_t FileSize(DosFile& file) {
  Service();
  if (!IsOpen(file)) {
    Fail(file.assigned ? kNotOpen : kNotAssigned);
    return 0;
  }
  struct stat st;
  if (fstat(file.fd, &st) != 0) {
    Fail(DosCodeFromErrno(errno));
    return 0;
  }
  return static_cast<uint32_t>(st.st_size);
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
  std::string source = HostPathFor(from.dosName);
  std::string target = HostPathFor(to.dosName);
  struct stat st;
  if (lstat(target.c_str(), &st) == 0) {
    struct stat followed;
    bool readOnly = stat(target.c_str(), &followed) == 0 && IsReadOnly(followed);
    if (S_ISDIR(st.st_mode) || readOnly || access(target.c_str(), W_OK) != 0 ||
        access(ParentOf(target).c_str(), W_OK) != 0) {
      Fail(kAccessDenied);
      return;
    }
  }
  // The new file takes the place of the old one with the old one's
  // permissions, as if the old file had been rewritten.
  struct stat old;
  if (stat(target.c_str(), &old) == 0) chmod(source.c_str(), old.st_mode & 07777);
  if (rename(source.c_str(), target.c_str()) != 0) {
    Fail(CodeForOpenFailure(errno, source));
    return;
  }
  from.hostPath = source;
  to.hostPath = target;
}

std::string SiblingTempName(const DosFile& file) {
  static std::atomic<unsigned> counter{0};
  std::string_view name = file.dosName;
  size_t cut = name.find_last_of("\\/");
  std::string directory;
  std::string base;
  if (cut != std::string_view::npos) {
    directory = std::string(name.substr(0, cut + 1));
    base = std::string(name.substr(cut + 1));
  } else if (name.size() >= 2 && name[1] == ':') {
    directory = std::string(name.substr(0, 2));
    base = std::string(name.substr(2));
  } else {
    base = std::string(name);
  }
  while (!base.empty() && base.back() == ' ') base.pop_back();
  for (;;) {
    std::string candidate = directory + "." + base + "." + std::to_string(getpid()) + "-" +
                            std::to_string(counter++) + ".tmp";
    struct stat st;
    if (lstat(HostPathFor(candidate).c_str(), &st) != 0) return candidate;
  }
}

int ReadLine(DosFile& file, char* chars, int capacity) {
  Service();
  if (!ReadyText(file, true)) return 0;
  int length = 0;
  uint8_t byte;
  while (NextByte(file, byte)) {
    if (byte == kCr) {
      SkipLineFeed(file);
      return length;
    }
    if (length >= capacity) {
      // Longer than the buffer: the rest of the line is not kept.
      SkipRestOfLine(file);
      return length;
    }
    chars[length++] = static_cast<char>(byte);
  }
  return length;
}

char ReadCharSkipLine(DosFile& file) {
  Service();
  if (!ReadyText(file, true)) return static_cast<char>(kCtrlZ);
  uint8_t byte;
  if (!NextByte(file, byte)) return static_cast<char>(kCtrlZ);
  // An empty line gives its CR; it must not swallow the line after it.
  if (byte == kCr) {
    SkipLineFeed(file);
  } else {
    SkipRestOfLine(file);
  }
  return static_cast<char>(byte);
}

void WriteLine(DosFile& file, std::string_view text) {
  Service();
  if (!ReadyText(file, false)) return;
  std::string line(text);
  line += "\r\n";
  WriteAll(file, reinterpret_cast<const uint8_t*>(line.data()), line.size());
}

}  // namespace pc
