#include "control/command_line.h"

#include <cstdio>

#include "cli/usage.h"
#include "cli/version.h"
#include "control/script.h"
#include "pc/process.h"

namespace control {

namespace {

constexpr pc::UsageTexts kPloverTexts = {
    .program = "plover",
    .version = pc::kVersion,
    .help = kPloverHelp,
};

}  // namespace

PloverCommandLine ReadPloverOptions(int argc, char** argv) {
  PloverCommandLine commandLine;
  // The options of a scripted run (control/script.h) are its own to check.
  commandLine.request = pc::FindUsageRequest(
      argc, argv, {"--send", "--get", "--to", "--from", "--into", "--overwrite", "--"},
      commandLine.word);
  if (commandLine.request != pc::UsageRequest::kRun || IsScriptedCommandLine(argc, argv))
    return commandLine;
  // Without --send or --get, --overwrite and the others would be taken as
  // role words and open a window that does not do what was asked.
  for (int i = 1; i < argc; ++i) {
    std::string_view word = argv[i];
    if (word.size() > 2 && word.substr(0, 2) == "--") {
      commandLine.request = pc::UsageRequest::kUnknownOption;
      commandLine.word = word;
      commandLine.outsideScript = true;
      break;
    }
  }
  return commandLine;
}

int AnswerPloverRequest(const PloverCommandLine& commandLine) {
  if (commandLine.outsideScript) {
    std::fprintf(stderr,
                 "plover: %.*s: only in a scripted run, whose first word (after the port "
                 "number) is --send or --get (try plover --help)\n",
                 static_cast<int>(commandLine.word.size()), commandLine.word.data());
    return pc::kExitCodes.startFailed;
  }
  return pc::AnswerUsageRequest(commandLine.request, kPloverTexts, commandLine.word);
}

}  // namespace control
