// DOS files on the host: result codes, path mapping, typed and text I/O
// (the replacements they write beside a file are replacement.cc).
#include "dos/dos_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "dos/dos_file_parts.h"
#include "dos/drive.h"
#include "dos/replacement.h"
#include "pc/ascii.h"
#include "pc/ports.h"

namespace pc {

namespace {

// A file operation may keep the program in the kernel for a while (a slow
// or network disk, a close that writes back): what the program wrote to a
// UART goes on the line first, as a UART sends while the program works.
// The acknowledgement a receiver writes before it stores the block does not
// wait for the store.
void ServiceBeforeStorage() {
  Service();
  SendWrittenLineBytes();
}

constexpr size_t kMaxDosName = 80;

// The pending result: the first failure since the caller last took it.
// Later failures do not overwrite it, so the code a caller reads is the one
// of the step that went wrong first; success never clears it.
uint16_t pendingResult = kOk;

// EIO while writing is a write error, not the read error it maps to.
uint16_t WriteErrorCode(int errorNumber) {
  return errorNumber == EIO ? uint16_t{kDiskWriteError} : DosCodeFromErrno(errorNumber);
}

// A file is named either on a drive or, for the program's own files, in
// the working directory.
bool Resolve(const DosFile& file, DrivePath& path) {
  if (file.inWorkingDirectory) {
    path = WorkingDirectoryPath(file.dosName);
    return true;
  }
  return ResolveDosPath(file.dosName, path);
}

// A folder on the way that is missing or not a folder is "path not found".
uint16_t CodeForFolderFailure(int errorNumber) {
  if (errorNumber == ENOENT || errorNumber == ENOTDIR) return kPathNotFound;
  return DosCodeFromErrno(errorNumber);
}

// ENOENT means "file not found" when the file's folder is there and "path
// not found" when a folder on the way is missing.
uint16_t CodeForOpenFailure(int errorNumber, const DrivePath& path) {
  if (errorNumber == ENOENT) {
    int folder = OpenFolder(path);
    if (folder < 0) return kPathNotFound;
    close(folder);
  }
  return DosCodeFromErrno(errorNumber);
}

// Opens the file with the given flags, through its drive's root. Only
// regular files are files here: a directory, a device or a pipe is refused
// with "access denied" before it is opened, so that a path typed into the
// form can never open a terminal or hang on a FIFO (the open itself does
// not wait either, should one be put there in between).
void OpenHost(DosFile& file, int flags, bool reading, bool writing, bool text) {
  ServiceBeforeStorage();
  CloseQuietly(file);
  file.textMode = text;
  if (!NameCanBeAFile(file)) return;
  DrivePath path;
  if (!Resolve(file, path)) {
    Fail(kPathNotFound);
    return;
  }
  file.hostPath = HostPathOf(path);
  std::string below = BelowRoot(path);
  struct stat st;
  int probe = OpenBelow(path, below, O_PATH);
  if (probe >= 0) {
    bool refused = fstat(probe, &st) != 0 || !S_ISREG(st.st_mode) || (writing && IsReadOnly(st));
    close(probe);
    if (refused) {
      Fail(kAccessDenied);
      return;
    }
  }
  int fd = OpenBelow(path, below, flags | O_NOCTTY | O_NONBLOCK, 0666);
  if (fd < 0) {
    Fail(CodeForOpenFailure(errno, path));
    return;
  }
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    Fail(kAccessDenied);
    return;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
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
  if (PeekByte(file, byte) && byte == kLineFeed) ++file.bufferPos;
}

void SkipRestOfLine(DosFile& file) {
  uint8_t byte;
  while (NextByte(file, byte)) {
    if (byte == kCarriageReturn) {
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

void Fail(uint16_t code) {
  if (pendingResult == kOk) pendingResult = code;
}

// A file nobody may write has DOS's read-only attribute: it is neither
// opened for writing, emptied, replaced nor deleted, whoever runs the
// program (root included, whom the permission bits would not stop).
bool IsReadOnly(const struct stat& st) {
  return S_ISREG(st.st_mode) && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

// Resolves the file's name to its folder, opened; -1 (and the code left)
// when there is none, or when the name is a drive's root.
int OpenFolderOf(const DosFile& file, DrivePath& path) {
  if (!Resolve(file, path)) {
    Fail(kPathNotFound);
    return -1;
  }
  if (path.name.empty()) {
    Fail(kAccessDenied);
    return -1;
  }
  int folder = OpenFolder(path);
  if (folder < 0) Fail(CodeForFolderFailure(errno));
  return folder;
}

// The part of a DOS name before its last name: "D:\DATA\" of
// "D:\DATA\REPORT.TXT", "D:" of "D:REPORT.TXT".
std::string_view DosFolderPart(std::string_view name) {
  size_t cut = name.find_last_of("\\/");
  if (cut != std::string_view::npos) return name.substr(0, cut + 1);
  if (name.size() >= 2 && name[1] == ':') return name.substr(0, 2);
  return {};
}

bool IsOpen(const DosFile& file) {
  return file.fd >= 0;
}

void CloseQuietly(DosFile& file) {
  if (file.fd >= 0) close(file.fd);
  file.fd = -1;
  DropReplacement(file);
  file.forReading = file.forWriting = false;
  file.atEnd = false;
  file.bufferPos = file.bufferLength = 0;
}

// The checks every open of a named file begins with; false (and the code
// left) when the name cannot be a file.
bool NameCanBeAFile(const DosFile& file) {
  if (!file.assigned) {
    Fail(kNotAssigned);
    return false;
  }
  if (file.dosName.empty()) {
    Fail(kFileNotFound);
    return false;
  }
  if (file.dosName.back() == '\\' || file.dosName.back() == '/') {
    Fail(kPathNotFound);
    return false;
  }
  return true;
}

uint16_t IoResult() {
  uint16_t result = pendingResult;
  pendingResult = kOk;
  return result;
}

uint16_t DosCodeFromErrno(int errorNumber, uint16_t unknownCode) {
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
    case ENOMEM:
      return kNotEnoughMemory;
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
      return unknownCode;
  }
}

std::string HostPathFor(std::string_view dosPath) {
  DrivePath path;
  if (!ResolveDosPath(dosPath, path)) return std::string();
  return HostPathOf(path);
}

void Assign(DosFile& file, std::string_view dosName) {
  Service();
  CloseQuietly(file);
  dosName = dosName.substr(0, dosName.find('\0'));
  file.dosName = std::string(dosName.substr(0, kMaxDosName));
  file.hostPath.clear();
  file.assigned = true;
  file.textMode = false;
  file.inWorkingDirectory = false;
}

void AssignInWorkingDirectory(DosFile& file, std::string_view name) {
  Assign(file, name);
  file.inWorkingDirectory = true;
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
  ServiceBeforeStorage();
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
  ServiceBeforeStorage();
  if (!Ready(file, false)) return;
  WriteAll(file, static_cast<const uint8_t*>(data), count);
}

void Close(DosFile& file) {
  ServiceBeforeStorage();
  if (!IsOpen(file)) {
    Fail(file.assigned ? kNotOpen : kNotAssigned);
    return;
  }
  if (file.replacement) {
    // Kept open: an unnamed file closed now would be gone.
    file.keptFd = file.fd;
    file.fd = -1;
    file.forReading = file.forWriting = false;
    file.atEnd = false;
    file.bufferPos = file.bufferLength = 0;
    return;
  }
  int result = close(file.fd);
  int error = errno;
  file.fd = -1;
  CloseQuietly(file);
  if (result != 0 && error != EINTR) Fail(WriteErrorCode(error));
}

void Erase(DosFile& file) {
  ServiceBeforeStorage();
  if (!file.assigned) {
    Fail(kNotAssigned);
    return;
  }
  if (file.replacement) {
    CloseQuietly(file);
    return;
  }
  DrivePath path;
  int folder = OpenFolderOf(file, path);
  if (folder < 0) return;
  file.hostPath = HostPathOf(path);
  struct stat st;
  if (fstatat(folder, path.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      (S_ISDIR(st.st_mode) || IsReadOnly(st))) {
    Fail(kAccessDenied);
  } else if (unlinkat(folder, path.name.c_str(), 0) != 0) {
    Fail(DosCodeFromErrno(errno));
  }
  close(folder);
}

bool IsSymbolicLink(const DosFile& file) {
  DrivePath path;
  if (!file.assigned || file.dosName.empty() || !Resolve(file, path) || path.name.empty())
    return false;
  int folder = OpenFolder(path);
  if (folder < 0) return false;
  struct stat entry;
  bool link = fstatat(folder, path.name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
              S_ISLNK(entry.st_mode);
  close(folder);
  return link;
}

uint32_t FileSize(DosFile& file) {
  ServiceBeforeStorage();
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

bool FileTooLargeFor32Bits(const DosFile& file) {
  struct stat info;
  if (file.fd < 0 || fstat(file.fd, &info) != 0) return false;
  return static_cast<uint64_t>(info.st_size) > UINT32_MAX;
}

int ReadLine(DosFile& file, char* chars, int capacity) {
  ServiceBeforeStorage();
  if (!ReadyText(file, true)) return 0;
  int length = 0;
  uint8_t byte;
  while (NextByte(file, byte)) {
    if (byte == kCarriageReturn) {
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
  ServiceBeforeStorage();
  if (!ReadyText(file, true)) return static_cast<char>(kCtrlZ);
  uint8_t byte;
  if (!NextByte(file, byte)) return static_cast<char>(kCtrlZ);
  // An empty line gives its CR; it must not swallow the line after it.
  if (byte == kCarriageReturn) {
    SkipLineFeed(file);
  } else {
    SkipRestOfLine(file);
  }
  return static_cast<char>(byte);
}

void WriteLine(DosFile& file, std::string_view text) {
  ServiceBeforeStorage();
  if (!ReadyText(file, false)) return;
  std::string line(text);
  line += "\r\n";
  WriteAll(file, reinterpret_cast<const uint8_t*>(line.data()), line.size());
}

}  // namespace pc
