// Replacements: a file written beside the one it replaces, put in that
// file's place only once it is whole.
//
// Principles of operation. A replacement (RewriteBeside) is written where
// the file it replaces lives and takes that file's name only when
// ReplaceFile puts it in place, in one step. Until then it has no name at
// all (an unnamed file, gone with the process however the process ends);
// where the file system cannot make unnamed files it has a hidden name, and
// a later replacement in the same folder removes such names whose process
// has gone. Results are left for IoResult as by every DOS file operation
// (dos/dos_file.h).
#pragma once
#include "dos/dos_file.h"

namespace pc {

// Opens `file` as a fresh, empty replacement for `target` in target's
// folder, for reading and writing (RewriteTextBeside: a text file for
// writing). Close keeps it; ReplaceFile puts it in place; Erase, another
// open or Assign of `file`, and the end of the process drop it.
void RewriteBeside(DosFile& file, const DosFile& target);
void RewriteTextBeside(DosFile& file, const DosFile& target);
// Puts the closed file `from` (a replacement, or any file by its name) in
// the place of `to`'s name in one step: either the old file or the new one
// is there afterwards, never neither. The new file takes the old one's
// permissions. Refused with 5, and nothing changed, when `to` exists and
// is not a regular file this process may write in a folder it may write.
void ReplaceFile(DosFile& from, DosFile& to);
// A replacement that was not put in place goes: an unnamed one with its
// descriptor, a hidden one by its name (for Close, Erase and Assign).
void DropReplacement(DosFile& file);

namespace test {

// Off: replacements get hidden names as on a file system without unnamed
// files. On again after the next pc::test::Reset.
void UseUnnamedReplacements(bool on);

}  // namespace test

}  // namespace pc
