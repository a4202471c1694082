// nullmodem: two pseudo-terminals joined like a null-modem cable.
#include <cstdio>
#include <string>

#include "cli/usage.h"
#include "cli/version.h"
#include "tools/nullmodem.h"

int main(int argc, char** argv) {
  nullmodem::Options options;
  std::string error;
  // Bad arguments print the reason with a hint and exit with 2 before any pseudo-terminal is made.
  // Help and version are answered without ever running the cable.
  if (!nullmodem::ParseOptions(argc, argv, options, error)) {
    std::fprintf(stderr, "nullmodem: %s (try nullmodem --help)\n", error.c_str());
    return 2;
  }
  if (options.help || options.version) {
    return pc::AnswerUsageRequest(
        options.help ? pc::UsageRequest::kHelp : pc::UsageRequest::kVersion,
        {"nullmodem", pc::kVersion, nullmodem::kHelp}, {});
  }
  return nullmodem::Run(options);
}
