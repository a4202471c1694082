/*
 * Tests that DOS paths typed into the form stay inside the mounted drive. Each test gets a fresh
 * scratch folder whose drive folder is the working directory, so it is drive C:, beside an outside
 * folder that only links point to. Try runs one Attempt through the DosFile calls for reading,
 * creating, erasing or receiving a replacement, and returns the code IoResult reports. Escapes
 * must fail with the expected code and leave the outside tree unchanged, while links and ".." that
 * stay inside resolve onto the drive.
 */
#include "dos/drive.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include "dos/dos_file.h"
#include "dos/replacement.h"
#include "dos/scratch_files.h"
#include "pc/testing.h"

namespace {

namespace fs = std::filesystem;

using pc::test::ReadHostFile;
using pc::test::WriteHostFile;

// Every file below a folder with its contents ("" for folders and links).
std::map<std::string, std::string> Tree(const std::string& folder) {
  std::map<std::string, std::string> tree;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    // is_regular_file follows links, so a link to a file is excluded by hand and recorded as ""
    // instead of with its target's contents.
    bool file = entry.is_regular_file() && !entry.is_symlink();
    tree[entry.path().string()] = file ? ReadHostFile(entry.path()) : "";
  }
  return tree;
}

// A scratch folder with the shared folder `drive` (the working directory,
// so drive C:) beside a folder `outside` that nothing may reach, and links
// from the drive to both.
class DriveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array, not a
    // literal.
    char pattern[] = "/tmp/drive-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    scratch_ = pattern;
    drive_ = scratch_ + "/drive";
    outside_ = scratch_ + "/outside";
    fs::create_directories(drive_ + "/sub");
    fs::create_directories(outside_);
    WriteHostFile(drive_ + "/sub/inner.txt", "inner");
    WriteHostFile(outside_ + "/secret.txt", "secret");
    fs::create_symlink(outside_ + "/secret.txt", drive_ + "/file-out");
    fs::create_symlink("../outside/secret.txt", drive_ + "/file-out-rel");
    fs::create_symlink(outside_, drive_ + "/dir-out");
    fs::create_symlink("../outside", drive_ + "/dir-out-rel");
    fs::create_symlink("sub/inner.txt", drive_ + "/file-in");
    fs::create_symlink("/sub/inner.txt", drive_ + "/file-in-abs");  // "/" is the drive's root
    fs::create_symlink("sub", drive_ + "/dir-in");
    oldCwd_ = fs::current_path();
    // With PLOVER_DRIVE_C unset below, C: is mounted on this working directory.
    fs::current_path(drive_);
    unsetenv("PLOVER_DRIVE_C");
    unsetenv("PLOVER_DRIVE_D");
    pc::test::Reset();
    // Reads and discards any code left over, so each test's first IoResult reflects only its own
    // calls.
    pc::IoResult();
  }
  void TearDown() override {
    fs::current_path(oldCwd_);
    unsetenv("PLOVER_DRIVE_C");
    unsetenv("PLOVER_DRIVE_D");
    // The next test's first path mounts again from its own environment and working directory.
    pc::UnmountDrives();
    fs::remove_all(scratch_);
  }

  std::string scratch_, drive_, outside_;
  fs::path oldCwd_;
};

// What a path typed into the form does when the file is read, created,
// erased, or received (a replacement put in its place). `code` is the
// result; 0 cases name the content read or written inside the drive.
struct Attempt {
  const char* dos;
  enum Kind { kRead, kCreate, kErase, kReceive } kind;
  uint16_t code;
};

