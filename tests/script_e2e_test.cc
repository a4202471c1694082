// Scripted transfers, as a script or cron job runs them: plover --send and
// --get with standard input, output and error not terminals, against
// kestrel at the other end of a nullmodem cable.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/harness.h"

namespace {

constexpr const char* kTitle = e2e::kTransferWindowTitle;

// Splits text at each newline; a trailing newline adds no empty last line, text with no newline
// gives one line, and empty text gives none, so the size checks below count printed lines exactly.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Each test builds its own rig through Launch, or directly when no kestrel should run; out and err
// hold the last run's standard output and error, which Shown prints when a check fails.
class ScriptSession : public ::testing::Test {
 protected:
  std::unique_ptr<e2e::Rig> rig;
  std::string out, err;

  // The host screen showing COM1 means kestrel is up and serving the port, so a script started
  // afterwards finds something on the cable.
  void Launch(const std::string& nullmodemArgs = "") {
    rig = std::make_unique<e2e::Rig>(nullmodemArgs);
    rig->StartHost();
    ASSERT_TRUE(rig->WaitFor("host", "COM1")) << rig->Screen("host");
  }

  // Starts plover with the arguments in the remote folder, standard input,
  // output and error redirected; its pid lands in remote.pid.
  void StartScript(const std::string& args) {
    // The file is removed first so that it can only hold the pid written by this start, never one
    // left by an earlier run in the same test.
    unlink((rig->scratch + "/remote.pid").c_str());
    // The shell takes plover's place, so the pid it writes is plover's.
    std::string run = "echo $$ > " + e2e::Quote(rig->scratch + "/remote.pid") +
                      "; exec env PLOVER_COM1=" + e2e::Quote(rig->linkB) + " " +
                      e2e::Quote(e2e::BinPath("plover")) + " " + args + " </dev/null >" +
                      e2e::Quote(rig->scratch + "/out.txt") + " 2>" +
                      e2e::Quote(rig->scratch + "/err.txt");
    // The whole command is quoted once more, so sh -c gets it as a single argument, with the paths
    // inside still quoted on their own.
    rig->StartWindow("remote", rig->remoteDir, "sh -c " + e2e::Quote(run));
  }

  // Runs plover to its end: its exit code, -1 when it did not end.
  int RunScript(const std::string& args, int timeoutMs = 120000) {
    StartScript(args);
    bool ended = rig->WaitDead("remote", timeoutMs);
    // Output and error are read even when the run did not end, so a timeout still shows what
    // plover printed.
    out = e2e::ReadFileBytes(rig->scratch + "/out.txt");
    err = e2e::ReadFileBytes(rig->scratch + "/err.txt");
    return ended ? rig->DeadStatus("remote") : -1;
  }

  // The HOST end has handed the line back to kestrel.
  bool HostBack() { return rig->WaitGone("host", kTitle, 30000); }

