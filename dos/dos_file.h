// DOS files with numeric result codes, on the host's file system.
//
// Principles of operation. Operations work like a DOS runtime's typed file
// operations with I/O checking off: none fails loudly; each leaves a result
// code that IoResult() takes and clears (0 success, else the DOS or runtime
// code: 2 file not found, 3 path not found, 4 too many open files, 5 access
// denied, 6 bad handle, 101 disk write error (also a short write: disk full),
// 102 not assigned, 103 not open, 104 not open for input, 105 not open for
// output, 150 write protected (read-only file system), 152 drive not ready,
// 100 disk read error, ...). errno maps onto these codes (DosCodeFromErrno).
// A failure is kept until it is taken: a later failure does not replace it
// and a later success does not clear it. Only regular files are opened; a
// directory, device or pipe gives 5 without being opened. A file nobody may
// write is a DOS read-only file: opening it for writing, emptying, replacing
// or deleting it gives 5, whoever runs the program.
//
// DOS paths map onto the host through the drives of dos/drive.h: "C:" and
// the other letters stand for the directories this end shares, '\'
// separates names, a path without a drive is on C:, a name that does not
// exist as typed matches an existing one that differs only in case, and
// neither ".." nor a symbolic link leads out of a drive. A drive nobody
// mounted is "path not found" (3). The program's own files with fixed names
// (AssignInWorkingDirectory) are in the working directory instead.
//
// A file written beside the one it replaces and put in its place in one
// step is a replacement (dos/replacement.h).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace pc {

// The result codes IoResult gives: DOS's own numbering below 100, the
// runtime's from 100 on. One name per code, for every unit that checks one.
enum DosResult : uint16_t {
  kOk = 0,
  kFileNotFound = 2,
  kPathNotFound = 3,
  kTooManyOpenFiles = 4,
  kAccessDenied = 5,
  kInvalidHandle = 6,
  kNotEnoughMemory = 8,
  kInvalidFileAccessCode = 12,
  kInvalidDrive = 15,
  kCannotRemoveCurrentDirectory = 16,
  kRenameAcrossDrives = 17,
  kDiskReadError = 100,
  kDiskWriteError = 101,
  kNotAssigned = 102,
  kNotOpen = 103,
  kNotOpenForInput = 104,
  kNotOpenForOutput = 105,
  kInvalidNumericFormat = 106,
  kWriteProtected = 150,
  kUnknownUnit = 151,
  kDriveNotReady = 152,
  kUnknownCommand = 153,
  kCrcErrorInData = 154,
  kBadRequestLength = 155,
  kSeekError = 156,
  kUnknownMediaType = 157,
  kSectorNotFound = 158,
  kPrinterOutOfPaper = 159,
  kDeviceWriteFault = 160,
  kDeviceReadFault = 161,
  kHardwareFailure = 162,
};

struct DosFile {
  int fd = -1;
  bool assigned = false;
  bool textMode = false;
  bool forWriting = false;
  bool forReading = false;
  bool atEnd = false;  // text input met Ctrl-Z or the end of the file
  std::string dosName;
  std::string hostPath;
  bool inWorkingDirectory = false;  // AssignInWorkingDirectory
  // A replacement (dos/replacement.h) keeps its descriptor over Close
  // (keptFd) until ReplaceFile puts it in place or Erase drops it; folderFd
  // is its folder, hiddenName its name there ("" for an unnamed file).
  bool replacement = false;
  int keptFd = -1;
  int folderFd = -1;
  std::string hiddenName;
  // Text input is read through a small buffer.
  uint8_t buffer[512];
  uint16_t bufferPos = 0;
  uint16_t bufferLength = 0;
};

// Takes and clears the result of the last file operation.
uint16_t IoResult();

// Gives the file a DOS name (cut to 80 characters); nothing is opened.
void Assign(DosFile& file, std::string_view dosName);
// Gives the file a name in the working directory, on no drive: for the
// program's own files, whose names no user types.
void AssignInWorkingDirectory(DosFile& file, std::string_view name);
// Opens an existing file for reading and writing (DOS access mode 2).
void Reset(DosFile& file);
// Creates the file, or empties an existing one, open for reading and writing.
void Rewrite(DosFile& file);
// Reads up to count bytes; got is what was delivered (less at the end).
void BlockRead(DosFile& file, void* data, uint16_t count, uint16_t& got);
// Writes count bytes; a short write (disk full) gives 101.
void BlockWrite(DosFile& file, const void* data, uint16_t count);
// Closes the file; closing a file that is not open gives 103 and is harmless.
void Close(DosFile& file);
// Deletes the (closed) file.
void Erase(DosFile& file);
// Whether the file's name is a symbolic link, dangling or not (nothing is
// opened or followed; no result is left).
bool IsSymbolicLink(const DosFile& file);
// Size in bytes of the open file.
uint32_t FileSize(DosFile& file);
// True when the open file holds more bytes than 32 bits can count (4 GiB or
// more): such a file cannot be announced in a 32-bit size.
bool FileTooLargeFor32Bits(const DosFile& file);

// Text files: open for reading, create for writing.
void ResetText(DosFile& file);
void RewriteText(DosFile& file);
// Reads a line into chars (at most capacity): up to the first CR or
// capacity characters; the rest of the line, the CR and an LF right after
// it are skipped. Only CR ends a line; Ctrl-Z or the end ends the data.
// Returns the length read.
int ReadLine(DosFile& file, char* chars, int capacity);
// Reads one character and skips the rest of its line; Ctrl-Z (1Ah) at the
// end of the data.
char ReadCharSkipLine(DosFile& file);
// Writes the text and CR LF.
void WriteLine(DosFile& file, std::string_view text);

// The IoResultCode for an errno value; unknownCode for a value DOS has no
// code for (by default 162, hardware failure). The one map of the programs:
// ansipatch reports its host errors through it too.
uint16_t DosCodeFromErrno(int errorNumber, uint16_t unknownCode = kHardwareFailure);
// The host path for a DOS path, "" on a drive nobody mounted (for
// messages and tests; files are never opened by it).
std::string HostPathFor(std::string_view dosPath);

}  // namespace pc
