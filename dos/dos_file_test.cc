/*
 * Exercises the DOS file layer against the fixture's scratch tree. It covers the errno-to-code
 * map, how DOS paths land on the host, the result codes of opens, reads, writes and misuse, the
 * text-line rules, a full disk, read-only files and erasing. The cases expect D: to be root_ and
 * C:, the working directory, to be root_/Data, which already holds Report.TXT and the folder Sub.
 * Each test takes IoResult after the steps it checks, because a pending failure would otherwise be
 * kept and show up in a later check.
 */
#include "dos/dos_file.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "dos/drive.h"
#include "dos/replacement.h"
#include "dos/scratch_files.h"
#include "pc/test_support.h"
#include "pc/testing.h"

namespace {

namespace fs = std::filesystem;

using pc::test::ReadHostFile;
using pc::test::WriteHostFile;

class DosFileTest : public pc::test::ScratchDriveTest {};

// Each errno is mapped with the default unknown code; 0 maps to success, and ENAMETOOLONG counts
// as a missing path like ENOTDIR.
TEST(DosCodeFromErrnoTest, MapsHostErrorsOntoDosCodes) {
  struct Case {
    int error;
    uint16_t code;
  } cases[] = {
      {0, 0},        {ENOENT, 2},   {ENOTDIR, 3}, {ENAMETOOLONG, 3}, {EMFILE, 4},  {ENFILE, 4},
      {EACCES, 5},   {EPERM, 5},    {EISDIR, 5},  {EBADF, 6},        {EXDEV, 17},  {EIO, 100},
      {ENOSPC, 101}, {EDQUOT, 101}, {EFBIG, 101}, {EROFS, 150},      {ENXIO, 152}, {ENODEV, 152},
      {ESPIPE, 156}, {EPROTO, 162}, {ENOMEM, 8},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pc::DosCodeFromErrno(c.error), c.code) << "errno " << c.error;
  }
  // EPROTO has no DOS code, so the caller's unknownCode (77 here) replaces the default 162.
  EXPECT_EQ(pc::DosCodeFromErrno(EPROTO, 77), 77) << "an error DOS has no code for";
}

// A receiver writes its acknowledgement and then stores the block: the
// byte must not wait in the transmit FIFO for the store (a slow disk would
// hold it back), as it would not wait in a UART.
TEST_F(DosFileTest, AFileOperationSendsWhatTheProgramWroteToTheUartFirst) {
  pc::test::Pty pty;
  std::string reason;
  ASSERT_TRUE(pc::test::WireLine(1, pty.slave, reason)) << reason;
  pc::DosFile file;
  pc::Assign(file, "D:\\Data\\ACK.BIN");
  uint16_t got = 0;
  char byte = 0;
  const struct {
    const char* name;
    std::function<void()> operation;
  } steps[] = {
      {"rewrite", [&] { pc::Rewrite(file); }},
      {"block write", [&] { pc::BlockWrite(file, "x", 1); }},
      {"close", [&] { pc::Close(file); }},
      {"reset", [&] { pc::Reset(file); }},
      {"block read", [&] { pc::BlockRead(file, &byte, 1, got); }},
  };
  // COM1's transmit holding register and modem control register; 0x0B sets DTR, RTS and OUT2
  // before each byte is written.
  constexpr uint16_t kThr = 0x3F8, kMcr = 0x3FC;
  // Each step sends a different byte, 06h upward, so a byte left over from an earlier step fails
  // the comparison.
  uint8_t sent = 0x06;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    pc::WritePort(kMcr, 0x0B);
    pc::WritePort(kThr, sent);
    pollfd look = {pty.master, POLLIN, 0};
    // A zero timeout only looks: nothing may have reached the pty's master before the file
    // operation runs.
    EXPECT_EQ(poll(&look, 1, 0), 0) << "the byte left before anything that sends it";
    step.operation();
    EXPECT_EQ(pc::IoResult(), 0);
    // After the operation the byte must be readable, so every one of the five operations delivers
    // pending UART output first.
    EXPECT_EQ(pty.Read(1), std::vector<uint8_t>{sent});
    ++sent;
  }
  EXPECT_EQ(got, 1);
  EXPECT_EQ(byte, 'x');
  pc::test::Reset();
}

