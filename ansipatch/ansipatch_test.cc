/*
 * Tests RunAnsiPatch end to end by forking a child that runs it in a scratch folder of its own,
 * with standard input fed from a file and standard output captured in another. Each test lays down
 * ANSI.SYS (and sometimes ANSI.BAK) with Put, runs the program through Run, then compares the
 * captured text, the exit code, the files' bytes and modes and the folder's listing. Table-driven
 * cases cover the pattern search, the backup menu and failed writes. Failures are forced by an
 * unprivileged user, a read-only file or folder, or an RLIMIT_FSIZE cap. A last test checks
 * DosResultFor's errno map.
 */
#include "ansipatch/ansipatch.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The driver's code and its replacement, written out here on their own so that
// a wrong byte in the program's tables shows up.
const Bytes pattern = {0xB3, 0x20, 0xBD, 0x50, 0x00, 0xA1, 0x17, 0x01, 0x03, 0x06, 0x19, 0x01};
const Bytes code = {0xB8, 0x01, 0x06, 0xB9, 0x00, 0x00, 0xBA, 0x79, 0x24, 0xCD, 0x10, 0xC3};

// When the tests run as root, test files are handed to this user and the child drops to it, so
// that file permissions bind the program.
constexpr uid_t nobody = 65534;

// Exactly what AskAboutBackup writes for one round; the menu test repeats it once per round shown.
const std::string menu =
    "ANSI.BAK already exists.  Do you want me to:\r\n"
    "1. Overwrite the old ANSI.BAK with the ANSI.SYS backup\r\n"
    "2. Forget the backup and proceed.\r\n"
    "3. Abort and return to dos.\r\n";
const std::string notFound =
    "I was unable to find the code to patch in ANSI.SYS, aborting operation.\r\n";

// A driver image of the given length whose filler never holds B3h, with the
// given pieces placed at their offsets.
Bytes Driver(size_t length, const std::vector<std::pair<size_t, Bytes>>& pieces = {}) {
  // The filler i % 0x7F stays within 0 to 126, so it never equals B3h (179), the pattern's first
  // byte; only the placed pieces can start a match. For example, byte 291 gets 291 % 127 = 37.
  Bytes image(length);
  for (size_t i = 0; i < length; ++i) image[i] = static_cast<uint8_t>(i % 0x7F);
  for (const auto& [offset, piece] : pieces) {
    // No bounds check: the caller keeps every piece inside the image.
    for (size_t i = 0; i < piece.size(); ++i) image[offset + i] = piece[i];
  }
  return image;
}

// The first count bytes of the pattern (count at most 12), used to build partial matches.
Bytes Prefix(size_t count) {
  return Bytes(pattern.begin(), pattern.begin() + count);
}

// What ANSI.SYS must hold after a patch at offset; the image is taken by value so the caller's
// copy stays as the original.
Bytes Patched(Bytes image, size_t offset) {
  for (size_t i = 0; i < code.size(); ++i) image[offset + i] = code[i];
  return image;
}

struct Outcome {
  std::string output;
  int exitCode = -1;  // -1: did not exit normally
};

struct RunOptions {
  std::string input;
  bool unprivileged = false;             // run as an ordinary user
  rlim_t fileSizeLimit = RLIM_INFINITY;  // largest file the run may write
};