  std::string Shown() { return "stdout:\n" + out + "stderr:\n" + err + rig->Screen("host"); }
};

// Sizes 0, 1500 and 70000 cover an empty file, a small one and a large one; each size is also its
// pattern seed, so no two files share content.
TEST_F(ScriptSession, ThreeFilesSentInOneCallArriveByteIdenticalWithOneLineEach) {
  Launch();
  const std::vector<std::pair<std::string, size_t>> files = {
      {"empty.bin", 0}, {"small.txt", 1500}, {"LARGE.BIN", 70000}};
  for (const auto& [name, size] : files) {
    e2e::WriteFileBytes(rig->remoteDir + "/" + name,
                        e2e::PatternBytes(size, static_cast<unsigned>(size)));
  }
  ASSERT_EQ(RunScript("--send empty.bin small.txt LARGE.BIN"), 0) << Shown();
  std::vector<std::string> lines = Lines(out);
  ASSERT_EQ(lines.size(), 3u) << Shown();
  for (size_t i = 0; i < files.size(); ++i) {
    const auto& [name, size] = files[i];
    // rfind with position 0 only matches at the start, so this checks that the line begins with
    // the name and the size.
    EXPECT_EQ(lines[i].rfind(name + " " + std::to_string(size) + " bytes ", 0), 0u) << lines[i];
    // " complete" is nine characters, so this takes exactly the end of the line.
    EXPECT_EQ(lines[i].substr(lines[i].size() - 9), " complete") << lines[i];
    EXPECT_TRUE(e2e::ReadFileBytes(rig->hostDir + "/" + name) ==
                e2e::ReadFileBytes(rig->remoteDir + "/" + name))
        << name;
  }
  EXPECT_EQ(err, "");
  // A scripted run must leave no PLOVER.CNF in the folder it ran from.
  EXPECT_FALSE(e2e::FileExists(rig->remoteDir + "/PLOVER.CNF"));
  ASSERT_TRUE(HostBack()) << Shown();
}

TEST_F(ScriptSession, ThreeFilesFetchedInOneCallArriveByteIdenticalInTheChosenFolder) {
  Launch();
  // OUT holds the files at the host end, and in receives them at the remote end; both must exist
  // before the run.
  e2e::RunCapture("mkdir -p " + e2e::Quote(rig->hostDir + "/OUT") + " " +
                  e2e::Quote(rig->remoteDir + "/in"));
  const std::vector<std::pair<std::string, size_t>> files = {
      {"A.TXT", 10}, {"b.bin", 4096}, {"C.DAT", 50001}};
  for (const auto& [name, size] : files) {
    e2e::WriteFileBytes(rig->hostDir + "/OUT/" + name, e2e::PatternBytes(size, 7));
  }
  ASSERT_EQ(RunScript("--get A.TXT b.bin C.DAT --from OUT --into in"), 0) << Shown();
  std::vector<std::string> lines = Lines(out);
  ASSERT_EQ(lines.size(), 3u) << Shown();
  for (size_t i = 0; i < files.size(); ++i) {
    const auto& [name, size] = files[i];
    EXPECT_EQ(lines[i].rfind(name + " " + std::to_string(size) + " bytes ", 0), 0u) << lines[i];
    EXPECT_NE(lines[i].find(" complete"), std::string::npos) << lines[i];
    EXPECT_TRUE(e2e::ReadFileBytes(rig->remoteDir + "/in/" + name) == e2e::PatternBytes(size, 7))
        << name;
  }
  ASSERT_TRUE(HostBack()) << Shown();
}

TEST_F(ScriptSession, OneMissingFileAmongThreeFailsAloneAndTheRunExitsWithThree) {
  Launch();
  e2e::WriteFileBytes(rig->hostDir + "/ONE.TXT", e2e::PatternBytes(3000, 1));
  e2e::WriteFileBytes(rig->hostDir + "/THREE.TXT", e2e::PatternBytes(5000, 3));
  // Exit code 3 means at least one file failed while the others were transferred; the missing
  // middle file must not stop the third one.
  ASSERT_EQ(RunScript("--get ONE.TXT TWO.TXT THREE.TXT"), 3) << Shown();
  std::vector<std::string> lines = Lines(out);
  ASSERT_EQ(lines.size(), 3u) << Shown();
  EXPECT_NE(lines[0].find(" complete"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[1].rfind("TWO.TXT 0 bytes ", 0), 0u) << lines[1];
  EXPECT_NE(lines[1].find("File not found"), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find(" complete"), std::string::npos) << lines[2];
  EXPECT_TRUE(e2e::ReadFileBytes(rig->remoteDir + "/ONE.TXT") == e2e::PatternBytes(3000, 1));
  EXPECT_TRUE(e2e::ReadFileBytes(rig->remoteDir + "/THREE.TXT") == e2e::PatternBytes(5000, 3));
  // The failed name leaves nothing behind: the remote folder holds only the two files that
  // arrived.
  EXPECT_EQ(e2e::FilesIn(rig->remoteDir), (std::vector<std::string>{"ONE.TXT", "THREE.TXT"}));
  ASSERT_TRUE(HostBack()) << Shown();
}

// Regression: a file cut short while it was sent arrived "complete",
// zero-filled after the cut. The sending end reads fewer bytes than the
// header announced: a read error, the transfer aborted at both ends, no
// file at the receiver, and the run exits with 3.
TEST_F(ScriptSession, ASourceCutShortWhileItIsSentEndsAbortedWithNothingAtTheReceiver) {
  // At about 11,500 bytes a second the 600,000-byte file takes close to a minute, which leaves
  // time to cut it after the first 16,384 bytes have arrived.
  Launch("--baud 115200");  // about 11,500 bytes a second
  std::string source = rig->remoteDir + "/SHRINK.BIN";
  e2e::WriteFileBytes(source, e2e::PatternBytes(600000, 8));
  StartScript("--send SHRINK.BIN");
  ASSERT_TRUE(rig->WaitFor("host", "Transfer under CRC protocol", 30000)) << rig->Screen("host");
  // Cut it once some blocks have gone, well before the end.
  ASSERT_TRUE(rig->WaitReceiving(rig->hostDir, 16384, 30000)) << rig->Screen("host");
  // Cutting to 100,000 bytes leaves the file shorter than the size its header already announced,
  // so the sender hits the end before it has sent everything.
  ASSERT_EQ(truncate(source.c_str(), 100000), 0);
  ASSERT_TRUE(rig->WaitFor("host", "Aborted by other end.", 60000)) << rig->Screen("host");
  ASSERT_TRUE(rig->WaitDead("remote", 60000)) << rig->Screen("host");
  out = e2e::ReadFileBytes(rig->scratch + "/out.txt");
  err = e2e::ReadFileBytes(rig->scratch + "/err.txt");
  EXPECT_EQ(rig->DeadStatus("remote"), 3) << Shown();
  std::vector<std::string> lines = Lines(out);
  ASSERT_EQ(lines.size(), 1u) << Shown();
  EXPECT_EQ(lines[0].find(" complete"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("Transfer aborted."), std::string::npos) << lines[0];
  // The host folder must be empty: the part already received is thrown away and never given the
  // name.
  EXPECT_EQ(e2e::FilesIn(rig->hostDir), std::vector<std::string>{}) << Shown();
  ASSERT_TRUE(HostBack()) << Shown();
}

// flag is added to the command line, exitCode and outcome are the expected exit code and text of
// the result line, and replaced tells whether the host's copy must end up as the new file.
struct OverwriteCase {
  const char* flag;
  int exitCode;
  bool replaced;
  const char* outcome;
};

void PrintTo(const OverwriteCase& c, std::ostream* out) {
  *out << (c.replaced ? "--overwrite" : "no --overwrite");
}

class ScriptOverwrite : public ScriptSession,
                        public ::testing::WithParamInterface<OverwriteCase> {};

// The two files differ in size and pattern, so the comparison below shows clearly which of them
// the host kept.
TEST_P(ScriptOverwrite, AnExistingTargetIsReplacedOnlyWithOverwrite) {
  const OverwriteCase c = GetParam();
  Launch();
  std::string fresh = e2e::PatternBytes(6000, 4), old = e2e::PatternBytes(2000, 5);
  e2e::WriteFileBytes(rig->remoteDir + "/SAME.BIN", fresh);
  e2e::WriteFileBytes(rig->hostDir + "/SAME.BIN", old);
  ASSERT_EQ(RunScript(std::string("--send SAME.BIN ") + c.flag), c.exitCode) << Shown();
  std::vector<std::string> lines = Lines(out);
  ASSERT_EQ(lines.size(), 1u) << Shown();
  EXPECT_NE(lines[0].find(c.outcome), std::string::npos) << lines[0];
  EXPECT_TRUE(e2e::ReadFileBytes(rig->hostDir + "/SAME.BIN") == (c.replaced ? fresh : old));
  EXPECT_EQ(e2e::FilesIn(rig->hostDir), (std::vector<std::string>{"SAME.BIN"}));
  ASSERT_TRUE(HostBack()) << Shown();
}

INSTANTIATE_TEST_SUITE_P(Answers, ScriptOverwrite,
                         ::testing::Values(OverwriteCase{"", 3, false,
                                                         "exists, kept (--overwrite replaces it)"},
                                           OverwriteCase{"--overwrite", 0, true, "complete"}),
                         [](const auto& info) {
                           // The test names come from replaced alone, which differs between the
                           // two cases.
                           return std::string(info.param.replaced ? "WithOverwrite"
                                                                  : "WithoutOverwrite");
                         });

TEST_F(ScriptSession, WithNobodyAtTheOtherEndItSaysWhatItSawAndWhatToCheckOnWholeLines) {
  // No StartHost here, so the cable's other end stays silent and plover has to give up on its own.
  rig = std::make_unique<e2e::Rig>("");  // a cable, and no kestrel at its other end
  e2e::WriteFileBytes(rig->remoteDir + "/f.txt", "x");
  // Exit code 2 here means plover could not start HOST PLOVER; stdout stays empty because no file
  // was attempted.
  ASSERT_EQ(RunScript("--send f.txt", 60000), 2) << Shown();
  EXPECT_EQ(out, "");
  std::vector<std::string> lines = Lines(err);
  ASSERT_GE(lines.size(), 2u) << err;
  EXPECT_EQ(lines[0], "Unable to load HOST PLOVER") << err;
  EXPECT_EQ(lines[1].rfind("plover: nothing answered PLOVER HOST on COM1 (" + rig->linkB + ")", 0),
            0u)
      << err;
  EXPECT_NE(lines[1].find("kestrel"), std::string::npos) << err;
  EXPECT_NE(lines[1].find("PLOVER_COM1"), std::string::npos) << err;
  // err is non-empty here, since the check above found at least two lines.
  EXPECT_EQ(err.back(), '\n') << "every message ends its line";
}

TEST_F(ScriptSession, ANameTooLongForTheFormIsRefusedBeforeTheLaunch) {
  Launch();
  // 31 characters is one more than the form's 30 positions.
  std::string name = std::string(31, 'n');
  e2e::WriteFileBytes(rig->remoteDir + "/" + name, "x");
  e2e::WriteFileBytes(rig->remoteDir + "/fine.txt", "y");
  // fine.txt is listed first and still is not sent: every name is checked before anything goes
  // down the line.
  ASSERT_EQ(RunScript("--send fine.txt " + name, 20000), 2) << Shown();
  EXPECT_EQ(out, "");
  EXPECT_EQ(Lines(err).size(), 1u) << err;
  EXPECT_NE(err.find("longer than the form's 30 positions"), std::string::npos) << err;
  // Nothing went down the line: kestrel launched nothing.
  ASSERT_TRUE(rig->WaitCableIdle());
  EXPECT_EQ(rig->Screen("host").find("launched"), std::string::npos) << rig->Screen("host");
  EXPECT_FALSE(e2e::FileExists(rig->hostDir + "/fine.txt"));
}

TEST_F(ScriptSession, AHangUpMidRunEndsItWithExitCodeOneAndNoPartialFile) {
  Launch("--hangup-after 150000");
  e2e::WriteFileBytes(rig->remoteDir + "/BIG.BIN", e2e::PatternBytes(300000, 5));
  e2e::WriteFileBytes(rig->remoteDir + "/AFTER.BIN", e2e::PatternBytes(100, 6));
  // The hang-up cuts BIG.BIN off partway; exit code 1 marks a lost carrier, and AFTER.BIN is
  // reported but never started.
  ASSERT_EQ(RunScript("--send BIG.BIN AFTER.BIN"), 1) << Shown();
  std::vector<std::string> lines = Lines(out);
  ASSERT_EQ(lines.size(), 2u) << Shown();
  EXPECT_NE(lines[0].find("Carrier Lost"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("not started"), std::string::npos) << lines[1];
  EXPECT_EQ(err, "plover: Carrier Lost\n");
  ASSERT_TRUE(rig->WaitGone("host", kTitle, 60000)) << Shown();
  EXPECT_EQ(e2e::FilesIn(rig->hostDir), std::vector<std::string>{});
}

TEST_F(ScriptSession, SigtermMidTransferEndsTheRunLeavesNoPartialFileAndANewRunWorksAtOnce) {
  // At 19200 baud, about 1,900 bytes a second, the 200,000-byte file takes far longer than
  // reaching the first few blocks, so the signal lands while it is in transfer.
  Launch("--baud 19200");
  e2e::WriteFileBytes(rig->remoteDir + "/BIG.BIN", e2e::PatternBytes(200000, 8));
  e2e::WriteFileBytes(rig->remoteDir + "/NEXT.BIN", e2e::PatternBytes(2000, 9));
  StartScript("--send BIG.BIN NEXT.BIN");
  ASSERT_TRUE(rig->WaitReceiving(rig->hostDir, e2e::kAFewBlocksBytes, 30000))
      << rig->Screen("host");
  std::string pid = e2e::ReadFileBytes(rig->scratch + "/remote.pid");
  // atoi gives 0 for an empty or unreadable file, and kill with 0 or -1 would signal a whole
  // group, so the pid must be above 1.
  ASSERT_GT(atoi(pid.c_str()), 1);
  kill(atoi(pid.c_str()), SIGTERM);
  ASSERT_TRUE(rig->WaitDead("remote", 60000)) << rig->Screen("host");
  out = e2e::ReadFileBytes(rig->scratch + "/out.txt");
  err = e2e::ReadFileBytes(rig->scratch + "/err.txt");
  // 128 plus the signal number is the exit code a program reports when a signal ends it.
  EXPECT_EQ(rig->DeadStatus("remote"), 128 + SIGTERM) << Shown();
  std::vector<std::string> lines = Lines(out);
  ASSERT_EQ(lines.size(), 2u) << Shown();
  EXPECT_NE(lines[0].find("stopped by SIGTERM"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("NEXT.BIN 0 bytes 0.0 s 0 bytes/s not started"), std::string::npos);
  // HostBack comes first so that the second run starts only once kestrel holds the line again.
  ASSERT_TRUE(HostBack()) << Shown();
  EXPECT_EQ(e2e::FilesIn(rig->hostDir), std::vector<std::string>{});

  // The new run starts right after the stopped one and must work without any further pause or
  // cleanup.
  ASSERT_EQ(RunScript("--send NEXT.BIN"), 0) << Shown();
  EXPECT_TRUE(e2e::ReadFileBytes(rig->hostDir + "/NEXT.BIN") == e2e::PatternBytes(2000, 9));
}

}  // namespace
