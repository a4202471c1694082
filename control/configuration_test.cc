/*
 * Tests ReadConfiguration and WriteConfiguration against a real PLOVER.CNF in a fresh temporary
 * working directory for each test. SetUp resets the emulated machine, the program and the headless
 * console, blanks all three form fields and changes into the directory. TearDown changes back and
 * lifts any write protection before deleting the directory. Reading is checked through a table of
 * file contents and the fields and direction they give. Writing is checked through the exact bytes
 * written, the files left behind, the console messages, the bell count and the pauses on the
 * emulated clock.
 */
#include "control/configuration.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "console/console.h"
#include "control/form.h"
#include "control/program.h"
#include "dos/dos_file.h"
#include "dos/drive.h"
#include "link/link_messages.h"
#include "pc/testing.h"

namespace control {
namespace {

namespace fs = std::filesystem;

// Thirty-two blanks are the fill every field starts from, so a row the read leaves alone still
// shows them.
const std::string kBlanks(32, ' ');

// Makes a file or directory unwritable even for root (immutable), or by its
// mode for anyone else; undone by MakeWritable.
void SetImmutable(const fs::path& path, bool on) {
  // Only root may change the immutable flag, and root passes mode checks anyway, so any other user
  // falls back to removing the owner write bit.
  if (geteuid() != 0) {
    fs::permissions(path, fs::perms::owner_write,
                    on ? fs::perm_options::remove : fs::perm_options::add);
    return;
  }
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  int flags = 0;
  ASSERT_EQ(ioctl(fd, FS_IOC_GETFLAGS, &flags), 0);
  // Only FS_IMMUTABLE_FL changes; the other inode flags read just before are written back as they
  // were.
  flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
  ASSERT_EQ(ioctl(fd, FS_IOC_SETFLAGS, &flags), 0) << "cannot make " << path << " immutable";
  close(fd);
}

// Strips trailing blanks only, so "  C:\X  " becomes "  C:\X" with its leading blanks kept.
std::string Trimmed(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

class ConfigurationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pc::test::Reset();
    ResetProgram();
    console::test::UseHeadless();
    previousDirectory_ = fs::current_path();
    // mkdtemp overwrites the six X in place, so pattern then holds the path of the directory it
    // created.
    char pattern[] = "/tmp/plover-cnf-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    directory_ = pattern;
    fs::current_path(directory_);
    for (FieldText& field : form.fieldText) field.Assign(kBlanks);
  }
  void TearDown() override {
    unsetenv("PLOVER_DRIVE_C");
    fs::current_path(previousDirectory_);
    // remove_all cannot delete an immutable entry, so the file and then the directory are
    // unprotected first.
    if (fs::exists(directory_ / "PLOVER.CNF")) SetImmutable(directory_ / "PLOVER.CNF", false);
    SetImmutable(directory_, false);
    fs::remove_all(directory_);
  }

  void WriteFile(const std::string& contents) {
    // Binary mode keeps CR LF, NUL and Ctrl-Z bytes exactly as given.
    std::ofstream(directory_ / "PLOVER.CNF", std::ios::binary) << contents;
  }
  std::string FileContents() {
    std::ifstream in(directory_ / "PLOVER.CNF", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::vector<std::string> FilesInDirectory() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory_)) {
      names.push_back(entry.path().filename());
    }
    return names;
  }
  // The console lines written so far, up to the first empty one.
  static std::vector<std::string> Messages() {
    std::vector<std::string> lines;
    // A blank row ends the list, so only messages on consecutive rows from row 1 are collected.
    for (int row = 1; row <= 25; ++row) {
      std::string line = Trimmed(console::test::RowText(row));
      if (line.empty()) break;
      lines.push_back(line);
    }
    return lines;
  }

  fs::path directory_;
  fs::path previousDirectory_;
};

