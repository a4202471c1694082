// What a program run from a shell or a script has besides its screen: its
// standard output and error, a progress line, and the host files its own
// user named on the command line.
//
// Principles of operation. Result lines go to standard output one at a
// time, each written whole at once, so a pipe reader sees every line as soon
// as it is done. A progress line goes to standard error only when standard
// error is a terminal: it is rewritten in place (carriage return, the text,
// erase to the end of the line) and taken away before any other line is
// written there, so neither a log file nor the terminal keeps meter debris.
// Files named on the command line are this end's user's own choice (not the
// other end's): they are looked at on the host directly, with symbolic
// links resolved, to tell whether they exist, what they are and whether
// they lie in the tree this end serves as drive C: (PLOVER_DRIVE_C when set,
// else the directory the program was started in).
#pragma once
#include <cstdint>
#include <string_view>

#include "dos/text.h"

namespace pc {

// One line on standard output / standard error (the line end is added).
void WriteOutputLine(std::string_view line);
void WriteErrorLine(std::string_view line);

// Whether a progress line is shown at all (standard error is a terminal).
bool ProgressShown();
// Rewrites the progress line in place; nothing when it is not shown.
void ShowProgress(std::string_view line);
// Takes the progress line away (nothing when none stands).
void ClearProgress();

enum class HostEntry { kMissing, kRegularFile, kDirectory, kOther };
// What stands at a host path (symbolic links followed).
HostEntry KindOfHostEntry(std::string_view path);

enum class TreePlace { kInside, kOutside, kTooLong };
// Whether the file at `path`, with every symbolic link resolved, lies in
// the tree this end serves (kInside or kOutside).
TreePlace PlaceOfHostFile(std::string_view path);
// The DOS path by which this end's form names the host directory `path`:
// relative to the current directory when drive C: is the directory the
// program was started in ("" for that directory itself, "DATA\IN" below
// it), or "C:\DATA\IN" when PLOVER_DRIVE_C mounts the tree. kOutside when
// the resolved directory does not lie in the tree; kTooLong when the DOS
// path would not fit the text.
TreePlace DosPathOfHostDirectory(std::string_view path, Text<255>& dosPath);

}  // namespace pc