// Each test gets a scratch folder of its own; the program runs in a child
// process with that folder as its current directory and its standard input and
// output redirected to files beside it.
class AnsiPatchTest : public ::testing::Test {
 protected:
  // The base directory is opened to 0755 so that the unprivileged user can reach the work folder
  // inside it. The input and output files live in the base directory, outside the work folder, so
  // Entries sees only what the program leaves and a read-only work folder does not block them.
  void SetUp() override {
    char base[] = "/tmp/ansipatch_test.XXXXXX";
    ASSERT_NE(mkdtemp(base), nullptr);
    baseDir = base;
    folder = baseDir + "/work";
    // The ordinary user has to reach the folder and own it.
    ASSERT_EQ(chmod(baseDir.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    GiveAway(folder);
  }

  void TearDown() override {
    // A failure case may leave the folder at 0555, which would stop the unlinks below for a user
    // who is not root.
    chmod(folder.c_str(), 0755);
    for (const std::string& name : Entries()) unlink((folder + "/" + name).c_str());
    rmdir(folder.c_str());
    unlink((baseDir + "/input").c_str());
    unlink((baseDir + "/output").c_str());
    rmdir(baseDir.c_str());
  }

  // Files made by the test belong to the user who runs the program.
  void GiveAway(const std::string& path) {
    // Only root can change owners; any other user already owns what it creates, and the child runs
    // as that same user.
    if (geteuid() == 0) {
      ASSERT_EQ(chown(path.c_str(), nobody, nobody), 0);
    }
  }

  void Put(const std::string& name, const Bytes& bytes, mode_t mode = 0644) {
    std::string path = folder + "/" + name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    // The mode is set after writing, so a read-only mode such as 0444 does not stop the test's own
    // write of a newly created file.
    GiveAway(path);
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
  }

  std::optional<Bytes> Get(const std::string& name) {
    std::ifstream in(folder + "/" + name, std::ios::binary);
    // nullopt when the file cannot be opened, which the tests read as "the file does not exist".
    if (!in) return std::nullopt;
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  mode_t ModeOf(const std::string& name) {
    struct stat status {};
    // A failed stat leaves status zeroed, so a missing file yields mode 0.
    stat((folder + "/" + name).c_str(), &status);
    return status.st_mode & 07777;
  }

  // Every name in the folder but . and ..; comparing it with the expected set shows that no file
  // written beside ANSI.SYS or ANSI.BAK is left behind. An unreadable folder gives an empty set.
  std::set<std::string> Entries() {
    std::set<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
      while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") names.insert(name);
      }
      closedir(dir);
    }
    return names;
  }

  // True when the program can be run as a user whom file permissions bind:
  // any user but root, or root dropping to nobody.
  static bool CanRunUnprivileged() {
    if (geteuid() != 0) return true;
    // As root the drop is tried in a throwaway child, so the test process itself keeps root for
    // the cleanup and the other tests.
    pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) _exit(DropPrivileges() ? 0 : 1);
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  static bool DropPrivileges() {
    if (geteuid() != 0) return true;
    // The order matters: supplementary groups and the group ids can be changed only while still
    // root, and setresuid gives root up. The final check confirms the effective user really
    // changed.
    return setgroups(0, nullptr) == 0 && setresgid(nobody, nobody, nobody) == 0 &&
           setresuid(nobody, nobody, nobody) == 0 && geteuid() == nobody;
  }

  Outcome Run(const RunOptions& options) {
    std::string inputPath = baseDir + "/input";
    std::string outputPath = baseDir + "/output";
    std::ofstream(inputPath, std::ios::binary) << options.input;
    // Without this flush, output still buffered in the test's stdio would be copied into the child
    // and written twice.
    fflush(nullptr);
    pid_t child = fork();
    if (child < 0) {
      ADD_FAILURE() << "fork failed";
      return Outcome{};
    }
    if (child == 0) {
      int in = open(inputPath.c_str(), O_RDONLY);
      int out = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      // The setup exit codes 90 to 93 lie outside the program's 0 to 4, so a child that failed
      // before running is told apart.
      if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0) _exit(90);
      if (chdir(folder.c_str()) != 0) _exit(91);
      if (options.unprivileged && !DropPrivileges()) _exit(92);
      // Soft and hard limits are both set. With 500, writing the 1000-byte test drivers fails with
      // EFBIG once 500 bytes are written, which the program, ignoring SIGXFSZ, reports as code
      // 101.
      rlimit limit{options.fileSizeLimit, options.fileSizeLimit};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(93);
      // _exit skips flushing the stdio state copied from the parent; the program itself writes
      // with write().
      _exit(RunAnsiPatch());
    }
    int status = 0;
    waitpid(child, &status, 0);
    Outcome outcome;
    // A child killed by a signal keeps exitCode at -1, which matches no expected code.
    if (WIFEXITED(status)) outcome.exitCode = WEXITSTATUS(status);
    std::ifstream in(outputPath, std::ios::binary);
    outcome.output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return outcome;
  }

