#include "control/script.h"

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include "control/script_fixture.h"
#include "link/protocol.h"

namespace control::test {
namespace {

constexpr uint8_t kPrefix = 0x00;
constexpr uint8_t kHome = 0x47, kDelete = 0x53, kAltD = 0x20, kAltS = 0x1F;

bool FileExists(const char* path) {
  return access(path, F_OK) == 0;
}

// The form as the tests leave it, then the keys, through the real editor.
void TypeThroughTheForm(const std::vector<uint8_t>& keys) {
  console::test::PressKeys(keys);
  while (console::test::KeysWaiting() > 0) KeyLoopStep();
}

std::string RowHolds(int row) {
  const FieldText& text = row == form.currentRow ? form.editLine : FieldOfRow(row);
  std::string positions(text.chars, 30);
  return positions.substr(0, positions.find_last_not_of(' ') + 1);
}

TEST_F(ScriptTest, FormFillTypesOnlyTheRowsThatDifferAsAPersonWould) {
  SetField(1, "OLD.TXT");
  form.editLine.CopyFrom(FieldOfRow(1));
  uint8_t keys[512];
  int count = FormFillKeys("NEW", "", "", false, keys, 512);
  std::vector<uint8_t> expected = {kPrefix, kHome};
  for (int i = 0; i < 7; ++i) expected.insert(expected.end(), {kPrefix, kDelete});
  expected.insert(expected.end(), {'N', 'E', 'W'});
  EXPECT_EQ(std::vector<uint8_t>(keys, keys + count), expected);

  // Nothing to change: nothing typed.
  EXPECT_EQ(FormFillKeys("OLD.TXT", "", "", false, keys, 512), 0);
  // Only the direction differs: ALT D alone.
  count = FormFillKeys("OLD.TXT", "", "", true, keys, 512);
  EXPECT_EQ(std::vector<uint8_t>(keys, keys + count), (std::vector<uint8_t>{kPrefix, kAltD}));
}

struct FillCase {
  int startRow;
  std::string before[3];
  bool directionBefore;
  std::string wanted[3];
  bool toHost;
};

TEST_F(ScriptTest, FormFillKeysLeaveTheFormHoldingThePlanAtBothEnds) {
  const FillCase cases[] = {
      {1, {"", "", ""}, false, {"DATA.BIN", "C:\\IN", "sub"}, true},
      {2, {"A", "C:\\VERY\\LONG\\OLD\\PATH\\NAME", "x"}, true, {"B.TXT", "", "x"}, false},
      {3, {std::string(30, 'Z'), "", "q"}, false, {"Z", "C:\\", ""}, false},
      {1, {"same", "keep", "keep2"}, true, {"same", "keep", "keep2"}, true},
  };
  for (const FillCase& c : cases) {
    Restart();
    for (int row = 1; row <= 3; ++row) SetField(row, c.before[row - 1]);
    form.currentRow = static_cast<uint16_t>(c.startRow);
    form.editLine.CopyFrom(FieldOfRow(form.currentRow));
    form.cursorColumn = 20;
    form.insertMode = true;
    serial::linkState.remoteToHost = c.directionBefore;
    uint8_t keys[512];
    int count = FormFillKeys(c.wanted[0], c.wanted[1], c.wanted[2], c.toHost, keys, 512);
    pc::test::TakeSent(1);
    TypeThroughTheForm(std::vector<uint8_t>(keys, keys + count));
    for (int row = 1; row <= 3; ++row) {
      EXPECT_EQ(RowHolds(row), c.wanted[row - 1]) << "row " << row << " from " << c.before[0];
    }
    EXPECT_EQ(serial::linkState.remoteToHost, c.toHost);
    // Every key went to the other end as a key message, so its form
    // changes alike.
    Bytes sent = pc::test::TakeSent(1);
    Bytes messages = KeyMessages(Bytes(keys, keys + count));
    ASSERT_GE(sent.size(), messages.size());
    EXPECT_TRUE(std::equal(messages.begin(), messages.end(), sent.begin()));
  }
}

// A whole scripted run against a silent HOST on the in-memory line: it
// announces itself, then says nothing. What the run typed is on the line.
class ScriptRun : public ScriptTest {
 protected:
  int Run(const std::vector<std::string>& args, bool hostAnswers = true) {
    EXPECT_TRUE(Prepare(args)) << scriptMessage.view();
    if (hostAnswers) pc::test::PeerSends(1, {0, 0, 0, 0, 0}, 50);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // The fixture started an end already; the run starts its own.
    serial::ClosePort();
    pc::SetExitProc(nullptr);
    int code = pc::test::ExitCodeOf(RunPreparedScript);
    output = testing::internal::GetCapturedStdout();
    errors = testing::internal::GetCapturedStderr();
    sent = pc::test::AllSent(1);
    return code;
  }
  // Whether the line carries the key message of a key after the ALT S.
  bool TypedDuringTransfer(uint8_t key) {
    Bytes altS = KeyMessages(Bytes{kPrefix, kAltS});
    auto at = std::search(sent.begin(), sent.end(), altS.begin(), altS.end());
    Bytes message = KeyMessage(key);
    return at != sent.end() &&
           std::search(at, sent.end(), message.begin(), message.end()) != sent.end();
  }
  // A HOST that asks for the header once the ALT S has come, then gives up at
  // once (its overwrite question left unanswered); also hands every byte it
  // sees after the ALT S to alsoAfterAltS.
  static void HostGivesUpAfterTheHeaderRequest(void (*alsoAfterAltS)(uint8_t) = nullptr) {
    static bool altSSeen;
    static void (*also)(uint8_t);
    altSSeen = false;
    also = alsoAfterAltS;
    pc::test::OnPeerReceives(1, [](uint8_t byte) {
      if (byte == kAltS) altSSeen = true;
      if (!altSSeen) return;
      if (byte == 0x45) pc::test::PeerSends(1, {0x0B, 0x0B});  // header request
      if (also != nullptr) also(byte);
    });
  }
  bool EndsWithEscapeQ() {
    Bytes quit = KeyMessages(Bytes{0x1B, 'Q'});
    return sent.size() >= quit.size() && std::equal(quit.begin(), quit.end(), sent.end() - 4);
  }
  std::string output;
  std::string errors;
  Bytes sent;
};

TEST_F(ScriptRun, TheOverwriteQuestionIsAnsweredNUnlessOverwriteIsGiven) {
  struct Case {
    bool overwrite;
    uint8_t answer, notAnswer;
    const char* outcome;
  };
  // After Y the reception starts; this HOST then gives up at once.
  const Case cases[] = {{false, 'N', 'Y', "exists, kept (--overwrite replaces it)"},
                        {true, 'Y', 'N', "Aborted by other end."}};
  for (const Case& c : cases) {
    Restart();
    WriteWholeFile("HERE.TXT", "old contents");
    HostGivesUpAfterTheHeaderRequest();
    std::vector<std::string> args = {"--get", "HERE.TXT"};
    if (c.overwrite) args.push_back("--overwrite");
    int code = Run(args);
    EXPECT_EQ(code, 3) << output;
    EXPECT_TRUE(TypedDuringTransfer(c.answer)) << c.overwrite;
    EXPECT_FALSE(TypedDuringTransfer(c.notAnswer)) << c.overwrite;
    EXPECT_EQ(ReadWholeFile("HERE.TXT"), "old contents");
    EXPECT_EQ(output.rfind("HERE.TXT 0 bytes ", 0), 0u) << output;
    EXPECT_NE(output.find(c.outcome), std::string::npos) << output;
    EXPECT_TRUE(EndsWithEscapeQ());
    EXPECT_FALSE(FileExists("PLOVER.CNF"));
    // No partial file stayed beside it.
    std::vector<std::string> entries = DirectoryEntries(".");
    EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                            [](const std::string& name) { return name[0] == '.'; }),
              0);
  }
}

