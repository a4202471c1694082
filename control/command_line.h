// plover's Linux command-line options, read before anything else happens.
//
// Principles of operation. The words plover has always taken (the role
// word HOST or REMOTE, a port number, "1" or "2") are read by start-up as
// before. This unit answers the options a Linux user tries first: --help
// (or -h) and --version (or -V) print on standard output and end the
// program with code 0 before any port is opened; any other word starting
// with "-" is refused with one line on standard error and code 2, so that a
// mistyped option never starts a session with a made-up role word. The
// options of a scripted run are refused the same way when the command line
// is not one (--send or --get first, after an optional port number).
#pragma once
#include <string_view>

#include "cli/usage.h"

namespace control {

// What the command line asks for; on kUnknownOption the word is the one
// refused, and outsideScript says it is a scripted run's option given
// without --send or --get.
struct PloverCommandLine {
  pc::UsageRequest request = pc::UsageRequest::kRun;
  std::string_view word;
  bool outsideScript = false;
};

// Reads argv[1..] for the options above.
PloverCommandLine ReadPloverOptions(int argc, char** argv);

// Answers a request other than kRun (help, version, a refused option) on
// standard output or standard error; returns the exit code.
int AnswerPloverRequest(const PloverCommandLine& commandLine);

inline constexpr std::string_view kPloverHelp =
    R"(usage: plover [REMOTE|HOST] [1|2]
       plover 1|2
       plover [1|2] --send FILE... [--to HOSTPATH] [--overwrite]
       plover [1|2] --get NAME... [--from HOSTPATH] [--into DIR] [--overwrite]
       plover --help | -h | --version | -V

Moves one file at a time over a serial line between two computers while
both users edit one shared form. Without words plover is the REMOTE end on
COM1: it types PLOVER HOST down the line, kestrel at the other computer
starts the HOST end, and both terminals show the same window. "plover 2"
is the REMOTE end on COM2. "plover HOST" is the end kestrel starts.
With --send or --get plover is a REMOTE end without a window that fills
the form for each file as a user would and prints one line per file.

Wiring (environment):
  PLOVER_COM1, PLOVER_COM2  what COM1/COM2 are connected to:
                            DEVICE[,SPEED][,local]
                                               a serial device or pty; with a
                                               speed: that speed, 8N1, raw,
                                               settings put back at the end;
                                               ,local for a cable without
                                               handshake wires (TX, RX,
                                               ground): carrier and CTS taken
                                               as present, a pulled cable
                                               then noticed only by time-outs
                            tcp:HOST:PORT      a TCP connection
                            listen:[HOST:]PORT wait for one (127.0.0.1)
  PLOVER_DRIVE_C .. _Z      the directory a DOS drive letter stands for
                            (C: is the directory plover was started in)

Keys in the window:
  Up, Down, Enter   move between File Name, Host Path and Remote Path
                    (Enter to the start of the next field; a path must
                    begin in its field's first position)
  Left, Right, Home, End, Backspace, Delete
                    edit the field
  Insert            switch insert and overwrite
  ALT D             switch the direction (HOST > REMOTE, REMOTE > HOST)
  ALT S             send the file named in File Name
  Ctrl-X            cancel the transfer in progress
  ESC               quit: Y saves PLOVER.CNF, Q leaves, N goes back

Exit codes: 0 quit from the window (--send/--get: every file complete),
1 carrier lost, 2 failed to start, 3 (--send/--get) a file did not complete,
128 + N ended by signal N (SIGTERM 143, SIGINT 130, SIGHUP 129).
See plover(1).
)";

}  // namespace control