// Writing report.txt beside the existing Report.TXT gives two names that differ only in case.
TEST_F(DosFileTest, MapsDosPathsOntoTheHost) {
  WriteHostFile(root_ + "/Data/report.txt", "lower");
  struct Case {
    const char* dos;
    std::string host;
  } cases[] = {
      {"D:\\Data\\Report.TXT", root_ + "/Data/Report.TXT"},
      {"D:\\DATA\\SUB\\NEW.TXT", root_ + "/Data/Sub/NEW.TXT"},
      {"d:/data/sub", root_ + "/Data/Sub"},
      {"D:\\..\\..\\Data", root_ + "/Data"},
      {"D:\\Data\\..\\..\\..\\x", root_ + "/x"},
      {"D:\\Data  \\Sub \\", root_ + "/Data/Sub"},
      {"D:\\.\\Data\\.\\x", root_ + "/Data/x"},
      {"D:", root_ + "/Data"},  // the drive's current directory
      {"D:Sub", root_ + "/Data/Sub"},
      {"D:\\Missing\\Dir\\F.TXT", root_ + "/Missing/Dir/F.TXT"},
      {"report.txt", root_ + "/Data/report.txt"},  // as typed wins
      // Two names differ from it in case: the first in byte order is taken.
      {"REPORT.TXT", root_ + "/Data/Report.TXT"},
      {"Report.txt", root_ + "/Data/Report.TXT"},
      {"sub\\..\\SUB", root_ + "/Data/Sub"},
      // C: is the working directory, where the program started.
      {"C:\\etc\\passwd", root_ + "/Data/etc/passwd"},
      {"\\etc\\passwd", root_ + "/Data/etc/passwd"},
      {"C:..\\..\\Report.TXT", root_ + "/Data/Report.TXT"},
      {"E:\\..\\etc", ""},  // nobody mounted E:
  };
  for (const Case& c : cases) EXPECT_EQ(pc::HostPathFor(c.dos), c.host) << c.dos;
}

TEST_F(DosFileTest, DriveVariableMountsDriveCAndRelativePathsStayOnIt) {
  // Unmounting clears the attempt, so the next lookup mounts again and reads the variable; C:'s
  // root becomes root_ itself.
  setenv("PLOVER_DRIVE_C", root_.c_str(), 1);
  pc::UnmountDrives();
  EXPECT_EQ(pc::HostPathFor("C:\\etc\\passwd"), root_ + "/etc/passwd");
  EXPECT_EQ(pc::HostPathFor("\\data\\report.txt"), root_ + "/Data/Report.TXT");
  // The working directory lies on C:, so relative paths start there and
  // ".." stops at C:'s root.
  EXPECT_EQ(pc::HostPathFor("report.txt"), root_ + "/Data/Report.TXT");
  EXPECT_EQ(pc::HostPathFor("..\\..\\..\\..\\etc"), root_ + "/etc");
  // Outside C:, relative paths start at its root.
  fs::current_path("/");
  EXPECT_EQ(pc::HostPathFor("data"), root_ + "/Data");
}

// A missing file is 2 but a missing folder is 3, even when creating. A folder is 5, an empty name
// is 2, and a regular file used as a folder is 3. A trailing '\' gives 3, where "D:\Data" gives 5.
TEST_F(DosFileTest, OpenResultsNameTheMissingPart) {
  struct Case {
    const char* dos;
    bool create;
    uint16_t code;
  } cases[] = {
      {"D:\\Data\\Report.TXT", false, 0},
      {"D:\\data\\report.txt", false, 0},
      {"D:\\Data\\Nothing.TXT", false, 2},
      {"D:\\NoDir\\Report.TXT", false, 3},
      {"D:\\NoDir\\New.TXT", true, 3},
      {"D:\\Data\\Sub", false, 5},
      {"D:\\Data\\Sub", true, 5},
      {"D:\\Data\\", false, 3},
      {"", false, 2},
      {"D:\\Data\\Report.TXT\\x", false, 3},
  };
  for (const Case& c : cases) {
    pc::DosFile file;
    pc::Assign(file, c.dos);
    c.create ? pc::Rewrite(file) : pc::Reset(file);
    EXPECT_EQ(pc::IoResult(), c.code) << c.dos;
    // Closing a file that failed to open leaves 103; taking it here starts the next case clear.
    pc::Close(file);
    pc::IoResult();
  }
}

