// ansipatch: patches the console driver ANSI.SYS in the current directory so
// that its scroll-up code calls the BIOS scroll service instead.
//
// Principles of operation. The whole driver (at most 32768 bytes) is read
// into driverImage. A backup is kept as ANSI.BAK; when one exists already the
// user chooses on standard input whether to overwrite it, skip the backup or
// stop. The image is then searched for patchPattern: the first place where at
// least 11 of its 12 bytes match (and all 12 lie inside the driver) gets
// patchCode, and ANSI.SYS is rewritten with the same length. Every file is
// replaced by writing a new file beside it, flushing it to disk and renaming
// it into place, so a failure part-way leaves the old file as it was; the new
// file keeps the old one's permissions, and a file the user may not write is
// refused as it would be if it were truncated in place. Messages go to
// standard output, one per line ending in CR LF; failures are reported as
// "Error <DOS code> - <text>". The exit code says whether the driver was
// patched, so that a script need not read the messages.
#pragma once
#include <cstdint>

inline constexpr int driverImageBytes = 32768;
inline constexpr int patchBytes = 12;

// The code looked for: MOV BL,20h; MOV BP,0050h; MOV AX,[0117h];
// ADD AX,[0119h].
inline constexpr uint8_t patchPattern[patchBytes] = {0xB3, 0x20, 0xBD, 0x50, 0x00, 0xA1,
                                                     0x17, 0x01, 0x03, 0x06, 0x19, 0x01};

// The code put in its place: MOV AX,0601h; MOV CX,0000h; MOV DX,2479h;
// INT 10h; RET -- scroll the text screen up by one line through the BIOS and
// return. BH (the fill attribute) is left as the driver holds it.
inline constexpr uint8_t patchCode[patchBytes] = {0xB8, 0x01, 0x06, 0xB9, 0x00, 0x00,
                                                  0xBA, 0x79, 0x24, 0xCD, 0x10, 0xC3};

// The exit codes, one per way the run can end.
struct AnsiPatchExitCodes {
  int patched;         // ANSI.SYS patched (and backed up unless declined)
  int failed;          // an "Error <code> - ..." line: a file could not be read or written
  int badOption;       // an unknown option (answered before anything is read)
  int stopped;         // answer 3 at the backup question, or no answer at all
  int nothingToPatch;  // the code to patch is not there, or the driver is too large
};
inline constexpr AnsiPatchExitCodes kAnsiPatchExit = {
    .patched = 0, .failed = 1, .badOption = 2, .stopped = 3, .nothingToPatch = 4};

// Runs the whole program on the current directory, standard input and
// standard output; returns the exit code (kAnsiPatchExit).
int RunAnsiPatch();

// The DOS result code for a POSIX error number; fallbackCode where DOS has
// no code of its own for it.
uint16_t DosResultFor(int errorNumber, uint16_t fallbackCode);
