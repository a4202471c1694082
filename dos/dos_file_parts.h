// The procedures of the DOS file operations (dos_file.cc) that the
// replacements they write (replacement.cc) call too; no other unit
// includes it.
#pragma once
#include <sys/stat.h>

#include <cstdint>
#include <string_view>

#include "dos/dos_file.h"
#include "dos/drive.h"

namespace pc {

// Keeps code as the pending result unless an earlier failure is pending.
void Fail(uint16_t code);
// A file nobody may write: DOS's read-only attribute.
bool IsReadOnly(const struct stat& st);
// Resolves the file's name to its folder, opened; -1 (and the code left)
// when there is none, or when the name is a drive's root.
int OpenFolderOf(const DosFile& file, DrivePath& path);
// The part of a DOS name before its last name: "D:\DATA\" of
// "D:\DATA\REPORT.TXT", "D:" of "D:REPORT.TXT".
std::string_view DosFolderPart(std::string_view name);
bool IsOpen(const DosFile& file);
// Closes whatever the file holds, replacement included, without a result.
void CloseQuietly(DosFile& file);
// The checks every open of a named file begins with; false (and the code
// left) when the name cannot be a file.
bool NameCanBeAFile(const DosFile& file);

}  // namespace pc