  std::string baseDir;
  std::string folder;
};

TEST_F(AnsiPatchTest, WithoutAnsiSysReportsError2AndCreatesNothing) {
  Outcome outcome = Run({});
  EXPECT_EQ(outcome.exitCode, kAnsiPatchExit.failed);
  // open fails with ENOENT, which maps to DOS code 2; the empty listing shows no ANSI.BAK was
  // made.
  EXPECT_EQ(outcome.output, "Error 2 - ANSI.SYS doesn't exist in this subdirectory\r\n");
  EXPECT_TRUE(Entries().empty());
}

TEST_F(AnsiPatchTest, PatternAtOffset291IsPatchedInPlaceAndBackedUp) {
  Bytes original = Driver(1000, {{291, pattern}});
  Put("ANSI.SYS", original, 0604);
  Outcome outcome = Run({});
  EXPECT_EQ(outcome.exitCode, kAnsiPatchExit.patched);
  // Progress lines give the place 1-based and the number of matching bytes: offset 291 prints 292,
  // and all 12 bytes match.
  EXPECT_EQ(outcome.output, "292 12\r\n");
  EXPECT_EQ(Get("ANSI.SYS"), Patched(original, 291));
  EXPECT_EQ(Get("ANSI.BAK"), original);
  // The rewritten driver keeps the unusual mode 0604 of the file it replaced.
  EXPECT_EQ(ModeOf("ANSI.SYS"), 0604u);
  EXPECT_EQ(Entries(), (std::set<std::string>{"ANSI.BAK", "ANSI.SYS"}));
}

// How the search treats a driver: the progress lines it writes and where it
// patches (-1: nowhere, ANSI.SYS stays as it was). A backup is made each time.
struct SearchCase {
  const char* name;
  Bytes driver;
  std::string output;
  int patchedAt;
};

TEST_F(AnsiPatchTest, SearchWritesProgressAndPatchesTheFirstAcceptedPlace) {
  Bytes eleven = Prefix(11);
  eleven.push_back(0x77);
  std::vector<std::pair<size_t, Bytes>> pieces;
  std::string partialLines;
  for (size_t count = 1; count <= 10; ++count) {
    // Prefixes of 1 to 10 bytes start at offsets 40 to 400 and cannot overlap, and the full
    // pattern at 520 ends at 532, inside 600 bytes. A 1-byte prefix writes no line, since fewer
    // than two bytes match.
    size_t offset = 40 * count;
    pieces.push_back({offset, Prefix(count)});
    if (count >= 2)
      partialLines += std::to_string(offset + 1) + " " + std::to_string(count) + "\r\n";
  }
  pieces.push_back({520, pattern});
  // For "11 matching bytes and a different 12th", 77h differs from the last pattern byte 01h, yet
  // 11 matches are accepted and all 12 bytes are overwritten. In the cut-off case, 11 bytes match
  // at 89, but 89 + 12 = 101 exceeds the size 100, so the place is rejected after its line "90
  // 11". A full-size driver of exactly driverImageBytes is still read.
  std::vector<SearchCase> cases = {
      {"partial matches of 1 to 10 bytes, then the pattern", Driver(600, pieces),
       partialLines + "521 12\r\n", 520},
      // The search goes on right after the place it tried, so a pattern that
      // begins at the first byte that failed to match is still found.
      {"a partial match ending where the pattern begins",
       Driver(300, {{98, Prefix(2)}, {100, pattern}}), "99 2\r\n101 12\r\n", 100},
      {"11 matching bytes and a different 12th", Driver(300, {{100, eleven}}), "101 11\r\n", 100},
      {"two occurrences", Driver(400, {{50, pattern}, {200, pattern}}), "51 12\r\n", 50},
      {"pattern absent", Driver(500), notFound, -1},
      {"empty driver", Bytes{}, notFound, -1},
      {"11 matching bytes cut off by the end of the file", Driver(100, {{89, Prefix(11)}}),
       "90 11\r\n" + notFound, -1},
      {"pattern in the last 12 bytes of a full-size driver",
       Driver(driverImageBytes, {{driverImageBytes - 12, pattern}}),
       std::to_string(driverImageBytes - 11) + " 12\r\n", driverImageBytes - 12},
  };
  for (const SearchCase& c : cases) {
    SCOPED_TRACE(c.name);
    Put("ANSI.SYS", c.driver);
    // Without ANSI.BAK the menu never appears and a fresh backup is made on every run.
    unlink((folder + "/ANSI.BAK").c_str());
    Outcome outcome = Run({});
    EXPECT_EQ(outcome.exitCode,
              c.patchedAt < 0 ? kAnsiPatchExit.nothingToPatch : kAnsiPatchExit.patched);
    EXPECT_EQ(outcome.output, c.output);
    EXPECT_EQ(Get("ANSI.SYS"), c.patchedAt < 0 ? c.driver : Patched(c.driver, c.patchedAt));
    // The backup is written before the search, so it exists even when nothing is patched.
    EXPECT_EQ(Get("ANSI.BAK"), c.driver);
    EXPECT_EQ(Entries(), (std::set<std::string>{"ANSI.BAK", "ANSI.SYS"}));
  }
}

