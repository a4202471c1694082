// Test support for the scripted run's tests: a command line kept alive as
// argc/argv, and a scratch directory holding the files and folders whose
// names the command lines under test give (some of them names the form
// cannot hold).
#pragma once
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <utility>
#include <vector>

#include "control/script_plan.h"
#include "control/test_fixture.h"
#include "pc/process.h"

namespace control::test {

// Keeps the words alive and hands them on as argc/argv.
struct CommandLine {
  explicit CommandLine(std::vector<std::string> args) : words(std::move(args)) {
    words.insert(words.begin(), "plover");
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(words.size()); }
  std::vector<std::string> words;
  std::vector<char*> argv;
};

inline bool Prepare(const std::vector<std::string>& args) {
  CommandLine line(args);
  return PrepareScript(line.argc(), line.argv.data());
}

// The control fixture in a scratch directory with those files and folders.
class ScriptTest : public ControlTest {
 protected:
  void SetUp() override {
    ControlTest::SetUp();
    mkdir("sub", 0777);
    mkdir("sub/deeper", 0777);
    mkdir("dir", 0777);
    mkdir("a+dir", 0777);
    WriteWholeFile("ok.bin", "ok");
    WriteWholeFile("sub/in.bin", "in");
    WriteWholeFile("a+dir/f.bin", "f");
    WriteWholeFile("a+b.bin", "x");
    WriteWholeFile("sp ace.bin", "x");
    WriteWholeFile(std::string(31, 'L'), "x");
    WriteWholeFile(std::string(30, 'K'), "x");
    mkfifo("fifo", 0666);
    symlink("/etc/hostname", "outside");
    std::string deep = "sub/" + std::string(28, 'd');
    mkdir(deep.c_str(), 0777);
    WriteWholeFile(deep + "/f.bin", "x");
  }
  void TearDown() override {
    // The scripted run takes SIGINT and SIGTERM over; give them back.
    std::signal(SIGINT, SIG_DFL);
    static char program[] = "plover";
    static char* argv[] = {program, nullptr};
    pc::SetCommandLine(1, argv);
    ControlTest::TearDown();
  }
};

}  // namespace control::test
