#include "control/command_line.h"
#include "control/startup.h"
#include "pc/process.h"

int main(int argc, char** argv) {
  PloverCommandLine commandLine = ReadPloverOptions(argc, argv);
  if (commandLine.request != pc::UsageRequest::kRun) return AnswerPloverRequest(commandLine);
  pc::SetCommandLine(argc, argv);
  RunPlover();
}
