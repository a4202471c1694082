// engine_bench: CPU time of the block engines per MiB moved, over an
// unpaced pseudo-terminal link (no line speed: the engines and the virtual
// PC are the only brakes). Two engine_peer processes move one file; the
// benchmark reports each side's CPU time (user + system) per MiB and the
// throughput.
//
//   engine_bench [--mib N] [--runs N]     (defaults: 2 MiB, 3 runs)
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/pseudo_random.h"
#include "transfer/engine_pair.h"

int main(int argc, char** argv) {
  double mib = 2;
  int runs = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--mib") == 0) mib = std::atof(argv[i + 1]);
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::atoi(argv[i + 1]);
  }
  if (mib <= 0 || runs <= 0) {
    std::fprintf(stderr, "usage: engine_bench [--mib N] [--runs N]\n");
    return 2;
  }
  char pattern[] = "/tmp/plover-engine-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const std::string folder = pattern;
  const std::string source = folder + "/source.bin";
  const std::string target = folder + "/target.bin";
  size_t bytes = static_cast<size_t>(mib * 1024 * 1024);
  std::vector<char> data = testdata::PseudoRandomBytes<std::vector<char>>(bytes, 1);
  std::ofstream(source, std::ios::binary).write(data.data(), static_cast<std::streamsize>(bytes));
  const std::string program = engine_pair::PeerProgramBesideMe();
  std::printf("block engines over an unpaced pty, %.2f MiB per run\n", mib);
  std::printf("%-4s %9s %12s %16s %18s\n", "run", "wall s", "KiB/s", "sender CPU ms/MiB",
              "receiver CPU ms/MiB");
  int status = 0;
  for (int run = 1; run <= runs; ++run) {
    engine_pair::PairRun result = engine_pair::RunPair(program, "BENCH.BIN", source, target, 600);
    bool good = result.failure.empty() && !result.timedOut && result.sender.exitCode == 0 &&
                result.receiver.exitCode == 0 && std::filesystem::file_size(target) == bytes;
    if (!good) {
      std::printf("%-4d failed: %s%s%s\n", run, result.failure.c_str(),
                  result.sender.output.c_str(), result.receiver.output.c_str());
      status = 1;
      continue;
    }
    std::printf("%-4d %9.2f %12.0f %16.0f %18.0f\n", run, result.wallSeconds,
                bytes / 1024.0 / result.wallSeconds, result.sender.cpuSeconds * 1000 / mib,
                result.receiver.cpuSeconds * 1000 / mib);
  }
  std::filesystem::remove_all(folder);
  return status;
}