TEST_F(ScriptRun, ATermSignalEndsTheRunAtOnceTellingTheHostToLeave) {
  // The signal comes once the HOST has seen the ALT S.
  Bytes altS = KeyMessages(Bytes{kPrefix, kAltS});
  static Bytes seen;
  static uint64_t signalledMs;
  seen.clear();
  signalledMs = 0;
  pc::test::OnPeerReceives(1, [altS](uint8_t byte) {
    seen.push_back(byte);
    if (signalledMs == 0 && seen.size() >= altS.size() &&
        std::equal(altS.begin(), altS.end(), seen.end() - 4)) {
      signalledMs = pc::test::NowMs();
      std::raise(SIGTERM);
    }
  });
  int code = Run({"--send", "ok.bin", "sub/in.bin"});
  EXPECT_EQ(code, 128 + SIGTERM) << output;
  ASSERT_NE(signalledMs, 0u);
  EXPECT_LE(pc::test::NowMs() - signalledMs, 1000u) << "answered within a second";
  EXPECT_NE(output.find("ok.bin 0 bytes"), std::string::npos) << output;
  EXPECT_NE(output.find("stopped by SIGTERM"), std::string::npos) << output;
  EXPECT_NE(output.find("in.bin 0 bytes 0.0 s 0 bytes/s not started"), std::string::npos) << output;
  EXPECT_EQ(errors, "plover: ended by SIGTERM\n");
  // After the ALT S the last thing on the line is the quit pair.
  ASSERT_NE(std::search(sent.begin(), sent.end(), altS.begin(), altS.end()), sent.end());
  const Bytes quit = {serial::kQuitByte, serial::kQuitByte};
  EXPECT_TRUE(sent.size() >= 2 && std::equal(quit.begin(), quit.end(), sent.end() - 2));
  // Only one file was started.
  EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 2);
}

