// For tests of the file layer: host files read and written directly, beside
// the DOS files under test, and a scratch tree served as drives.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "dos/dos_file.h"
#include "dos/drive.h"
#include "dos/replacement.h"

namespace pc::test {

inline std::string ReadHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteHostFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// A scratch directory mounted as drive D:, with a little tree in it; its
// Data folder is the working directory and so drive C:. Every drive
// variable and the directory are put back afterwards.
class ScratchDriveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/dosfile-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    chmod(root_.c_str(), 0777);
    oldCwd_ = std::filesystem::current_path();
    std::filesystem::create_directories(root_ + "/Data/Sub");
    WriteHostFile(root_ + "/Data/Report.TXT", "report");
    setenv("PLOVER_DRIVE_D", root_.c_str(), 1);
    unsetenv("PLOVER_DRIVE_C");
    std::filesystem::current_path(root_ + "/Data");
    UnmountDrives();  // mounted again, from here, by the first file operation
    test::UseUnnamedReplacements(true);
    IoResult();
  }
  void TearDown() override {
    std::filesystem::current_path(oldCwd_);
    unsetenv("PLOVER_DRIVE_D");
    unsetenv("PLOVER_DRIVE_C");
    std::filesystem::permissions(root_, std::filesystem::perms::all);
    std::filesystem::remove_all(root_);
  }

  // Runs body in a child process and returns its exit code; body returns
  // the code to exit with.
  static int InChild(const std::function<int()>& body) {
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
  }

  std::string root_;
  std::filesystem::path oldCwd_;
};

}  // namespace pc::test
