#include "ansipatch/ansipatch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dos/dos_file.h"

namespace {

constexpr char sysName[] = "ANSI.SYS";
constexpr char bakName[] = "ANSI.BAK";

// Result codes of the file layer itself, beside the DOS ones.
constexpr uint16_t readErrorCode = 100;   // read failed or came up short
constexpr uint16_t writeErrorCode = 101;  // write failed or came up short
constexpr uint16_t accessDeniedCode = 5;

enum Message {
  menuQuestion,
  menuOverwrite,
  menuForget,
  menuAbort,
  noAnsiSys,
  readingSys,
  sysTooLong,
  openingBak,
  writingBak,
  closingBak,
  patternNotFound,
  rewritingSys,
  messageCount
};

constexpr const char* messageText[messageCount] = {
    "ANSI.BAK already exists.  Do you want me to:",
    "1. Overwrite the old ANSI.BAK with the ANSI.SYS backup",
    "2. Forget the backup and proceed.",
    "3. Abort and return to dos.",
    "ANSI.SYS doesn't exist in this subdirectory",
    "Reading ANSI.SYS",
    "ANSI.SYS is larger than 32768 bytes, aborting operation.",
    "Opening ANSI.BAK",
    "Writing ANSI.BAK",
    "Closing ANSI.BAK file",
    "I was unable to find the code to patch in ANSI.SYS, aborting operation.",
    "rewriting ANSI.SYS",
};

uint8_t driverImage[driverImageBytes];
uint16_t size;          // length of ANSI.SYS as read
char answer;            // 'X': make the backup; '2': the user declined it
uint16_t lastIoResult;  // shown by AbortWithError
int sysFile = -1;       // ANSI.SYS, open from the first step until it is rewritten
int bakFile = -1;       // ANSI.BAK, open only to learn whether it exists

// Writes all of count bytes, going on after partial writes; false with
// lastIoResult set when the descriptor takes fewer.
bool WriteAll(int fd, const uint8_t* data, size_t count) {
  while (count > 0) {
    ssize_t written = write(fd, data, count);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      lastIoResult = written < 0 ? DosResultFor(errno, writeErrorCode) : writeErrorCode;
      return false;
    }
    data += written;
    count -= static_cast<size_t>(written);
  }
  return true;
}

// Standard output is line-oriented; a line that cannot be written has nowhere
// else to go, so its failure is not reported.
void WriteLine(const char* text) {
  char line[160];
  int length = snprintf(line, sizeof line, "%s\r\n", text);
  WriteAll(STDOUT_FILENO, reinterpret_cast<const uint8_t*>(line), static_cast<size_t>(length));
}

// Writes "Error <lastIoResult> - <text>". The caller returns the exit code
// at once, which ends the program.
int AbortWithError(Message message) {
  char line[120];
  snprintf(line, sizeof line, "Error %u - %s", static_cast<unsigned>(lastIoResult),
           messageText[message]);
  WriteLine(line);
  return kAnsiPatchExit.failed;
}

