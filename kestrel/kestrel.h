// kestrel: the host's resident console on a COM port.
//
// Principles of operation. kestrel opens its COM port's line (wired like
// plover's, PLOVER_COMn) and serves it with the console of console.h. When
// the launch command arrives it starts `plover HOST` (the plover beside its
// own binary, never one found through PATH or a shell) in its own terminal
// and lends it the line: the child inherits the line's descriptor
// (PLOVER_COMn=fd:N, so the device lock is shared) and one end of a socket
// pair (PLOVER_KESTREL_FD) on which it asks for the port (00h, answered with
// the port number) and gives it back (01h, answered with 80h). While the
// line is lent kestrel does not read it; when the port comes back or the
// child ends it serves the line again with a fresh line. A line that hangs
// up (the caller's carrier dropped, a connection closed) is closed and its
// wiring opened again at once, then every two seconds until it opens. A
// child that ends other than by its own clean exit (0, or 1 for a lost
// line) leaves its caller in a dead window: kestrel puts its terminal back
// and hangs the call up as a modem does (DTR dropped and the line closed
// for a moment, or the connection closed) before it serves the next
// caller. A listen: line keeps its listening socket for kestrel's whole
// life: a caller that rings while a call is on is told it is busy and
// closed; one that rings after the last caller left waits to be served.
// Echoes
// and answers take what the line takes at once and drop the rest, and the
// line is served a bounded number of bytes per wake-up, so a caller that
// floods the line and never reads cannot hold kestrel. Everything waits in
// poll; SIGTERM, SIGINT and SIGHUP end kestrel (and a child it started,
// which gets SIGTERM and time to hand the port back). The HOST shares what
// kestrel shares (dos/drive.h): it inherits kestrel's working directory and
// environment, and kestrel prints the directories at start.
#pragma once
#include <string>
#include <string_view>

namespace kestrel {

struct Options {
  int port = 1;
  std::string program;  // the child program; "" for the plover beside kestrel
};

// Parses argv[1..]: an optional port word 1 or 2 (and, for tests, --program
// PATH); false with a one-line reason otherwise.
bool ParseOptions(int argc, char** argv, Options& options, std::string& error);

// The path of a program in the same folder as this process's binary.
std::string ProgramBeside(std::string_view name);

// Serves the port until a signal ends kestrel (0); 2 (start-up failed) when
// the line cannot be opened or no directory may be shared (one line on
// standard error). Prints the directories the HOST will share.
int Run(const Options& options);

}  // namespace kestrel
