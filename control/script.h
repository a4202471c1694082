// Scripted transfers: `plover [1|2] --send FILE... [--to HOSTPATH]
// [--overwrite]` and `plover [1|2] --get NAME... [--from HOSTPATH]
// [--into DIR] [--overwrite]`.
//
// Principles of operation. A scripted run is the REMOTE end with a user
// who types from a plan: nothing on the wire differs from a person at the
// keyboard, so the HOST sees a person typing. Everything the plan names is
// checked before the port is opened, so a name or path the form cannot
// hold (longer than its 30 positions, or with a character the key filter
// drops or the form acts on), a FILE that is missing, not a regular file or
// outside the tree this end serves is refused with one line and exit code 2
// before a byte goes down the line. Then the program runs as always, with
// its screen kept in memory only, and the scripted user (the typist) is
// asked whenever the program tests the keyboard and finds no key: between
// files it types the form as a person would (the rows that differ, ALT D
// when the direction differs, ALT S); during a transfer it reads the
// status line and answers the overwrite question (N, or Y with
// --overwrite) and keeps a progress line on standard error when that is a
// terminal; after a transfer that did not complete it waits until the
// other end has relayed its last status, so that no key it types is taken
// by the other end's clean-up. Each file gives one line on standard
// output. At the end it types ESC, Q: PLOVER.CNF stays as it was and the
// HOST goes back to kestrel.
//
// A file not sent because the other end has it and --overwrite was not
// given reads "exists, kept (--overwrite replaces it)". SIGINT or SIGTERM
// ends the run at once, as SIGTERM ends plover in its window: the other end
// is told to leave, nothing partial stays, the file in hand reads "stopped
// by SIGTERM" (or SIGINT), the rest "not started".
//
// Exit codes: 0 every file complete, 3 at least one not, 2 refused or the
// start-up failed, 128 + N after signal N (SIGINT 130, SIGTERM 143), and
// the program's own codes (1 after a lost carrier).
#pragma once
#include <cstdint>
#include <string_view>

#include "control/script_plan.h"
#include "control/script_report.h"
#include "dos/text.h"

namespace control {

// The plan, the refusal and the scripted user as at process start: no plan,
// no message, the typist before the window.
void ResetScript();

// The keys (PC codes) that turn the form as it stands into one holding the
// three texts and the direction, typed as a person would: for each row
// that differs, Down to it, Home, Delete over its old text, the new text;
// then ALT D when the direction differs. ALT S is not among them.
int FormFillKeys(std::string_view name, std::string_view hostPath, std::string_view remotePath,
                 bool toHost, uint8_t* keys, int capacity);
// Prepares the run (a refusal ends the process with its line and code 2),
// runs the planned transfers as the REMOTE end and ends the process.
[[noreturn]] void RunScript(int argc, char** argv);
// The run of a plan PrepareScript accepted.
[[noreturn]] void RunPreparedScript();
// The scripted user's turn and the key loop step's end (for tests; the run
// installs them itself).
void WatchKeyboard();
void AfterKeyStep();

}  // namespace control
