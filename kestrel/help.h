// kestrel's answer to --help.
#pragma once
#include <string_view>

namespace kestrel {

// Holds the whole usage text as one raw string literal, so the backslash in C:\> and the line
// breaks appear as written, without escapes. Being an inline constexpr string_view, it names a
// single constant shared by every file that includes the header, with its length known at compile
// time. The text covers the port argument, the wiring variables, the keys and the exit codes.
inline constexpr std::string_view kHelp =
    R"(usage: kestrel [1|2]
       kestrel --help | -h | --version | -V

Serves COM1 (or COM2) as the host's console: echoes what arrives, answers
with a C:\> prompt and runs one command, PLOVER HOST, which starts the
plover installed beside kestrel as the HOST end and lends it the line.
Every other command is refused. A HOST that dies in a call is hung up
(its caller sees Carrier Lost) and the next caller is served. SIGTERM,
SIGHUP or Ctrl-C ends kestrel.

Wiring (environment):
  PLOVER_COM1, PLOVER_COM2  DEVICE[,SPEED][,local] (a serial device or pty;
                            with a speed: that speed, 8N1, raw, settings
                            put back at the end; ,local for a cable
                            without handshake wires: carrier and CTS taken
                            as present), tcp:HOST:PORT or
                            listen:[HOST:]PORT (127.0.0.1 unless HOST)
  PLOVER_DRIVE_C .. _Z      passed on to plover HOST: the directory a DOS
                            drive letter stands for (C: is the directory
                            kestrel was started in)

Keys of the plover window: Up, Down, Enter move between fields; ALT D
direction; ALT S send; Ctrl-X cancel; ESC quit.

Exit codes: 0 ended by a signal, 2 failed to start (bad arguments, no
folder to share, the line could not be opened).
See kestrel(1).
)";

}  // namespace kestrel
