// nullmodem: two pseudo-terminals joined like a null-modem cable.
#include <cstdio>
#include <string>

#include "tools/nullmodem.h"

int main(int argc, char** argv) {
  nullmodem::Options options;
  std::string error;
  if (!nullmodem::ParseOptions(argc, argv, options, error)) {
    std::fprintf(stderr, "nullmodem: %s\n%s\n", error.c_str(), nullmodem::kUsage);
    return 2;
  }
  if (options.help) {
    std::printf("%s\n", nullmodem::kUsage);
    return 0;
  }
  return nullmodem::Run(options);
}