// A read falls through to Close, so its code is the one pending after closing; erase and receive
// return earlier with their own.
uint16_t Try(const Attempt& a, std::string& read) {
  pc::DosFile file;
  pc::Assign(file, a.dos);
  switch (a.kind) {
    case Attempt::kRead: {
      pc::Reset(file);
      char buffer[64];
      uint16_t got = 0;
      pc::BlockRead(file, buffer, sizeof buffer, got);
      read.assign(buffer, got);
      break;
    }
    case Attempt::kCreate:
      pc::Rewrite(file);
      pc::BlockWrite(file, "written", 7);
      break;
    case Attempt::kErase:
      pc::Erase(file);
      return pc::IoResult();
    case Attempt::kReceive: {
      pc::DosFile fresh;
      pc::RewriteBeside(fresh, file);
      pc::BlockWrite(fresh, "received", 8);
      pc::Close(fresh);
      // After a successful replace, fresh carries a hidden DOS name beside the target, so the
      // Erase below cannot remove what was just put in place; its code is discarded.
      pc::ReplaceFile(fresh, file);
      uint16_t code = pc::IoResult();
      pc::Erase(fresh);
      pc::IoResult();
      return code;
    }
  }
  pc::Close(file);
  return pc::IoResult();
}

TEST_F(DriveTest, NoPathTypedIntoTheFormReachesOutsideTheDrive) {
  using K = Attempt::Kind;
  // Code 2 means the last name is missing, 3 a folder on the way. For example,
  // "..\outside\secret.txt" stops ".." at the root and looks for C:\outside, which does not exist
  // on the drive, so it gives 3. "file-out" resolves its absolute link inside the root, so it
  // finds no file and gives 2.
  const Attempt escapes[] = {
      {"..\\outside\\secret.txt", K::kRead, 3},
      {"C:..\\outside\\secret.txt", K::kRead, 3},
      {"\\..\\outside\\secret.txt", K::kRead, 3},
      {"C:\\..\\..\\..\\..\\..\\..\\etc\\passwd", K::kRead, 3},
      {"D:\\secret.txt", K::kRead, 3},  // nobody mounted D:
      {"file-out", K::kRead, 2},
      {"file-out-rel", K::kRead, 2},
      {"dir-out\\secret.txt", K::kRead, 3},
      {"DIR-OUT-REL\\SECRET.TXT", K::kRead, 3},
      {"..\\outside\\new.txt", K::kCreate, 3},
      {"dir-out\\new.txt", K::kCreate, 3},
      {"dir-out-rel\\new.txt", K::kCreate, 3},
      {"dir-out-rel\\secret.txt", K::kCreate, 3},
      {"file-out", K::kCreate, 2},
      {"file-out-rel", K::kCreate, 2},
      {"D:\\new.txt", K::kCreate, 3},
      {"..\\outside\\secret.txt", K::kErase, 3},
      {"dir-out\\secret.txt", K::kErase, 3},
      {"dir-out-rel\\secret.txt", K::kErase, 3},
      {"..\\outside\\secret.txt", K::kReceive, 3},
      {"dir-out\\secret.txt", K::kReceive, 3},
      {"dir-out-rel\\new.txt", K::kReceive, 3},
  };
  std::map<std::string, std::string> before = Tree(outside_);
  for (const Attempt& a : escapes) {
    std::string read;
    EXPECT_EQ(Try(a, read), a.code) << a.dos << " kind " << a.kind;
    // A failed read must also return no bytes.
    EXPECT_EQ(read, "") << a.dos;
  }
  // An unchanged outside tree shows that no create, erase or receive wrote through a link.
  EXPECT_EQ(Tree(outside_), before);
}

TEST_F(DriveTest, LinksThatStayInsideTheDriveWork) {
  using K = Attempt::Kind;
  const Attempt inside[] = {
      {"file-in", K::kRead, 0},
      {"file-in-abs", K::kRead, 0},
      {"DIR-IN\\INNER.TXT", K::kRead, 0},
      {"sub\\..\\..\\dir-in\\inner.txt", K::kRead, 0},
  };
  for (const Attempt& a : inside) {
    std::string read;
    EXPECT_EQ(Try(a, read), 0) << a.dos;
    EXPECT_EQ(read, "inner") << a.dos;
  }
  std::string unused;
  EXPECT_EQ(Try({"dir-in\\new.txt", K::kCreate, 0}, unused), 0);
  EXPECT_EQ(ReadHostFile(drive_ + "/sub/new.txt"), "written");
  // Receiving through dir-in replaces the file the link leads to, sub/inner.txt.
  EXPECT_EQ(Try({"dir-in\\inner.txt", K::kReceive, 0}, unused), 0);
  EXPECT_EQ(ReadHostFile(drive_ + "/sub/inner.txt"), "received");
}

