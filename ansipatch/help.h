// ansipatch's answer to --help.
#pragma once
#include <string_view>

inline constexpr std::string_view kAnsiPatchHelp =
    R"(usage: ansipatch
       ansipatch --help | --version

Patches the console driver ANSI.SYS in the current directory so that its
scroll routine scrolls through the BIOS. The old driver is kept as
ANSI.BAK; when ANSI.BAK exists already ansipatch asks whether to overwrite
it (1), go on without a backup (2) or stop (3). Each file is written beside
the old one and renamed into place, so a failure leaves the old file as it
was. Messages say what happened ("Error <code> - <text>" on a failure).

Reads and writes ANSI.SYS and ANSI.BAK in the current directory only.
Exit code: 0 (read the messages for the outcome); 2 for an unknown option.
See ansipatch(1).
)";
