// kestrel: serves a COM port as the host's console and lends it to
// `plover HOST` when the other end types the launch command.
#include <cstdio>
#include <string>

#include "kestrel/kestrel.h"
#include "pc/process.h"

int main(int argc, char** argv) {
  kestrel::Options options;
  std::string error;
  if (!kestrel::ParseOptions(argc, argv, options, error)) {
    std::fprintf(stderr, "kestrel: %s\n%s\n", error.c_str(), kestrel::kUsage);
    return pc::kExitCodes.startFailed;
  }
  return kestrel::Run(options);
}
