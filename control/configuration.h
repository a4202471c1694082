// PLOVER.CNF: the REMOTE end's paths and direction between runs.
//
// Principles of operation. The file lives in the current directory and has
// three CR LF lines: the Host Path (form row 2), the Remote Path (form row
// 3) and the direction digit, "1" for REMOTE > HOST. Reading is forgiving:
// a missing file leaves the start values, a bad line is reported and the
// next one read. Writing never leaves the user without a file: the new
// contents go to a fresh file beside PLOVER.CNF, which takes its place only
// when every line was written; a read-only PLOVER.CNF stays protected. No
// configuration error stops the program; each is reported on the console
// with a 3-second pause.
#pragma once

namespace control {

// Sets form rows 2 and 3 and remoteToHost from PLOVER.CNF, if there is one.
void ReadConfiguration();
// Saves form rows 2 and 3 and remoteToHost in PLOVER.CNF.
void WriteConfiguration();

}  // namespace control
