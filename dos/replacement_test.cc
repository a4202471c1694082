/*
 * Tests replacements against the scratch drive, running most checks once with unnamed replacements
 * and once with hidden names, switched by UseUnnamedReplacements. The Data folder's sorted
 * entries, taken before and after, show whether a replacement left any trace. InChild gives a
 * child process that can run as an unprivileged user, or be killed while writing. The last test
 * plants hidden names of a gone process and of this one, then checks which names a new replacement
 * removes.
 */
#include "dos/replacement.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "dos/dos_file.h"
#include "dos/scratch_files.h"

namespace {

namespace fs = std::filesystem;

using pc::test::ReadHostFile;
using pc::test::WriteHostFile;

// The names in a folder, sorted (hidden ones first).
std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  // Names starting with '.' sort before letters, so a hidden replacement name comes first, where
  // the hidden-name check looks for it.
  std::sort(names.begin(), names.end());
  return names;
}

class ReplacementTest : public pc::test::ScratchDriveTest {
 protected:
  // Names target and writes content into a fresh replacement for it,
  // closed.
  static void WriteReplacement(const char* name, pc::DosFile& target, pc::DosFile& fresh,
                               const std::string& content) {
    pc::Assign(target, name);
    pc::RewriteBeside(fresh, target);
    ASSERT_EQ(pc::IoResult(), 0);
    pc::BlockWrite(fresh, content.data(), static_cast<uint16_t>(content.size()));
    pc::Close(fresh);
    ASSERT_EQ(pc::IoResult(), 0);
  }
};

// Both kinds of replacement: unnamed, and hidden names as on a file system
// that cannot make unnamed files.
constexpr bool kUnnamedAndHidden[] = {true, false};

TEST_F(ReplacementTest, AReplacementTakesTheTargetsPlaceOnlyWhenPutThere) {
  std::string report = root_ + "/Data/Report.TXT";
  for (bool unnamed : kUnnamedAndHidden) {
    SCOPED_TRACE(unnamed ? "unnamed" : "hidden name");
    pc::test::UseUnnamedReplacements(unnamed);
    WriteHostFile(report, "report");
    // A mode the replacement would not get by default, so the later mode check shows the old
    // file's permissions were carried over.
    chmod(report.c_str(), 0640);
    std::vector<std::string> before = Entries(root_ + "/Data");
    pc::DosFile target, fresh;
    WriteReplacement("D:\\DATA\\REPORT.TXT", target, fresh, "patched");
    std::vector<std::string> during = Entries(root_ + "/Data");
    if (unnamed) {
      EXPECT_EQ(during, before);
    } else {
      ASSERT_EQ(during.size(), before.size() + 1);
      // rfind at position 0 tests the prefix: a dot, the target's name, the plover tag, then this
      // process's id and a dash.
      EXPECT_EQ(during[0].rfind(".Report.TXT.plover-" + std::to_string(getpid()) + "-", 0), 0u)
          << during[0];
    }
    // Until ReplaceFile runs, the target still holds its old content.
    EXPECT_EQ(ReadHostFile(report), "report");
    pc::ReplaceFile(fresh, target);
    EXPECT_EQ(pc::IoResult(), 0);
    EXPECT_EQ(ReadHostFile(report), "patched");
    EXPECT_EQ(Entries(root_ + "/Data"), before);
    // The replacement keeps the permissions the old file had.
    struct stat replaced;
    ASSERT_EQ(stat(report.c_str(), &replaced), 0);
    EXPECT_EQ(replaced.st_mode & 0777, 0640u);
    // Once in place it is the target: erasing the replacement leaves it be.
    pc::Erase(fresh);
    // Clears whatever result Erase left, so it cannot leak into the next pass.
    pc::IoResult();
    EXPECT_EQ(ReadHostFile(report), "patched");
  }
}