// An existing ANSI.BAK brings up the menu; what each answer leaves behind.
struct MenuCase {
  const char* input;
  int menus;     // how often the menu is shown
  bool patched;  // ANSI.SYS patched (with the progress line)
  bool backupReplaced;
};

TEST_F(AnsiPatchTest, MenuAnswersDecideAboutBackupAndPatch) {
  const Bytes original = Driver(1000, {{291, pattern}});
  const Bytes oldBackup = Driver(77);
  // Only the first character of a line counts. In "x\n\n 2\r\n4\n12\n", x, the empty line, " 2"
  // and "4" each bring the menu back, and "12" answers 1, for 5 menus. Empty input, or input
  // ending after "x", counts as answer 3.
  const MenuCase cases[] = {
      {"3\n", 1, false, false},
      {"2\n", 1, true, false},
      {"1\n", 1, true, true},
      {"x\n12\n", 2, true, true},
      {"x\n\n 2\r\n4\n12\n", 5, true, true},
      {"", 1, false, false},
      {"x\n", 2, false, false},
  };
  for (const MenuCase& c : cases) {
    SCOPED_TRACE(std::string("input \"") + c.input + "\"");
    Put("ANSI.SYS", original);
    Put("ANSI.BAK", oldBackup);
    Outcome outcome = Run({.input = c.input});
    std::string expected;
    for (int i = 0; i < c.menus; ++i) expected += menu;
    if (c.patched) expected += "292 12\r\n";
    EXPECT_EQ(outcome.exitCode, c.patched ? kAnsiPatchExit.patched : kAnsiPatchExit.stopped);
    EXPECT_EQ(outcome.output, expected);
    EXPECT_EQ(Get("ANSI.SYS"), c.patched ? Patched(original, 291) : original);
    EXPECT_EQ(Get("ANSI.BAK"), c.backupReplaced ? original : oldBackup);
    EXPECT_EQ(Entries(), (std::set<std::string>{"ANSI.BAK", "ANSI.SYS"}));
  }
}

// Failures while writing: the error line, and files as they were before.
struct FailureCase {
  const char* name;
  bool backupPresent;
  bool backupReadOnly;
  bool folderReadOnly;
  rlim_t fileSizeLimit;
  std::string input;
  std::string output;
};