TEST_F(DosFileTest, DevicesPipesAndFoldersArePassedOverNotOpened) {
  ASSERT_EQ(mkfifo((root_ + "/Data/PIPE").c_str(), 0666), 0);
  std::string error;
  // Mounting /dev as E: gives two character devices to try beside the FIFO and the folders.
  ASSERT_TRUE(pc::MountDrive('E', "/dev", error)) << error;
  for (const char* name : {"E:\\null", "E:\\tty", "PIPE", "D:\\Data", "D:"}) {
    for (bool create : {false, true}) {
      pc::DosFile file;
      pc::Assign(file, name);
      create ? pc::Rewrite(file) : pc::Reset(file);
      EXPECT_EQ(pc::IoResult(), 5) << name;
      // The descriptor stays -1: the name is refused before anything is opened.
      EXPECT_EQ(file.fd, -1) << name;
    }
  }
}

TEST_F(DosFileTest, ReadsWritesSizesAndTruncates) {
  pc::DosFile file;
  pc::Assign(file, "NEW.BIN");
  pc::Rewrite(file);
  ASSERT_EQ(pc::IoResult(), 0);
  uint8_t all[256];
  for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
  pc::BlockWrite(file, all, 256);
  EXPECT_EQ(pc::FileSize(file), 256u);
  pc::Close(file);
  EXPECT_EQ(pc::IoResult(), 0);
  struct stat st;
  ASSERT_EQ(stat((root_ + "/Data/NEW.BIN").c_str(), &st), 0);
  // umask can only be read by setting it, so it is set to 0 and put back at once.
  mode_t mask = umask(0);
  umask(mask);
  // Rewrite creates with 0666, narrowed only by the umask.
  EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask);

  pc::Reset(file);
  uint8_t back[300];
  uint16_t got = 0;
  // Asking for 300 of 256 bytes delivers 256; the read after it delivers 0.
  pc::BlockRead(file, back, 300, got);
  EXPECT_EQ(got, 256);
  EXPECT_EQ(memcmp(back, all, 256), 0);
  pc::BlockRead(file, back, 10, got);
  EXPECT_EQ(got, 0);
  pc::Close(file);
  // A zero here shows neither short read left a failure, since one would have been kept until
  // taken.
  EXPECT_EQ(pc::IoResult(), 0);

  // Rewrite on the existing file empties it: its size drops from 256 to 0.
  pc::Rewrite(file);
  EXPECT_EQ(pc::FileSize(file), 0u);
  pc::Close(file);
  EXPECT_EQ(pc::IoResult(), 0);
}

TEST_F(DosFileTest, MisuseGivesTheRuntimeCodesAndIoResultClearsThem) {
  pc::DosFile never;
  uint16_t got;
  uint8_t byte = 0;
  pc::BlockRead(never, &byte, 1, got);
  // A file never assigned gives 102; the second call shows IoResult cleared it.
  EXPECT_EQ(pc::IoResult(), 102);
  EXPECT_EQ(pc::IoResult(), 0);

  pc::DosFile file;
  pc::Assign(file, "D:\\Data\\Report.TXT");
  pc::Close(file);
  EXPECT_EQ(pc::IoResult(), 103);
  // 103 again, now from the write: the earlier 103 was taken first, so this is a new result.
  pc::BlockWrite(file, &byte, 1);
  EXPECT_EQ(pc::IoResult(), 103);

  // ResetText opens for reading only, so writing a line gives 105; RewriteText opens for writing
  // only, so reading gives 104.
  pc::ResetText(file);
  pc::WriteLine(file, "x");
  EXPECT_EQ(pc::IoResult(), 105);
  pc::Close(file);

  pc::Assign(file, "OUT.TXT");
  pc::RewriteText(file);
  char chars[4];
  pc::ReadLine(file, chars, 4);
  EXPECT_EQ(pc::IoResult(), 104);
  pc::Close(file);
  EXPECT_EQ(pc::IoResult(), 0);
}

