#include "control/command_line.h"

#include "pc/usage.h"
#include "pc/version.h"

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
  return commandLine;
}

int AnswerPloverRequest(const PloverCommandLine& commandLine) {
  return pc::AnswerUsageRequest(commandLine.request, kPloverTexts, commandLine.word);
}
