// kestrel: serves a COM port as the host's console and lends it to
// `plover HOST` when the other end types the launch command.
#include <cstdio>
#include <string>

#include "cli/usage.h"
#include "cli/version.h"
#include "kestrel/help.h"
#include "kestrel/kestrel.h"
#include "pc/process.h"

int main(int argc, char** argv) {
  std::string_view unknown;
  pc::UsageRequest request = pc::FindUsageRequest(argc, argv, {}, unknown);
  if (request == pc::UsageRequest::kHelp || request == pc::UsageRequest::kVersion)
    return pc::AnswerUsageRequest(request, {"kestrel", pc::kVersion, kestrel::kHelp}, unknown);
  kestrel::Options options;
  std::string error;
  if (!kestrel::ParseOptions(argc, argv, options, error)) {
    std::fprintf(stderr, "kestrel: %s (try kestrel --help)\n", error.c_str());
    return pc::kExitCodes.startFailed;
  }
  return kestrel::Run(options);
}