TEST_F(DosFileTest, TheFirstFailureStaysUntilTaken) {
  pc::DosFile file;
  pc::Assign(file, "Nothing.TXT");
  pc::Reset(file);  // 2
  pc::Close(file);  // 103, not kept over the 2
  pc::Assign(file, "Report.TXT");
  pc::Reset(file);  // succeeds, does not clear
  EXPECT_EQ(pc::IoResult(), 2);
  // Closing the file Reset opened succeeds, and the 2 was already taken.
  pc::Close(file);
  EXPECT_EQ(pc::IoResult(), 0);
}

// Reads a file laid out like the configuration file: two lines of at most
// 34 characters, then one character.
TEST_F(DosFileTest, TextLinesFollowTheConfigurationReadingRules) {
  // Each case is read with a capacity of 34. An LF alone never ends a line, so "A\nB\n1\n" is all
  // first line. Ctrl-Z anywhere ends the data, and after the end the lines are empty and the
  // character is 1Ah.
  const std::string forty(40, 'x');
  struct Case {
    std::string content;
    std::string line1, line2;
    char third;
  } cases[] = {
      {"A:\\IN\r\nB:\\OUT\r\n1\r\n", "A:\\IN", "B:\\OUT", '1'},
      {"A\rB\r0", "A", "B", '0'},
      {"A\nB\n1\n", "A\nB\n1\n", "", '\x1a'},
      {"", "", "", '\x1a'},
      {"A\r\nB\x1a\r\n1\r\n", "A", "B", '\x1a'},
      {"\x1a"
       "A\r\nB\r\n1\r\n",
       "", "", '\x1a'},
      {forty + "\r\nNEXT\r\n1x\r\n", forty.substr(0, 34), "NEXT", '1'},
      {std::string(34, 'y') + "\r\nNEXT\r\n1", std::string(34, 'y'), "NEXT", '1'},
      {"A\r\n\r\n\r\n1\r\n", "A", "", '\r'},
      {"A\nX\r\n\nB\r\n0", "A\nX", "\nB", '0'},
      {"A\r\nB", "A", "B", '\x1a'},
      {"A\r\n", "A", "", '\x1a'},
  };
  for (const Case& c : cases) {
    WriteHostFile(root_ + "/Data/PLOVER.CNF", c.content);
    pc::DosFile file;
    pc::Assign(file, "PLOVER.CNF");
    pc::ResetText(file);
    ASSERT_EQ(pc::IoResult(), 0);
    char chars[34];
    int n1 = pc::ReadLine(file, chars, 34);
    std::string line1(chars, n1);
    int n2 = pc::ReadLine(file, chars, 34);
    std::string line2(chars, n2);
    char third = pc::ReadCharSkipLine(file);
    // Reading past the end of the data leaves no failure.
    EXPECT_EQ(pc::IoResult(), 0);
    pc::Close(file);
    EXPECT_EQ(line1, c.line1) << testing::PrintToString(c.content);
    EXPECT_EQ(line2, c.line2) << testing::PrintToString(c.content);
    EXPECT_EQ(third, c.third) << testing::PrintToString(c.content);
  }
}

TEST_F(DosFileTest, WriteLineEndsLinesWithCrLf) {
  pc::DosFile file;
  pc::Assign(file, "PLOVER.CNF");
  pc::RewriteText(file);
  // Trailing blanks are written as given; only CR LF is added.
  pc::WriteLine(file, "C:\\HOST   ");
  pc::WriteLine(file, "1");
  pc::Close(file);
  EXPECT_EQ(pc::IoResult(), 0);
  EXPECT_EQ(ReadHostFile(root_ + "/Data/PLOVER.CNF"), "C:\\HOST   \r\n1\r\n");
}

TEST_F(DosFileTest, AWriteBeyondTheSpaceLeftIsADiskWriteError) {
  std::string path = root_ + "/Data/BIG.BIN";
  int code = InChild([&] {
    // With SIGXFSZ ignored, a write past the file-size limit fails with EFBIG, which maps to 101,
    // instead of ending the process.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {1000, 1000};
    setrlimit(RLIMIT_FSIZE, &limit);
    pc::DosFile file;
    pc::Assign(file, "BIG.BIN");
    pc::Rewrite(file);
    if (pc::IoResult() != 0) return 1;
    static uint8_t data[1500] = {};
    pc::BlockWrite(file, data, 1500);  // 1000 go, the rest cannot
    uint16_t first = pc::IoResult();
    pc::BlockWrite(file, data, 10);  // nothing goes
    uint16_t second = pc::IoResult();
    pc::Close(file);
    // Exit code 0 only when the short write and the write after it both gave 101; 1 and 2 tell
    // which step went wrong.
    return first == 101 && second == 101 ? 0 : 2;
  });
  EXPECT_EQ(code, 0);
  // Exactly the 1000 bytes under the limit reached the disk.
  EXPECT_EQ(fs::file_size(path), 1000u);
}