TEST_F(DriveTest, ErasingOrReplacingALinkTouchesTheLinkNotWhatItPointsTo) {
  std::map<std::string, std::string> before = Tree(outside_);
  std::string unused;
  EXPECT_EQ(Try({"file-out", Attempt::kErase, 0}, unused), 0);
  EXPECT_FALSE(fs::exists(fs::symlink_status(drive_ + "/file-out")));
  // The renamed replacement takes the link's name, so the link becomes a regular file. Creating
  // through the same link gives 2 in the escapes, because Rewrite opens through it.
  EXPECT_EQ(Try({"file-out-rel", Attempt::kReceive, 0}, unused), 0);
  EXPECT_EQ(ReadHostFile(drive_ + "/file-out-rel"), "received");
  EXPECT_FALSE(fs::is_symlink(drive_ + "/file-out-rel"));
  EXPECT_EQ(Tree(outside_), before);
}

TEST_F(DriveTest, OutsideTheDriveRelativePathsStartAtItsRoot) {
  setenv("PLOVER_DRIVE_C", drive_.c_str(), 1);
  // The working directory is now off the drive, so relative paths start at the drive's root.
  fs::current_path(outside_);
  pc::UnmountDrives();
  std::string read;
  EXPECT_EQ(Try({"secret.txt", Attempt::kRead, 2}, read), 2);
  // ".." stops at the root, so this reads sub\inner.txt.
  EXPECT_EQ(Try({"..\\sub\\inner.txt", Attempt::kRead, 0}, read), 0);
  EXPECT_EQ(read, "inner");
  EXPECT_EQ(pc::HostPathFor("x"), drive_ + "/x");
}

TEST_F(DriveTest, MountingSaysWhatIsSharedAndRefusesTheWholeFileSystemUnlessNamed) {
  std::string error, warning;
  setenv("PLOVER_DRIVE_D", outside_.c_str(), 1);
  ASSERT_TRUE(pc::MountDrives(error, warning)) << error;
  EXPECT_EQ(warning, "");
  std::vector<pc::MountedDrive> drives = pc::MountedDrives();
  ASSERT_EQ(drives.size(), 2u);
  EXPECT_EQ(drives[0].letter, 'C');
  // Compared with canonical paths because the directory is stored with its links resolved.
  EXPECT_EQ(drives[0].directory, fs::canonical(drive_).string());
  EXPECT_EQ(drives[1].letter, 'D');
  EXPECT_EQ(drives[1].directory, fs::canonical(outside_).string());

  // Started in "/" with nothing named: nothing is shared, and why is said.
  fs::current_path("/");
  EXPECT_FALSE(pc::MountDrives(error, warning));
  EXPECT_NE(error.find("PLOVER_DRIVE_C="), std::string::npos) << error;
  EXPECT_TRUE(pc::MountedDrives().empty());
  pc::DosFile file;
  pc::Assign(file, "etc\\passwd");
  pc::Reset(file);
  // With nothing mounted, every path fails as a missing path.
  EXPECT_EQ(pc::IoResult(), 3);

  // Named, "/" is shared, with a warning.
  setenv("PLOVER_DRIVE_C", "/", 1);
  EXPECT_TRUE(pc::MountDrives(error, warning)) << error;
  EXPECT_NE(warning.find("whole file system"), std::string::npos) << warning;

  // A named folder that is not there stops everything.
  setenv("PLOVER_DRIVE_D", (scratch_ + "/missing").c_str(), 1);
  // A bad D: leaves C: unmounted too.
  EXPECT_FALSE(pc::MountDrives(error, warning));
  EXPECT_NE(error.find("drive D:"), std::string::npos) << error;
  EXPECT_TRUE(pc::MountedDrives().empty());
}

}  // namespace
