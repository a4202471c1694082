/*
 * Returns the test machine and plover's state to a fresh start, headless, with COM1 in memory.
 */
#include "fuzz/fresh_program.h"

#include "console/console.h"
#include "control/program.h"
#include "pc/testing.h"

namespace fuzz {

void StartFreshPlover() {
  pc::test::Reset();
  control::ResetProgram();
  console::test::UseHeadless();
  pc::test::WireMemoryLine(1);
}

}  // namespace fuzz
