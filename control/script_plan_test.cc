/*
 * Table-driven tests of PrepareScript and IsScriptedCommandLine against the scratch files and
 * folders ScriptTest creates. Each case passes its words through CommandLine, which puts the
 * program name in front. A case then checks either that the line is accepted, or that it is
 * refused with the expected text in scriptMessage and no line break. A second table checks what
 * each row of an accepted plan holds, and a third checks which first words make a scripted run.
 */
#include "control/script_plan.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "control/script_fixture.h"

namespace control::test {
namespace {

struct ArgumentCase {
  std::vector<std::string> args;
  // The refusal is matched as a substring, so a case may give only the distinctive part of the
  // message.
  const char* refusal;  // nullptr: accepted
};

TEST_F(ScriptTest, CommandLinesTheFormCannotHoldAreRefusedWithOneLine) {
  const ArgumentCase cases[] = {
      {{"--send", "ok.bin"}, nullptr},
      {{"2", "--send", "sub/in.bin", "--to", "C:\\IN", "--overwrite"}, nullptr},
      {{"--send", std::string(30, 'K')}, nullptr},
      {{"--get", "x", "--into", "sub/deeper", "--from", "D:\\OUT"}, nullptr},
      {{"--send", "--", "--odd"}, "plover: --odd: no such file"},
      {{"--send", "nosuch"}, "plover: nosuch: no such file"},
      {{"--send", "dir"}, "plover: dir: not a regular file"},
      {{"--send", "fifo"}, "plover: fifo: not a regular file"},
      {{"--send", "outside"}, "plover: outside: outside the directory tree this end serves"},
      {{"--send", "/etc/hostname"}, "plover: /etc/hostname: outside the directory tree"},
      {{"--send", std::string(31, 'L')}, "longer than the form's 30 positions"},
      {{"--send", "a+b.bin"}, "plover: a+b.bin: the form does not take the character '+'"},
      {{"--send", "sp ace.bin"}, "the form does not take the character 20h"},
      {{"--send", "a+dir/f.bin"}, "plover: a+dir/f.bin: the form does not take the character '+'"},
      {{"--send", "sub/" + std::string(28, 'd') + "/f.bin"},
       "its folder is longer than the form's 30 positions"},
      {{"--send", "ok.bin", "--to", std::string(31, 'T')}, "longer than the form's 30"},
      {{"--send", "ok.bin", "--to", "C:\\A;B"}, "does not take the character ';'"},
      {{"--get", std::string(31, 'x')}, "longer than the form's 30 positions"},
      {{"--get", "a,b"}, "the form does not take the character ','"},
      {{"--get", "in\\x.bin"}, "plover: in\\x.bin: a name, not a path"},
      {{"--get", "C:x.bin"}, "a name, not a path"},
      {{"--get", "x", "--into", "ok.bin"}, "plover: ok.bin: not a directory"},
      {{"--get", "x", "--into", "/"}, "plover: /: outside the directory tree"},
      {{"--get", "x", "--from", "C:\\A B"}, "does not take the character 20h"},
      {{"--send", "ok.bin", "--from", "X"}, "plover: --from: not an option of --send"},
      {{"--get", "x", "--to", "X"}, "plover: --to: not an option of --get"},
      {{"--send", "ok.bin", "--to"}, "plover: --to: needs a value"},
      {{"--send", "ok.bin", "--to", "A", "--to", "B"}, "plover: --to: given twice"},
      {{"--send"}, "plover: --send: no file named"},
      {{"--send", "ok.bin", "--bogus"}, "plover: --bogus: unknown option"},
  };
  // scriptMessage is global and emptied by the next call, so each case reads it straight after its
  // own Prepare.
  for (const ArgumentCase& c : cases) {
    std::string shown;
    for (const std::string& word : c.args) shown += word + " ";
    bool accepted = Prepare(c.args);
    if (c.refusal == nullptr) {
      EXPECT_TRUE(accepted) << shown << "-> " << scriptMessage.view();
    } else {
      EXPECT_FALSE(accepted) << shown;
      EXPECT_NE(scriptMessage.view().find(c.refusal), std::string_view::npos)
          << shown << "-> " << scriptMessage.view();
      // The refusal must fit on one line, as the plan's promise of a one-line reason requires.
      EXPECT_EQ(scriptMessage.view().find('\n'), std::string_view::npos);
    }
  }
}

TEST_F(ScriptTest, AnAcceptedPlanHoldsWhatEachRowOfTheFormIsGiven) {
  struct PlanCase {
    std::vector<std::string> args;
    char port;
    ScriptDirection direction;
    bool overwrite;
    std::string hostPath, names[2], remotePaths[2];
  };
  // In the first case, a file in the scratch directory gets an empty Remote Path row and
  // sub/in.bin gets "sub". In the second, an --into given after the names still applies to both,
  // as "sub\deeper", and the port defaults to '1'.
  const PlanCase cases[] = {
      {{"2", "--send", "ok.bin", "sub/in.bin", "--to", "C:\\IN", "--overwrite"},
       '2',
       ScriptDirection::kSend,
       true,
       "C:\\IN",
       {"ok.bin", "in.bin"},
       {"", "sub"}},
      {{"--get", "A.TXT", "B.TXT", "--into", "sub/deeper", "--from", "\\OUT"},
       '1',
       ScriptDirection::kGet,
       false,
       "\\OUT",
       {"A.TXT", "B.TXT"},
       {"sub\\deeper", "sub\\deeper"}},
  };
  for (const PlanCase& c : cases) {
    ASSERT_TRUE(Prepare(c.args)) << scriptMessage.view();
    EXPECT_EQ(scriptPlan.portWord, c.port);
    EXPECT_EQ(scriptPlan.direction, c.direction);
    EXPECT_EQ(scriptPlan.overwrite, c.overwrite);
    EXPECT_EQ(scriptPlan.hostPath.view(), c.hostPath);
    // Asserted rather than expected, so the loop below never reads past the files that were
    // filled.
    ASSERT_EQ(scriptPlan.fileCount, 2);
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(scriptPlan.files[i].name.view(), c.names[i]);
      EXPECT_EQ(scriptPlan.files[i].remotePath.view(), c.remotePaths[i]);
    }
  }
}

TEST_F(ScriptTest, OnlySendOrGetFirstOrAfterAPortNumberMakesAScriptedRun) {
  // "1 --send" with no file still counts as scripted; PrepareScript is what refuses it later. "3"
  // is not a port word, so --send in second place is never looked at.
  const std::pair<std::vector<std::string>, bool> cases[] = {
      {{"--send", "x"}, true},
      {{"2", "--get", "x"}, true},
      {{"1", "--send"}, true},
      {{}, false},
      {{"HOST"}, false},
      {{"3", "--send", "x"}, false},
      {{"REMOTE", "--send"}, false},
      {{"x", "--send"}, false},
  };
  for (const auto& [args, scripted] : cases) {
    // The CommandLine stays in scope during the call so that its argv pointers remain valid.
    CommandLine line(args);
    EXPECT_EQ(IsScriptedCommandLine(line.argc(), line.argv.data()), scripted)
        << (args.empty() ? "" : args[0]);
  }
}

}  // namespace
}  // namespace control::test
