/*
 * Checks, in a scratch tree made the current directory, how host paths named on the command line
 * are sorted into kinds and placed against the tree served as drive C:. The tree holds
 * directories, a regular file, a FIFO, and links that lead inside and outside it, and a test also
 * mounts it through PLOVER_DRIVE_C.
 */
#include "cli/command_run.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "pc/testing.h"

namespace {

namespace fs = std::filesystem;

// A scratch tree made the current directory: sub/deeper, a file, a FIFO,
// links that stay inside and that lead out. PLOVER_DRIVE_C is put back.
class CommandRunFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    pc::test::Reset();
    char pattern[] = "/tmp/plover-command-run-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    // Canonical, so that a /tmp reached through a link still gives the path realpath resolves to,
    // and PLOVER_DRIVE_C set from it names that same tree.
    scratch = fs::canonical(pattern);
    previous = fs::current_path();
    fs::current_path(scratch);
    const char* mount = getenv("PLOVER_DRIVE_C");
    hadMount = mount != nullptr;
    if (hadMount) oldMount = mount;
    // Unset so that the served tree is the current directory, which the expected DOS paths without
    // a drive letter assume.
    unsetenv("PLOVER_DRIVE_C");
    fs::create_directories("sub/deeper");
    std::ofstream("file.bin") << "x";
    // A FIFO is neither a regular file nor a directory, so it stands for kOther.
    mkfifo("fifo", 0666);
    fs::create_symlink("sub", "inside-link");
    // Once resolved, /etc and /etc/hostname lie outside any scratch tree under /tmp.
    fs::create_symlink("/etc", "outside-link");
    fs::create_symlink("/etc/hostname", "outside-file");
    fs::create_symlink("file.bin", "inside-file");
  }
  void TearDown() override {
    if (hadMount) {
      setenv("PLOVER_DRIVE_C", oldMount.c_str(), 1);
    } else {
      unsetenv("PLOVER_DRIVE_C");
    }
    fs::current_path(previous);
    fs::remove_all(scratch);
  }
  fs::path scratch, previous;
  bool hadMount = false;
  std::string oldMount;
};

TEST_F(CommandRunFiles, EntriesAreToldApartWithLinksFollowed) {
  EXPECT_EQ(pc::KindOfHostEntry("file.bin"), pc::HostEntry::kRegularFile);
  EXPECT_EQ(pc::KindOfHostEntry("inside-file"), pc::HostEntry::kRegularFile);
  EXPECT_EQ(pc::KindOfHostEntry("sub"), pc::HostEntry::kDirectory);
  EXPECT_EQ(pc::KindOfHostEntry("fifo"), pc::HostEntry::kOther);
  EXPECT_EQ(pc::KindOfHostEntry("nothing"), pc::HostEntry::kMissing);
}

TEST_F(CommandRunFiles, FoldersAreNamedAsTheFormNamesThemAndNeverOutsideTheTree) {
  struct Case {
    std::string folder;
    pc::TreePlace place;
    std::string dosPath;
  };
  // The expected paths keep the host's lower case. Both .. and / resolve above the scratch tree. A
  // missing folder fails realpath, which gives an empty path and so kOutside.
  const Case cases[] = {
      {".", pc::TreePlace::kInside, ""},
      {"sub", pc::TreePlace::kInside, "sub"},
      {"sub/deeper/", pc::TreePlace::kInside, "sub\\deeper"},
      {"sub/../sub/deeper", pc::TreePlace::kInside, "sub\\deeper"},
      {"inside-link", pc::TreePlace::kInside, "sub"},
      {"outside-link", pc::TreePlace::kOutside, ""},
      {"..", pc::TreePlace::kOutside, ""},
      {"/", pc::TreePlace::kOutside, ""},
      {"missing", pc::TreePlace::kOutside, ""},
  };
  for (const Case& c : cases) {
    pc::Text<255> dosPath;
    EXPECT_EQ(pc::DosPathOfHostDirectory(c.folder, dosPath), c.place) << c.folder;
    if (c.place == pc::TreePlace::kInside) {
      EXPECT_EQ(dosPath.view(), c.dosPath) << c.folder;
    }
  }
  EXPECT_EQ(pc::PlaceOfHostFile("file.bin"), pc::TreePlace::kInside);
  EXPECT_EQ(pc::PlaceOfHostFile("inside-file"), pc::TreePlace::kInside);
  EXPECT_EQ(pc::PlaceOfHostFile("outside-file"), pc::TreePlace::kOutside);
  EXPECT_EQ(pc::PlaceOfHostFile("/etc/hostname"), pc::TreePlace::kOutside);
}

TEST_F(CommandRunFiles, AMountedDriveIsTheTreeAndItsPathsCarryTheDrive) {
  setenv("PLOVER_DRIVE_C", scratch.c_str(), 1);
  // From sub, . is the drive's sub folder, giving C:\sub. The .. case is the mounted root itself
  // with nothing below it, giving C:\. The ../.. case is the scratch tree's parent, which lies
  // outside.
  fs::current_path("sub");
  pc::Text<255> dosPath;
  ASSERT_EQ(pc::DosPathOfHostDirectory(".", dosPath), pc::TreePlace::kInside);
  EXPECT_EQ(dosPath.view(), "C:\\sub");
  ASSERT_EQ(pc::DosPathOfHostDirectory("..", dosPath), pc::TreePlace::kInside);
  EXPECT_EQ(dosPath.view(), "C:\\");
  EXPECT_EQ(pc::DosPathOfHostDirectory("../..", dosPath), pc::TreePlace::kOutside);
}

TEST_F(CommandRunFiles, APathTooLongForTheTextIsSaidToBeSo) {
  std::string deep = "sub";
  // "sub" plus six names of 50 characters, each after a slash, makes 3 + 6 × 51 = 309 characters,
  // more than Text<255> holds.
  for (int i = 0; i < 6; ++i) deep += "/" + std::string(50, 'd');
  fs::create_directories(deep);
  pc::Text<255> dosPath;
  EXPECT_EQ(pc::DosPathOfHostDirectory(deep, dosPath), pc::TreePlace::kTooLong);
}

}  // namespace