// Permissions bind everybody but root: the checks run as user nobody.
TEST_F(DosFileTest, ReadOnlyFilesAreNeitherOpenedNorReplacedNorRecreated) {
  std::string locked = root_ + "/Data/LOCKED.TXT";
  WriteHostFile(locked, "keep me");
  chmod(locked.c_str(), 0444);
  WriteHostFile(root_ + "/Data/NEWER.TXT", "newer");
  chmod((root_ + "/Data/NEWER.TXT").c_str(), 0666);
  // The folder is writable by everybody, so any refusal comes from the file's own mode, not from
  // its folder.
  chmod((root_ + "/Data").c_str(), 0777);
  int code = InChild([&] {
    if (getuid() == 0) {
      // The extra groups are dropped and the gid set before the uid, because once the uid is
      // nobody's the process may change neither.
      setgroups(0, nullptr);
      if (setgid(65534) != 0 || setuid(65534) != 0) return 10;
    }
    pc::DosFile file;
    pc::Assign(file, "locked.txt");
    pc::Reset(file);
    if (pc::IoResult() != 5) return 1;
    pc::Rewrite(file);
    if (pc::IoResult() != 5) return 2;
    pc::DosFile newer;
    pc::Assign(newer, "NEWER.TXT");
    // Replacing LOCKED.TXT with a writable file is refused too, and neither file changes.
    pc::ReplaceFile(newer, file);
    if (pc::IoResult() != 5) return 3;
    pc::ResetText(file);  // reading stays allowed
    return pc::IoResult() == 0 ? 0 : 4;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(ReadHostFile(locked), "keep me");
  EXPECT_EQ(ReadHostFile(root_ + "/Data/NEWER.TXT"), "newer");
}

// DOS's read-only attribute binds whoever runs the program, root included.
TEST_F(DosFileTest, AFileNobodyMayWriteIsKeptLikeADosReadOnlyFile) {
  std::string locked = root_ + "/Data/LOCKED.TXT";
  WriteHostFile(locked, "keep me");
  chmod(locked.c_str(), 0444);
  WriteHostFile(root_ + "/Data/NEWER.TXT", "newer");
  pc::DosFile file;
  pc::Assign(file, "LOCKED.TXT");
  pc::Reset(file);
  EXPECT_EQ(pc::IoResult(), 5);
  pc::Rewrite(file);
  EXPECT_EQ(pc::IoResult(), 5);
  pc::RewriteText(file);
  EXPECT_EQ(pc::IoResult(), 5);
  // Erasing a file nobody may write gives 5 even when root runs the test.
  pc::Erase(file);
  EXPECT_EQ(pc::IoResult(), 5);
  pc::DosFile newer;
  pc::Assign(newer, "NEWER.TXT");
  pc::ReplaceFile(newer, file);
  EXPECT_EQ(pc::IoResult(), 5);
  EXPECT_EQ(ReadHostFile(locked), "keep me");
  pc::ResetText(file);  // reading stays allowed
  EXPECT_EQ(pc::IoResult(), 0);
  pc::Close(file);
}

TEST_F(DosFileTest, EraseRemovesFilesButNotDirectories) {
  pc::DosFile file;
  // "report.txt" matches the existing Report.TXT, so the erase removes that file; erasing again
  // finds nothing (2).
  pc::Assign(file, "report.txt");
  pc::Erase(file);
  EXPECT_EQ(pc::IoResult(), 0);
  EXPECT_FALSE(fs::exists(root_ + "/Data/Report.TXT"));
  pc::Erase(file);
  EXPECT_EQ(pc::IoResult(), 2);
  pc::Assign(file, "SUB");
  // SUB matches the folder Sub: erasing it gives 5 and the folder stays.
  pc::Erase(file);
  EXPECT_EQ(pc::IoResult(), 5);
  EXPECT_TRUE(fs::is_directory(root_ + "/Data/Sub"));
}

}  // namespace
