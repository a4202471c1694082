#include <cstdio>
#include <string>

#include "control/command_line.h"
#include "control/script.h"
#include "control/startup.h"
#include "dos/drive.h"
#include "pc/process.h"

int main(int argc, char** argv) {
  control::PloverCommandLine commandLine = control::ReadPloverOptions(argc, argv);
  if (commandLine.request != pc::UsageRequest::kRun)
    return control::AnswerPloverRequest(commandLine);
  pc::SetCommandLine(argc, argv);
  // In the window the terminal is raw and Ctrl-C is a key; a SIGINT from
  // elsewhere (kill -INT, Ctrl-C before the window) ends plover as SIGTERM
  // does, with the terminal and the line put back.
  pc::EndOnInterrupt();
  // What the other end may reach is settled before anything else happens.
  std::string error, warning;
  if (!pc::MountDrives(error, warning)) {
    std::fprintf(stderr, "plover: %s\n", error.c_str());
    return pc::kExitCodes.startFailed;
  }
  if (!warning.empty()) std::fprintf(stderr, "plover: %s\n", warning.c_str());
  if (control::IsScriptedCommandLine(argc, argv)) control::RunScript(argc, argv);
  control::RunPlover();
}