TEST_F(ConfigurationTest, ReadingTableOfFiles) {
  // Three characters plus 37 is 40, more than the 34 a field holds, so the read is expected to
  // keep only the first 34.
  const std::string forty = "C:\\" + std::string(37, 'P');
  ASSERT_EQ(forty.size(), 40u);
  const struct {
    const char* name;
    std::optional<std::string> contents;  // nullopt: no PLOVER.CNF
    std::string hostPath;
    std::string remotePath;
    bool remoteToHost;
  } cases[] = {
      {"no file", std::nullopt, kBlanks, kBlanks, false},
      {"empty file", "", "", "", false},
      {"as the program writes it", "C:\\HOST\r\nD:\\REMOTE\r\n1\r\n", "C:\\HOST", "D:\\REMOTE",
       true},
      {"40-character line", forty + "\r\nB:\\\r\n1\r\n", forty.substr(0, 34), "B:\\", true},
      {"lines ending in LF alone: the LFs are no field characters", "C:\\H\nD:\\R\n1\n",
       "C:\\HD:\\R1", "", false},
      {"bytes the form would not type are dropped, as the other end drops them",
       std::string("C:\\\x00"
                   "A\x1B|~\x7F\xE4"
                   "B\x08\tC\r\n\x01\x1F"
                   "D\r\n1\r\n",
                   24),
       "C:\\ABC",
       "\x1F"
       "D",
       true},
      {"direction 1 followed by more", "a\r\nb\r\n1 and more\r\n", "a", "b", true},
      {"direction 0", "a\r\nb\r\n0\r\n", "a", "b", false},
      {"direction 2", "a\r\nb\r\n2\r\n", "a", "b", false},
      {"direction a letter", "a\r\nb\r\nX\r\n", "a", "b", false},
      {"direction after a blank", "a\r\nb\r\n 1\r\n", "a", "b", false},
      {"empty direction line", "a\r\nb\r\n\r\n1\r\n", "a", "b", false},
      {"no direction line", "a\r\nb\r\n", "a", "b", false},
      {"direction without line end", "a\r\nb\r\n1", "a", "b", true},
      {"Ctrl-Z ends the data",
       "a\r\n\x1A"
       "b\r\n1\r\n",
       "a", "", false},
      {"lines after the third are ignored", "a\r\nb\r\n1\r\nc\r\nd\r\n", "a", "b", true},
      {"paths with blanks are kept whole", "  C:\\X  \r\n\r\n1\r\n", "  C:\\X  ", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (FieldText& field : form.fieldText) field.Assign(kBlanks);
    // Start from the opposite where the file decides; without one the
    // start-up value, HOST > REMOTE, must stay.
    serial::linkState.remoteToHost = c.contents ? !c.remoteToHost : false;
    // Removing a missing file is no error, so each case starts with no file before its own
    // contents are written.
    fs::remove(directory_ / "PLOVER.CNF");
    if (c.contents) WriteFile(*c.contents);

    ReadConfiguration();

    EXPECT_EQ(FieldOfRow(kHostPathRow).view(), c.hostPath);
    EXPECT_EQ(FieldOfRow(kRemotePathRow).view(), c.remotePath);
    // The file name row is not part of the file and must keep its blanks.
    EXPECT_EQ(FieldOfRow(kFileNameRow).view(), kBlanks);
    EXPECT_EQ(serial::linkState.remoteToHost, c.remoteToHost);
    // None of these contents counts as an error: each case must end with an empty console and no
    // bell.
    EXPECT_TRUE(Messages().empty());
    EXPECT_EQ(console::test::BellCount(), 0);
  }
}

TEST_F(ConfigurationTest, ReadingAShortLineKeepsTheBlanksBeyondIt) {
  WriteFile("ab\r\n\r\n0\r\n");
  ReadConfiguration();
  FieldText& host = FieldOfRow(kHostPathRow);
  ASSERT_EQ(host.length, 2);
  // Widening the field back to 32 shows what lies beyond the two characters read; it must still be
  // the blanks from SetUp.
  host.SetLength(32);
  EXPECT_EQ(host.view(), "ab" + std::string(30, ' '));
}

TEST_F(ConfigurationTest, WrittenFileHasThirtyCharacterPathLinesAndTheDirectionDigit) {
  // Ten characters plus 20 blanks make the 30-character line the file is expected to hold,
  // trailing blanks included.
  const std::string host = "C:\\UPLOADS" + std::string(20, ' ');
  const std::string remote = "D:\\WORK\\OUT" + std::string(19, ' ');
  for (bool direction : {true, false}) {
    FieldOfRow(kHostPathRow).Assign(host);
    FieldOfRow(kRemotePathRow).Assign(remote);
    serial::linkState.remoteToHost = direction;
    // The old file is longer than the new contents, so any of its bytes left at the end would show
    // in the comparison.
    WriteFile("an older and much longer configuration file than the new one will be\r\n");

    WriteConfiguration();

    EXPECT_EQ(FileContents(), host + "\r\n" + remote + "\r\n" + (direction ? "1" : "0") + "\r\n");
    // The temporary file must be gone, leaving only PLOVER.CNF.
    EXPECT_EQ(FilesInDirectory(), std::vector<std::string>{"PLOVER.CNF"});
    EXPECT_TRUE(Messages().empty());
  }
}

TEST_F(ConfigurationTest, WrittenFileReadsBackTheSame) {
  FieldOfRow(kHostPathRow).Assign("C:\\X" + std::string(26, ' '));
  // An all-blank path must come back as 30 blanks, not as an empty field.
  FieldOfRow(kRemotePathRow).Assign(std::string(30, ' '));
  serial::linkState.remoteToHost = true;
  WriteConfiguration();
  for (FieldText& field : form.fieldText) field.Assign(kBlanks);
  serial::linkState.remoteToHost = false;
  ReadConfiguration();
  EXPECT_EQ(FieldOfRow(kHostPathRow).view(), "C:\\X" + std::string(26, ' '));
  EXPECT_EQ(FieldOfRow(kRemotePathRow).view(), std::string(30, ' '));
  EXPECT_TRUE(serial::linkState.remoteToHost);
}

TEST_F(ConfigurationTest, TheFileStaysInTheWorkingDirectoryWhenDriveCIsElsewhere) {
  fs::path drive = directory_ / "drive";
  fs::create_directory(drive);
  // The drives are unmounted after the variable is set; the final check then requires the drive
  // directory to stay empty.
  setenv("PLOVER_DRIVE_C", drive.c_str(), 1);
  pc::UnmountDrives();
  WriteFile("C:\\OLD\r\n\r\n1\r\n");
  ReadConfiguration();
  EXPECT_EQ(Trimmed(std::string(FieldOfRow(kHostPathRow).view())), "C:\\OLD");
  FieldOfRow(kHostPathRow).Assign("C:\\NEW" + std::string(26, ' '));
  WriteConfiguration();
  // The escaped backslash is one character, so these are eight bytes: the new path and two of its
  // blanks.
  EXPECT_EQ(FileContents().substr(0, 8), "C:\\NEW  ");
  EXPECT_TRUE(fs::is_empty(drive));
}

TEST_F(ConfigurationTest, ReadOnlyConfigurationIsNotReplacedBehindItsBack) {
  WriteFile("old\r\nold\r\n0\r\n");
  SetImmutable(directory_ / "PLOVER.CNF", true);
  uint64_t start = pc::test::NowMs();

  WriteConfiguration();

  SetImmutable(directory_ / "PLOVER.CNF", false);
  EXPECT_EQ(FileContents(), "old\r\nold\r\n0\r\n");
  EXPECT_EQ(Messages(), std::vector<std::string>{"IOerror 5 opening PLOVER.CNF."});
  EXPECT_EQ(console::test::BellCount(), 1);
  // One failure costs exactly one 3000 ms pause on the emulated clock.
  EXPECT_EQ(pc::test::NowMs() - start, 3000u);
  EXPECT_EQ(FilesInDirectory(), std::vector<std::string>{"PLOVER.CNF"});
}

TEST_F(ConfigurationTest, FileThatCannotBeCreatedGivesFourMessages) {
  // With the directory protected no new file can be made, so the open fails with 5 and each of the
  // three line writes with 105: four messages, four bells and 4 × 3000 ms.
  SetImmutable(directory_, true);
  // Each line then meets a file that is not open for output (105).
  const std::string notOpen = "105";
  uint64_t start = pc::test::NowMs();

  WriteConfiguration();

  SetImmutable(directory_, false);
  std::vector<std::string> expected = {"IOerror 5 opening PLOVER.CNF."};
  for (int line = 0; line < 3; ++line) {
    expected.push_back("IOerror " + notOpen + " writing PLOVER.CNF.");
  }
  EXPECT_EQ(Messages(), expected);
  EXPECT_EQ(console::test::BellCount(), 4);
  EXPECT_EQ(pc::test::NowMs() - start, 4u * 3000u);
  EXPECT_TRUE(FilesInDirectory().empty());
}

TEST_F(ConfigurationTest, FailedWriteLeavesTheOldFileInPlace) {
  WriteFile("C:\\OLD\r\nD:\\OLD\r\n1\r\n");
  FieldOfRow(kHostPathRow).Assign(std::string(30, 'h'));
  FieldOfRow(kRemotePathRow).Assign(std::string(30, 'r'));
  // A disk that fills up after 40 bytes.
  rlimit saved;
  getrlimit(RLIMIT_FSIZE, &saved);
  // Ignoring SIGXFSZ makes a write past the limit fail with an error instead of ending the
  // process.
  sighandler_t previous = signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  // The new contents are 32 + 32 + 3 = 67 bytes, which cannot all fit under 40.
  small.rlim_cur = 40;
  setrlimit(RLIMIT_FSIZE, &small);

  WriteConfiguration();

  // The limit and the signal are restored before any assertion can end the test.
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, previous);
  EXPECT_EQ(FileContents(), "C:\\OLD\r\nD:\\OLD\r\n1\r\n");
  std::vector<std::string> messages = Messages();
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages[0], "IOerror 101 writing PLOVER.CNF.");
  EXPECT_EQ(FilesInDirectory(), std::vector<std::string>{"PLOVER.CNF"});
}

}  // namespace
}  // namespace control