// Without a window nobody sees the message that ended the run: standard
// error gets it, as one line, whether the run ended before the window came
// or in the middle of a file.
TEST_F(ScriptRun, ARunThatEndsEarlyNamesWhyOnStandardErrorInOneLine) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    int exitCode;
    const char* errorLine;
  };
  const Case cases[] = {
      {"no carrier on the line", [] { pc::test::SetCarrier(1, false); }, 1,
       "plover: Carrier Lost\n"},
      {"CTS never comes", [] { pc::test::SetClearToSend(1, false); }, 1,
       "plover: CTS is false, unable to output - aborting...\n"},
      {"carrier drops during the transfer",
       [] {
         pc::test::OnPeerReceives(1, [](uint8_t byte) {
           if (byte == kAltS) pc::test::SetCarrier(1, false, 100);
         });
       },
       1, "plover: Carrier Lost\n"},
      {"the other end quits after the first file",
       [] {
         WriteWholeFile("HERE.TXT", "old contents");
         static int relays;
         relays = 0;
         HostGivesUpAfterTheHeaderRequest([](uint8_t byte) {
           // The REMOTE relays its last status: this HOST quits meanwhile.
           if (byte == 0xFE && relays++ == 0) pc::test::PeerSends(1, {0x1B, 0x1B}, 100);
         });
       },
       3, "plover: the other end quit before the last file\n"},
  };
  for (const Case& c : cases) {
    Restart();
    c.arrange();
    int code = Run({"--get", "HERE.TXT", "LATER.TXT"});
    EXPECT_EQ(code, c.exitCode) << c.what << "\n" << errors;
    EXPECT_EQ(errors, c.errorLine) << c.what << "\n" << output;
  }
}

TEST_F(ScriptRun, ALaunchNobodyAnswersEndsWithTheProgramsMessageThenWhatToCheckAndExitCodeTwo) {
  int code = Run({"--send", "ok.bin"}, false);
  EXPECT_EQ(code, 2);
  EXPECT_EQ(output, "");
  EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 2) << errors;
  EXPECT_EQ(errors.rfind("Unable to load HOST PLOVER\n", 0), 0u) << errors;
  EXPECT_NE(errors.find("plover: nothing answered PLOVER HOST"), std::string::npos) << errors;
}

TEST_F(ScriptRun, ARunThatCompletesItsPlanSaysNothingOnStandardError) {
  HostGivesUpAfterTheHeaderRequest();
  int code = Run({"--get", "HERE.TXT"});
  EXPECT_EQ(code, 3) << output;
  EXPECT_EQ(errors, "");
}

}  // namespace
}  // namespace control::test