// Naming an unnamed file needs no privilege: the checks run as user nobody.
TEST_F(ReplacementTest, AnUnprivilegedProcessPutsAReplacementInPlace) {
  // The unprivileged child must be able to create and rename entries in Data.
  chmod((root_ + "/Data").c_str(), 0777);
  for (bool unnamed : kUnnamedAndHidden) {
    SCOPED_TRACE(unnamed ? "unnamed" : "hidden name");
    pc::test::UseUnnamedReplacements(unnamed);
    int code = InChild([unnamed] {
      if (getuid() == 0) {
        setgroups(0, nullptr);
        // As root, the child drops its supplementary groups and takes uid and gid 65534; a failed
        // switch exits with 10.
        if (setgid(65534) != 0 || setuid(65534) != 0) return 10;
      }
      pc::DosFile target, fresh;
      pc::Assign(target, "MINE.TXT");
      pc::RewriteBeside(fresh, target);
      // Exit code 20 flags a replacement of the kind not asked for.
      if (fresh.hiddenName.empty() != unnamed) return 20;  // no fallback to a hidden name
      pc::BlockWrite(fresh, "mine", 4);
      pc::Close(fresh);
      pc::ReplaceFile(fresh, target);
      // ReplaceFile's result becomes the exit code, so 0 means it succeeded.
      return static_cast<int>(pc::IoResult());
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(ReadHostFile(root_ + "/Data/MINE.TXT"), "mine");
    // Removed so the next pass starts without MINE.TXT.
    fs::remove(root_ + "/Data/MINE.TXT");
  }
}

TEST_F(ReplacementTest, AReplacementNotPutInPlaceLeavesNothingBehind) {
  std::vector<std::string> before = Entries(root_ + "/Data");
  for (bool unnamed : kUnnamedAndHidden) {
    for (bool byErase : {true, false}) {
      SCOPED_TRACE(std::string(unnamed ? "unnamed" : "hidden name") +
                   (byErase ? ", erased" : ", assigned anew"));
      pc::test::UseUnnamedReplacements(unnamed);
      pc::DosFile target, fresh;
      WriteReplacement("NEW.BIN", target, fresh, "partial");
      // Both calls return void, so the conditional only picks how the replacement is dropped: by
      // Erase or by a new Assign.
      byErase ? pc::Erase(fresh) : pc::Assign(fresh, "OTHER.BIN");
      EXPECT_EQ(pc::IoResult(), 0);
      EXPECT_EQ(Entries(root_ + "/Data"), before);
    }
  }
}

TEST_F(ReplacementTest, AReplacementWhoseProcessIsKilledLeavesNoFileOnceTheNextOneBegins) {
  std::vector<std::string> before = Entries(root_ + "/Data");
  for (bool unnamed : kUnnamedAndHidden) {
    SCOPED_TRACE(unnamed ? "unnamed" : "hidden name");
    pc::test::UseUnnamedReplacements(unnamed);
    InChild([] {
      pc::DosFile target;
      pc::Assign(target, "NEW.BIN");
      pc::DosFile fresh;
      pc::RewriteBeside(fresh, target);
      static uint8_t block[1024] = {};
      // Eight writes of the 1 KiB block put 8 KiB in the replacement before SIGKILL ends the child
      // with no cleanup.
      for (int i = 0; i < 8; ++i) pc::BlockWrite(fresh, block, sizeof block);
      raise(SIGKILL);
      return 0;
    });
    // An unnamed file went with its process; a hidden name stays until the
    // next replacement in the folder.
    EXPECT_EQ(Entries(root_ + "/Data").size(), before.size() + (unnamed ? 0 : 1));
    pc::DosFile target, fresh;
    // An empty replacement in the same folder is enough to sweep the killed child's hidden name.
    WriteReplacement("ELSE.BIN", target, fresh, "");
    pc::Erase(fresh);
    EXPECT_EQ(Entries(root_ + "/Data"), before);
  }
}

TEST_F(ReplacementTest, OnlyHiddenReplacementFilesOfGoneProcessesAreRemoved) {
  pid_t gone = fork();
  if (gone == 0) _exit(0);
  ASSERT_GT(gone, 0);
  // Reaped at once, the child leaves a process id that belongs to no running process.
  waitpid(gone, nullptr, 0);
  std::string dir = root_ + "/Data/";
  std::string g = std::to_string(gone);
  std::string alive = std::to_string(getpid());
  // The only planted name that fits every part of the pattern (hidden, plover tag, gone process,
  // numeric counter, .tmp ending).
  WriteHostFile(dir + ".OLD.BIN.plover-" + g + "-0.tmp", "abandoned");
  const std::string kept[] = {
      ".OLD.BIN.plover-" + alive + "-3.tmp",  // its process still runs
      ".OLD.BIN." + g + "-0.tmp",             // not a name replacements get
      "OLD.BIN.plover-" + g + "-0.tmp",       // not hidden
      ".OLD.BIN.plover-" + g + "-x.tmp",
      ".OLD.BIN.plover-" + g + "-0.tmp.keep",
  };
  for (const std::string& name : kept) WriteHostFile(dir + name, "mine");
  // A directory whose name fits the pattern must survive as well.
  fs::create_directory(dir + ".DIR.plover-" + g + "-1.tmp");
  // The sweep is checked only after both passes, so either kind of replacement may be the one that
  // removed the name.
  for (bool unnamed : kUnnamedAndHidden) {
    pc::test::UseUnnamedReplacements(unnamed);
    pc::DosFile target, fresh;
    WriteReplacement("NEW.BIN", target, fresh, "");
    pc::Erase(fresh);
  }
  EXPECT_FALSE(fs::exists(dir + ".OLD.BIN.plover-" + g + "-0.tmp"));
  for (const std::string& name : kept) EXPECT_EQ(ReadHostFile(dir + name), "mine") << name;
  EXPECT_TRUE(fs::is_directory(dir + ".DIR.plover-" + g + "-1.tmp"));
}

}  // namespace
