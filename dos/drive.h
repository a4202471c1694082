// Drives: the host directories this end shares with the user at the other
// end of the line.
//
// Principles of operation. Both users edit one form, so the user at the
// other end chooses the paths this end reads and writes; every such path is
// kept inside a directory this end's user chose. A drive letter stands for
// one host directory, the drive's root: C: for the directory the program
// was started in unless PLOVER_DRIVE_C names another, any other letter L
// only when PLOVER_DRIVE_L names one. Mounting opens each root and keeps its
// descriptor. A DOS path becomes a drive and the names below its root: ".."
// stops at the root, "." and a name's trailing blanks go, and a path that
// does not start with '\' starts at the drive's current directory (the
// working directory when it lies on the drive, else the root). Each name
// then matches an existing entry that differs from it only in case. Every
// file and folder below a root is opened through the root's descriptor with
// the kernel's openat2 and RESOLVE_IN_ROOT: a symbolic link is read as if
// the root were the file system's root, so neither a link nor ".." reaches
// anything outside the drive. On a kernel without openat2 nothing is
// mounted. The whole file system ("/") is served only when a PLOVER_DRIVE_
// variable names it.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace pc {

struct MountedDrive {
  char letter;
  std::string directory;  // the host directory, links resolved
};

// Mounts the drives the environment names, in place of any mounted before.
// False with a one-line reason, and nothing mounted, when a directory
// cannot be opened, when the kernel cannot confine opens to it (no
// openat2), or when C: would be "/" without PLOVER_DRIVE_C naming it.
// warning is one line when a drive serves the whole file system, else "".
bool MountDrives(std::string& error, std::string& warning);
// Mounts one host directory as drive `letter` beside those mounted (first
// those the environment names, when none were); false with a one-line
// reason (tools and tests).
bool MountDrive(char letter, std::string_view directory, std::string& error);
// Forgets every drive; the next path resolved mounts them again from the
// environment and the working directory of that moment (tests).
void UnmountDrives();
// The mounted drives in letter order.
std::vector<MountedDrive> MountedDrives();

// A path resolved onto a drive: a root descriptor and the names below it.
struct DrivePath {
  int root = -1;          // the root's descriptor (the mount's; not to be closed)
  unsigned resolve = 0;   // how openat2 resolves below the root
  std::string directory;  // the root's host directory, for messages
  std::string folder;     // the names below the root before the last, '/' between
  std::string name;       // the last name; "" for the root itself
};

// Resolves a DOS path (drive letter optional, '\' or '/' between names).
// False when it names a drive nobody mounted.
bool ResolveDosPath(std::string_view dosPath, DrivePath& path);
// A name in the working directory, which need not lie on a drive: for the
// program's own files, whose names no user types (the configuration).
DrivePath WorkingDirectoryPath(std::string_view name);
// The folder and name joined: the whole path below the root.
std::string BelowRoot(const DrivePath& path);
// The host path, for messages and tests.
std::string HostPathOf(const DrivePath& path);

// Opens `below` (names joined by '/'; "" is the root) through the root's
// descriptor with openat2 and the path's resolve flags, adding
// `extraResolve`; flags as for openat (O_CLOEXEC is added), mode for
// O_CREAT and O_TMPFILE. -1 with errno when it fails.
int OpenBelow(const DrivePath& path, const std::string& below, int flags, unsigned mode = 0,
              unsigned extraResolve = 0);
// The folder that holds the path's last name, opened for listing and as
// the base of *at calls; -1 with errno.
int OpenFolder(const DrivePath& path);
// Opens `name`, one name without '/', in an open folder with openat2
// resolving beneath the folder with no symbolic link at all; -1 with errno.
int OpenInFolder(int folder, const std::string& name, int flags, unsigned mode = 0);

}  // namespace pc
