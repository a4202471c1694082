#include <cstdio>
#include <string>

#include "control/startup.h"
#include "pc/drive.h"
#include "pc/process.h"

namespace {

// Exit code of a program that could not start.
constexpr int kCannotStart = 2;

}  // namespace

int main(int argc, char** argv) {
  pc::SetCommandLine(argc, argv);
  // What the other end may reach is settled before anything else happens.
  std::string error, warning;
  if (!pc::MountDrives(error, warning)) {
    std::fprintf(stderr, "plover: %s\n", error.c_str());
    return kCannotStart;
  }
  if (!warning.empty()) std::fprintf(stderr, "plover: %s\n", warning.c_str());
  RunPlover();
}
