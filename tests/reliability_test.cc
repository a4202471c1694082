// A line that corrupts, drops and loses bytes: whatever happens, a file
// either arrives byte-identical with "Transfer complete" at both ends, or
// the transfer ends as aborted with no file left at the receiving end.
// Never a wrong or short file reported complete.
//
// The runs here are short enough for CI; the soak runs (DISABLED_, run by
// scripts/soak.sh) repeat them over more seeds and larger files.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <ostream>
#include <string>

#include "tests/harness.h"

namespace {

using e2e::FileExists;
using e2e::PatternBytes;
using e2e::ReadFileBytes;
using e2e::Rig;
using e2e::WriteFileBytes;

struct FaultyLine {
  const char* fault;  // "corrupt" or "drop"
  const char* rate;
  size_t size;
  unsigned seed;
};

void PrintTo(const FaultyLine& line, std::ostream* out) {
  *out << line.fault << " " << line.rate << ", " << line.size << " bytes, seed " << line.seed;
}

enum class Outcome { kComplete, kAborted, kWrong, kStuck };

Outcome RunOne(const FaultyLine& line, std::string* why) {
  std::string args =
      std::string("--") + line.fault + " " + line.rate + " --seed " + std::to_string(line.seed);
  Rig rig(args);
  rig.StartHost();
  if (!rig.WaitFor("host", "COM1")) return *why = "kestrel did not start", Outcome::kStuck;
  rig.StartRemote();
  // A fault during the start-up exchange may stop it: that is an honest
  // failure to start, not a transfer, and counts as aborted.
  if (!rig.WaitFor("remote", "Kestrel transfer window", 30000) ||
      !rig.WaitFor("host", "Kestrel transfer window", 30000))
    return *why = "start-up exchange did not finish", Outcome::kAborted;
  if (!rig.WaitCursor("remote", e2e::kFormHome, 30000) ||
      !rig.WaitCursor("host", e2e::kFormHome, 30000))
    return *why = "start-up exchange did not finish", Outcome::kAborted;
  std::string data = PatternBytes(line.size, line.seed);
  WriteFileBytes(rig.remoteDir + "/FILE.BIN", data);
  rig.Type("remote", "FILE.BIN");
  rig.Keys("remote", {"M-d", "M-s"});
  std::string target = rig.hostDir + "/FILE.BIN";
  // The receiving end decides: its status line tells how the transfer ended.
  for (int waited = 0; waited < 600000; waited += 500) {
    std::string host = rig.Screen("host");
    if (host.find("Transfer complete") != std::string::npos) {
      // The file gets its name as the receiver's last step.
      if (!e2e::WaitUntil([&] { return ReadFileBytes(target) == data; }, 10000))
        return *why = "complete but different", Outcome::kWrong;
      return Outcome::kComplete;
    }
    if (host.find("Transfer aborted.") != std::string::npos ||
        host.find("Aborted by other end.") != std::string::npos) {
      // The cancel exchange and the clean-up finish: the receiver lets go
      // of the file it held without a name.
      if (!e2e::WaitUntil([&] { return rig.ReceivingBytes(rig.hostDir) < 0; }, 30000))
        return *why = "aborted but the receiver still holds its file", Outcome::kWrong;
      if (FileExists(target)) return *why = "aborted but a file was left", Outcome::kWrong;
      return Outcome::kAborted;
    }
    usleep(500000);
  }
  *why = "no outcome within 10 minutes";
  return Outcome::kStuck;
}

class Reliability : public ::testing::TestWithParam<FaultyLine> {};

TEST_P(Reliability, AFileArrivesWholeOrTheTransferIsAbortedWithNoFileLeft) {
  std::string why;
  Outcome outcome = RunOne(GetParam(), &why);
  EXPECT_NE(outcome, Outcome::kWrong) << why;
  EXPECT_NE(outcome, Outcome::kStuck) << why;
  std::printf("[reliability] %s %s size %zu seed %u: %s\n", GetParam().fault, GetParam().rate,
              GetParam().size, GetParam().seed,
              outcome == Outcome::kComplete  ? "complete"
              : outcome == Outcome::kAborted ? "aborted"
                                             : why.c_str());
}

std::string RunName(const ::testing::TestParamInfo<FaultyLine>& info) {
  return std::string(info.param.fault) + std::to_string(info.param.size) + "Seed" +
         std::to_string(info.param.seed);
}

INSTANTIATE_TEST_SUITE_P(FixedSeeds, Reliability,
                         ::testing::Values(FaultyLine{"corrupt", "1e-4", 300000, 1},
                                           FaultyLine{"corrupt", "1e-3", 20000, 2},
                                           FaultyLine{"drop", "1e-3", 20000, 3}),
                         RunName);

INSTANTIATE_TEST_SUITE_P(DISABLED_Soak, Reliability,
                         ::testing::Values(FaultyLine{"corrupt", "1e-4", 300000, 11},
                                           FaultyLine{"corrupt", "1e-4", 300000, 12},
                                           FaultyLine{"corrupt", "1e-4", 300000, 13},
                                           FaultyLine{"corrupt", "1e-3", 20000, 14},
                                           FaultyLine{"corrupt", "1e-3", 20000, 15},
                                           FaultyLine{"corrupt", "1e-3", 20000, 16},
                                           FaultyLine{"drop", "1e-4", 300000, 17},
                                           FaultyLine{"drop", "1e-3", 20000, 18},
                                           FaultyLine{"drop", "1e-3", 20000, 19},
                                           FaultyLine{"corrupt", "3e-3", 20000, 20}),
                         RunName);

}  // namespace
