// ansipatch's answer to --help.
#pragma once
#include <string_view>

// Text answered to --help or -h: the usage lines, what the patch does, the three backup choices
// and the exit codes. The exit codes repeat kAnsiPatchExit's values 0 to 4, and the 32768 repeats
// driverImageBytes. Both are written out by hand, so a change to either must be made here as well.
inline constexpr std::string_view kAnsiPatchHelp =
    R"(usage: ansipatch
       ansipatch --help | -h | --version | -V

Patches the console driver ANSI.SYS in the current directory so that its
scroll routine scrolls through the BIOS. The old driver is kept as
ANSI.BAK; when ANSI.BAK exists already ansipatch asks whether to overwrite
it (1), go on without a backup (2) or stop (3). Each file is written beside
the old one and renamed into place, so a failure leaves the old file as it
was. Messages say what happened ("Error <code> - <text>" on a failure).

Reads and writes ANSI.SYS and ANSI.BAK in the current directory only.
Exit codes: 0 ANSI.SYS patched, 1 an "Error <code> - ..." line (a file could
not be read or written), 2 an unknown option, 3 stopped at the backup
question (answer 3, or no answer), 4 nothing to patch (the code was not
found, or ANSI.SYS is larger than 32768 bytes).
See ansipatch(1).
)";
