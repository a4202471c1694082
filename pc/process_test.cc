/*
 * Tests of the process layer: the DOS-style split of the command tail, the exit chain and end
 * hooks that Halt runs, and ending on SIGTERM or SIGINT. Each test starts from pc::test::Reset,
 * and ran records in order what ran. In test mode Halt throws pc::test::ProcessEnded carrying the
 * exit code instead of exiting, which HaltCode and the try blocks catch. The signal tests raise a
 * signal and then read a port, because the request is acted on only in a service round.
 */
#include "pc/process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "pc/ports.h"
#include "pc/testing.h"

namespace {

std::vector<std::string> ran;

class Process : public ::testing::Test {
 protected:
  void SetUp() override {
    pc::test::Reset();
    ran.clear();
  }
  // The pointers point into args' own strings and end with a null entry, as main's argv does.
  static void CommandLine(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pc::SetCommandLine(static_cast<int>(args.size()), argv.data());
  }
};

TEST_F(Process, CommandLineIsSplitAtBlanksAndControlCharacters) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> words;
  };
  const Case cases[] = {
      {{"plover"}, {}},
      {{"plover", "HOST"}, {"HOST"}},
      {{"plover", "remote", "2"}, {"remote", "2"}},
      {{"plover", "REMOTE 2"}, {"REMOTE", "2"}},
      {{"plover",
        "  a\tb\x01"
        "c  "},
       {"a", "b", "c"}},
      {{"plover", "", "x"}, {"x"}},
      {{"plover", "caf\xc3\xa9"}, {"caf\xc3\xa9"}},
  };
  for (const Case& c : cases) {
    CommandLine(c.args);
    std::vector<std::string> words;
    for (int i = 1; i <= pc::ParamCount(); ++i) words.emplace_back(pc::ParamStr(i));
    EXPECT_EQ(words, c.words) << c.args.size();
    EXPECT_EQ(pc::ParamStr(pc::ParamCount() + 1), "");
    EXPECT_EQ(pc::ParamStr(-1), "");
  }
}

// Each exit procedure puts back the one it replaced, as a DOS exit procedure does.
pc::ExitProcedure savedA, savedB;
void ExitA() {
  ran.push_back("A");
  pc::SetExitProc(savedA);
}
void ExitB() {
  ran.push_back("B");
  pc::SetExitProc(savedB);
}
void ExitHaltingWith7() {
  ran.push_back("halts");
  pc::Halt(7);
}
void EndHook() {
  ran.push_back("end");
}

int HaltCode(uint8_t code) {
  try {
    pc::Halt(code);
  } catch (const pc::test::ProcessEnded& ended) {
    return ended.exitCode;
  }
  // Reached only if Halt returned.
  return -1;
}

TEST_F(Process, HaltRunsExitProceduresLastRegisteredFirstThenEndHooks) {
  pc::AtProcessEnd(EndHook);
  savedA = pc::GetExitProc();
  pc::SetExitProc(ExitA);
  savedB = pc::GetExitProc();
  pc::SetExitProc(ExitB);
  EXPECT_EQ(HaltCode(3), 3);
  EXPECT_EQ(ran, (std::vector<std::string>{"B", "A", "end"}));
  EXPECT_EQ(pc::GetExitProc(), nullptr);
}

TEST_F(Process, HaltInsideAnExitProcedureContinuesTheChainAndKeepsTheFirstCode) {
  savedA = pc::GetExitProc();
  pc::SetExitProc(ExitA);
  pc::SetExitProc(ExitHaltingWith7);  // replaces A's registration without keeping it...
  pc::SetExitProc(ExitA);             // ...so register A again below it
  savedA = ExitHaltingWith7;
  // ExitA runs, records A and registers ExitHaltingWith7; that records "halts" and calls Halt(7),
  // which finds an empty chain and throws with code 1 from the first Halt.
  EXPECT_EQ(HaltCode(1), 1);
  EXPECT_EQ(ran, (std::vector<std::string>{"A", "halts"}));
  EXPECT_FALSE(pc::EndRequested());  // the program's own end
  // The nested Halt cleared halting before it threw, so 5 is kept this time.
  EXPECT_EQ(HaltCode(5), 5);         // the next run starts afresh
}

TEST_F(Process, TerminationSignalEndsTheProcessAtTheNextPlatformOperation) {
  CommandLine({"plover"});
  savedA = nullptr;
  pc::SetExitProc(ExitA);
  std::raise(SIGTERM);
  // The handler only sets a flag, so nothing has run yet.
  EXPECT_TRUE(ran.empty());
  try {
    pc::ReadPort(0x21);
    FAIL() << "the process went on";
  } catch (const pc::test::ProcessEnded& ended) {
    EXPECT_EQ(ended.exitCode, 128 + SIGTERM);
  }
  EXPECT_EQ(ran, std::vector<std::string>{"A"});
  EXPECT_TRUE(pc::EndRequested());
}

TEST_F(Process, TerminationSignalEndsACalmMachineAtTheNextPlatformOperationToo) {
  // Many rounds with nothing to do: the rounds only count, until the signal.
  CommandLine({"plover"});
  // Quick rounds that only count; the handler zeroes quickUntilRound, so the next read looks.
  for (int i = 0; i < 500; ++i) pc::ReadPort(0x21);
  std::raise(SIGTERM);
  EXPECT_EQ(pc::test::ExitCodeOf([] { pc::ReadPort(0x21); }), 128 + SIGTERM);
}

TEST_F(Process, AfterEndOnInterruptSigintEndsTheProcessWithCode130AndSigpipeDoesNot) {
  CommandLine({"plover"});
  pc::EndOnInterrupt();
  std::raise(SIGPIPE);
  pc::ReadPort(0x21);  // the process goes on
  std::raise(SIGINT);
  try {
    pc::ReadPort(0x21);
    FAIL() << "the process went on";
  } catch (const pc::test::ProcessEnded& ended) {
    EXPECT_EQ(ended.exitCode, 128 + SIGINT);
  }
  EXPECT_TRUE(pc::EndRequested());
  // Puts back the default dispositions so that later tests see them.
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGPIPE, SIG_DFL);
}

TEST_F(Process, TheEndHookMayChangeTheCode) {
  CommandLine({"plover"});
  static int codeSeen;
  codeSeen = -1;
  pc::AtProcessEnd([] {
    // The hook sees 0 from Halt(0) and changes it to 3, which the throw then carries.
    codeSeen = pc::EndingExitCode();
    pc::SetEndingExitCode(3);
  });
  try {
    pc::Halt(0);
  } catch (const pc::test::ProcessEnded& ended) {
    EXPECT_EQ(ended.exitCode, 3);
  }
  EXPECT_EQ(codeSeen, 0);
}

}  // namespace
