#include "ansipatch/ansipatch.h"
#include "ansipatch/help.h"
#include "cli/usage.h"
#include "cli/version.h"

int main(int argc, char** argv) {
  // The patcher takes no words; only the Linux options are answered, before
  // any file is looked at.
  std::string_view unknown;
  pc::UsageRequest request = pc::FindUsageRequest(argc, argv, {}, unknown);
  if (request != pc::UsageRequest::kRun)
    return pc::AnswerUsageRequest(request, {"ansipatch", pc::kVersion, kAnsiPatchHelp}, unknown);
  return RunAnsiPatch();
}