TEST_F(AnsiPatchTest, FailedWritesReportTheErrorAndLeaveFilesAsTheyWere) {
  // Root ignores file permissions, so these cases are meaningful only for a user they bind.
  if (!CanRunUnprivileged()) {
    GTEST_SKIP() << "running as root and unable to switch to user 65534, so file permissions "
                    "cannot be made to bind";
  }
  const Bytes original = Driver(1000, {{291, pattern}});
  const Bytes oldBackup = Driver(77);
  // A read-only ANSI.BAK fails the write probe with EACCES, which is code 5. A read-only folder
  // fails creating the new file beside the old one, also 5. A 500-byte limit fails the 1000-byte
  // write, which is 101.
  const FailureCase cases[] = {
      {"read-only ANSI.BAK", true, true, false, RLIM_INFINITY, "",
       "Error 5 - Opening ANSI.BAK\r\n"},
      {"read-only folder, backup made", false, false, true, RLIM_INFINITY, "",
       "Error 5 - Opening ANSI.BAK\r\n"},
      {"read-only folder, backup declined", true, false, true, RLIM_INFINITY, "2\n",
       menu + "292 12\r\nError 5 - rewriting ANSI.SYS\r\n"},
      {"disk full while backing up", false, false, false, 500, "",
       "Error 101 - Writing ANSI.BAK\r\n"},
      {"disk full while replacing an old backup", true, false, false, 500, "1\n",
       menu + "Error 101 - Writing ANSI.BAK\r\n"},
      {"disk full while rewriting ANSI.SYS", true, false, false, 500, "2\n",
       menu + "292 12\r\nError 101 - rewriting ANSI.SYS\r\n"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The mode is restored before the unlink, because the previous case may have left the folder
    // read-only.
    chmod(folder.c_str(), 0755);
    unlink((folder + "/ANSI.BAK").c_str());
    Put("ANSI.SYS", original);
    if (c.backupPresent) Put("ANSI.BAK", oldBackup, c.backupReadOnly ? 0444 : 0644);
    if (c.folderReadOnly) {
      ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
    }
    Outcome outcome =
        Run({.input = c.input, .unprivileged = true, .fileSizeLimit = c.fileSizeLimit});
    EXPECT_EQ(outcome.exitCode, kAnsiPatchExit.failed);
    EXPECT_EQ(outcome.output, c.output);
    // Whatever failed, ANSI.SYS is unchanged, the old backup is intact or still absent, and no new
    // file is left beside them.
    EXPECT_EQ(Get("ANSI.SYS"), original);
    EXPECT_EQ(Get("ANSI.BAK"), c.backupPresent ? std::optional<Bytes>(oldBackup) : std::nullopt);
    std::set<std::string> expected = {"ANSI.SYS"};
    if (c.backupPresent) expected.insert("ANSI.BAK");
    EXPECT_EQ(Entries(), expected);
  }
}

TEST_F(AnsiPatchTest, DriverLargerThanTheImageIsRefusedBeforeAnythingIsWritten) {
  Bytes original = Driver(driverImageBytes + 1, {{291, pattern}});
  Put("ANSI.SYS", original);
  Put("ANSI.BAK", Driver(77));
  // ReadDriver refuses the 32769-byte driver before ANSI.BAK is looked at, so the "1" is never
  // read and the old backup stays.
  Outcome outcome = Run({.input = "1\n"});
  EXPECT_EQ(outcome.exitCode, kAnsiPatchExit.nothingToPatch);
  EXPECT_EQ(outcome.output, "ANSI.SYS is larger than 32768 bytes, aborting operation.\r\n");
  EXPECT_EQ(Get("ANSI.SYS"), original);
  EXPECT_EQ(Get("ANSI.BAK"), Driver(77));
}

// The same map as plover's files: the codes a user reads agree between
// the two programs.
TEST(DosResultForTest, MapsErrorNumbersToDosCodes) {
  // 77 is the fallback passed in, so a 77 in the table marks an error number that falls back. EIO
  // falls back through DosResultFor itself, whatever the map holds for it.
  const std::pair<int, uint16_t> cases[] = {
      {ENOENT, 2},  {ENOTDIR, 3},  {EMFILE, 4}, {EACCES, 5},   {EPERM, 5},
      {EISDIR, 5},  {ENOMEM, 8},   {EXDEV, 17}, {ENOSPC, 101}, {EFBIG, 101},
      {EROFS, 150}, {ENODEV, 152}, {EIO, 77},   {EPROTO, 77},
  };
  for (const auto& [errorNumber, dosCode] : cases) {
    EXPECT_EQ(DosResultFor(errorNumber, 77), dosCode) << "errno " << errorNumber;
  }
}

}  // namespace
