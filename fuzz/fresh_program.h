// plover's program state as a process starts with it, for targets that run
// one program after another in one process.
#pragma once

namespace fuzz {

// A fresh test machine with the headless console and COM1 on an in-memory
// line, and plover's shared variables at their start values.
void StartFreshPlover();

}  // namespace fuzz