// Reads one answer line from standard input and returns its first character;
// -1 when the input has ended before a line began.
int ReadAnswer() {
  char first = 0;
  ssize_t got;
  do got = read(STDIN_FILENO, &first, 1);
  while (got < 0 && errno == EINTR);
  if (got <= 0) return -1;
  char next = first;
  while (next != '\n') {
    got = read(STDIN_FILENO, &next, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
  }
  return static_cast<unsigned char>(first);
}

// Shows the menu until the answer is '1', '2' or '3'. An input that has ended
// can give no answer any more and counts as '3', so nothing is written.
char AskAboutBackup() {
  for (;;) {
    for (int line = menuQuestion; line <= menuAbort; ++line) WriteLine(messageText[line]);
    int reply = ReadAnswer();
    if (reply < 0) return '3';
    if (reply == '1' || reply == '2' || reply == '3') return static_cast<char>(reply);
  }
}

constexpr int kGoOn = -1;  // a step's result when the run goes on

// Reads the whole of ANSI.SYS into driverImage. A driver that does not fit
// or cannot be read in full is refused, so nothing is ever written from an
// incomplete image. Returns kGoOn, or the exit code.
int ReadDriver() {
  struct stat status;
  if (fstat(sysFile, &status) != 0) {
    lastIoResult = DosResultFor(errno, readErrorCode);
    return AbortWithError(readingSys);
  }
  if (status.st_size > driverImageBytes) {
    WriteLine(messageText[sysTooLong]);
    return kAnsiPatchExit.nothingToPatch;
  }
  size = static_cast<uint16_t>(status.st_size);
  size_t got = 0;
  while (got < size) {
    ssize_t n = read(sysFile, driverImage + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      lastIoResult = n < 0 ? DosResultFor(errno, readErrorCode) : readErrorCode;
      return AbortWithError(readingSys);
    }
    got += static_cast<size_t>(n);
  }
  return kGoOn;
}

enum ReplaceResult { replaced, failedOpening, failedWriting, failedClosing };

// Flushes the directory that holds path, so that a rename into it is on disk.
// A file system that cannot do this has nothing better to offer; it is not an
// error.
void SyncDirectoryOf(const char* path) {
  char directory[PATH_MAX];
  snprintf(directory, sizeof directory, "%s", path);
  char* slash = strrchr(directory, '/');
  if (slash == nullptr) {
    snprintf(directory, sizeof directory, ".");
  } else {
    slash[slash == directory ? 1 : 0] = '\0';
  }
  int fd = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

// Replaces the file name by the first count bytes of driverImage, setting
// lastIoResult when it fails. The bytes go to a new file beside it that is
// flushed and then renamed over the old one: until the rename the old file is
// untouched, and a failure removes the new file again.
ReplaceResult ReplaceFile(const char* name, uint16_t count) {
  // Through a symbolic link the file it names is replaced, not the link.
  char target[PATH_MAX];
  if (realpath(name, target) == nullptr) snprintf(target, sizeof target, "%s", name);

  // Going through a new file must not get around the old one's protection:
  // what could not be opened for writing in place is refused here.
  struct stat old;
  bool existed = false;
  int probe = open(target, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (probe >= 0) {
    existed = fstat(probe, &old) == 0;
    close(probe);
  } else if (errno != ENOENT) {
    lastIoResult = DosResultFor(errno, accessDeniedCode);
    return failedOpening;
  }
  mode_t mask = umask(0);
  umask(mask);
  mode_t mode = existed ? old.st_mode & 07777 : 0666 & ~mask;

  char temporary[PATH_MAX];
  if (snprintf(temporary, sizeof temporary, "%s.XXXXXX", target) >= PATH_MAX) {
    lastIoResult = DosResultFor(ENAMETOOLONG, accessDeniedCode);
    return failedOpening;
  }
  int fd = mkostemp(temporary, O_CLOEXEC);
  if (fd < 0) {
    lastIoResult = DosResultFor(errno, accessDeniedCode);
    return failedOpening;
  }
  if (existed && fchown(fd, old.st_uid, old.st_gid) != 0) {
    // Only a privileged user can hand the file back to its old owner; anyone
    // else keeps it, as they would own a file they had created.
  }
  ReplaceResult result = replaced;
  if (fchmod(fd, mode) != 0) {
    lastIoResult = DosResultFor(errno, accessDeniedCode);
    result = failedOpening;
  } else if (!WriteAll(fd, driverImage, count)) {
    result = failedWriting;
  } else if (fsync(fd) != 0) {
    lastIoResult = DosResultFor(errno, writeErrorCode);
    result = failedClosing;
  }
  if (close(fd) != 0 && result == replaced) {
    lastIoResult = DosResultFor(errno, writeErrorCode);
    result = failedClosing;
  }
  if (result == replaced && rename(temporary, target) != 0) {
    lastIoResult = DosResultFor(errno, accessDeniedCode);
    result = failedClosing;
  }
  if (result != replaced) {
    unlink(temporary);
    return result;
  }
  SyncDirectoryOf(target);
  return replaced;
}

// Finds the first place to patch and writes a progress line for every place
// where two or more bytes match; -1 when there is none. Eleven matching bytes
// are enough, but only where all twelve bytes of patchCode fit in the driver.
int SearchPattern() {
  for (int place = 0; place < size; ++place) {
    int matching = 0;
    while (matching < patchBytes && place + matching < size &&
           driverImage[place + matching] == patchPattern[matching]) {
      ++matching;
    }
    if (matching >= 2) {
      char line[24];
      snprintf(line, sizeof line, "%d %d", place + 1, matching);
      WriteLine(line);
    }
    if (matching >= 11 && place + patchBytes <= size) return place;
  }
  return -1;
}

// The whole run; returns its exit code.
int RunMainSequence() {
  sysFile = open(sysName, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (sysFile < 0) {
    lastIoResult = DosResultFor(errno, accessDeniedCode);
    return AbortWithError(noAnsiSys);
  }
  if (int readResult = ReadDriver(); readResult != kGoOn) return readResult;
  bakFile = open(bakName, O_RDWR | O_NOCTTY | O_CLOEXEC);
  answer = 'X';
  if (bakFile >= 0) {
    char reply = AskAboutBackup();
    if (reply == '3') return kAnsiPatchExit.stopped;
    if (reply == '2') answer = '2';
  }
  if (bakFile >= 0) close(bakFile);
  bakFile = -1;
  if (answer == 'X') {
    switch (ReplaceFile(bakName, size)) {
      case replaced:
        break;
      case failedOpening:
        return AbortWithError(openingBak);
      case failedWriting:
        return AbortWithError(writingBak);
      case failedClosing:
        return AbortWithError(closingBak);
    }
  }
  int place = SearchPattern();
  if (place < 0) {
    WriteLine(messageText[patternNotFound]);
    return kAnsiPatchExit.nothingToPatch;
  }
  memcpy(driverImage + place, patchCode, patchBytes);
  close(sysFile);
  sysFile = -1;
  if (ReplaceFile(sysName, size) != replaced) return AbortWithError(rewritingSys);
  return kAnsiPatchExit.patched;
}

}  // namespace

uint16_t DosResultFor(int errorNumber, uint16_t fallbackCode) {
  // EIO is the failure of the step itself (reading, writing), not a code of
  // its own: the step's code says which.
  if (errorNumber == EIO) return fallbackCode;
  return pc::DosCodeFromErrno(errorNumber, fallbackCode);
}

int RunAnsiPatch() {
  // A closed output pipe or a file-size limit must end in an error line and
  // its exit code, not in a signal that stops the program between two steps.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
  size = 0;
  lastIoResult = 0;
  int exitCode = RunMainSequence();
  if (bakFile >= 0) close(bakFile);
  if (sysFile >= 0) close(sysFile);
  bakFile = -1;
  sysFile = -1;
  return exitCode;
}
