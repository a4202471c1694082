// The process: command-line words, the exit-procedure chain and ending.
//
// Principles of operation. As in a DOS runtime, one exit procedure is
// registered at a time; whoever registers one keeps the one it replaced and
// puts it back when it runs, so the procedures run last-registered-first.
// Halt runs the chain and then ends the process. SIGTERM and SIGHUP request
// a Halt at the next platform operation, with 128 plus the signal's number
// as the exit code (the shell's convention for a process a signal ended);
// the exit procedures can tell such an end from the program's own.
#pragma once
#include <cstdint>
#include <string_view>

namespace pc {

using ExitProcedure = void (*)();

// The codes the program ends with, for the scripts that run it.
struct ExitCodes {
  uint8_t quit;            // left from the window, or with the other end
  uint8_t lineLost;        // "Carrier Lost", or a line that stayed blocked
  uint8_t startFailed;     // never got going: port, terminal, launch, handshake
  uint8_t someIncomplete;  // a scripted run: at least one file did not complete
};
inline constexpr ExitCodes kExitCodes = {
    .quit = 0, .lineLost = 1, .startFailed = 2, .someIncomplete = 3};

// Keeps argv; the words are argv[1..] joined by blanks and split again at
// blanks and control characters, as a DOS command tail is.
void SetCommandLine(int argc, char** argv);
int ParamCount();
// Word i (1-based); empty when there is no such word.
std::string_view ParamStr(int i);

ExitProcedure GetExitProc();
void SetExitProc(ExitProcedure procedure);

// Ends the process with the exit code: takes the registered exit procedure
// out of the registration and runs it, repeatedly, until none is left, then
// exits. A Halt made while the chain runs (an exit procedure that ends the
// process itself) continues the chain; the code of the first Halt stays the
// process's code. Never returns.
[[noreturn]] void Halt(uint8_t exitCode);

// True once the process is ending because the system asked it to (SIGTERM,
// SIGHUP) rather than by a Halt of the program's own.
bool EndRequested();

// A procedure of the platform itself that runs after the exit chain at the
// end of the process, whether or not an exit procedure saw to it: the
// lines' last output sent (registered when a line is wired), the console's
// terminal and title put back (when it first draws), a line's own settings
// put back (when it was opened). They are the bottom of the one way out:
// Halt runs the exit chain, then these, the last registered first, then
// ends the process; nothing is left to atexit. Each hook runs once; one
// registered again stays where it was. pc::test::Reset forgets them.
using ProcessEndHook = void (*)();
void AtProcessEnd(ProcessEndHook hook);

// From this call on SIGINT, like SIGTERM, requests a Halt with 128 plus
// its number (a terminal keeps Ctrl-C as the interrupt until the program
// makes it raw), and SIGPIPE is ignored, so that a reader of standard
// output that went away does not end a run without its clean-up.
void EndOnInterrupt();

// Why the program is ending, in its own words, noted by the code that ends
// it where the message it shows may never be seen (a screen kept in memory
// by a run without a window): the first text noted since the process began
// stays. Empty when nothing was noted.
void NoteEndingCause(std::string_view text);
std::string_view EndingCause();

// The code an ending process will exit with (that of the first Halt), and
// a change of it, for an end hook that knows the outcome better than the
// caller of Halt did.
uint8_t EndingExitCode();
void SetEndingExitCode(uint8_t exitCode);

}  // namespace pc
