#include "control/script.h"
#include "control/startup.h"
#include "pc/process.h"

int main(int argc, char** argv) {
  pc::SetCommandLine(argc, argv);
  if (IsScriptedCommandLine(argc, argv)) RunScript(argc, argv);
  RunPlover();
}
