// Scratch drives for targets that let the far end name files.
//
// Principles of operation. One scratch folder per process holds a directory
// for every drive letter (each PLOVER_DRIVE_<letter> points at its own, so
// no DOS path can name a host directory outside the folder) and keeps a folder `outside` beside the
// drives with one sentinel file in it. Drive C: holds a symbolic link OUT
// to `outside`: a path may name it, but nothing may be created, changed or
// removed through it. Whatever a run leaves on the drives is cleared before
// the next one. A run works with drive C:'s directory as the current one
// (a path without a drive starts there); between runs the fuzzer's own
// current directory is back, since its corpus paths are relative to it.
#pragma once
#include <string>

namespace fuzz {

struct ScratchDrives {
  std::string root;     // the scratch folder
  std::string drives;   // root/drives, one directory per letter below it
  std::string driveC;   // drives/C, the current directory
  std::string outside;  // root/outside, with the sentinel
};

// Makes the folder once per process (removed at exit) and returns it.
const ScratchDrives& SetUpScratchDrives();
// Makes drive C:'s directory the current one, and the one before it again.
void EnterDriveC();
void LeaveDriveC();
// Removes what the last run left on the drives; keeps the link OUT.
void ClearDrives();
// Empty when `outside` holds exactly its sentinel, unchanged; otherwise
// what is wrong, in one line.
std::string OutsideDisturbed();
// Whether a host path lies inside the drives directory, as written (".."
// taken lexically; symbolic links are for the opening to confine).
bool InsideDrives(const std::string& hostPath);

}  // namespace fuzz
