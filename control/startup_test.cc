/*
 * Tests start-up and the exit handler on the test virtual PC. Each case resets the PC and the
 * form, gives the program command-line words, wires in-memory serial lines and, when wanted, a
 * fake KESTREL on a socket pair. It then runs StartPlover or an ending through Run. Run catches
 * the process end the test PC throws and measures virtual time, so each 3000 ms pause shows up
 * exactly in afterMs. The tables cover parsing, every start-up failure, both roles' start and
 * every way out after registration.
 */
#include "control/startup.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "console/console.h"
#include "control/form.h"
#include "control/program.h"
#include "control/transfer_window.h"
#include "link/link_messages.h"
#include "link/reactions.h"
#include "link/serial_port.h"
#include "pc/kestrel_service.h"
#include "pc/ports.h"
#include "pc/process.h"
#include "pc/testing.h"
#include "transfer/form_access.h"
#include "transfer/status_line.h"

namespace control {
namespace {

// Interrupt-mask bits for the two lines: cleared while that port is open, set again once it is
// closed.
constexpr uint8_t kCom1MaskBit = 0x10;
constexpr uint8_t kCom2MaskBit = 0x08;

// Records each run of the exit procedure registered before ExitHandler, to show the chain beneath
// it runs exactly once.
std::vector<std::string> outerExits;
void OuterExitProcedure() {
  outerExits.push_back("outer");
}

// Screen rows come back padded with blanks; stripping them lets a row be compared with a bare
// message.
std::string Trimmed(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// The buffers are static so the argv pointers outlive this call. The program name goes first so
// the given words start at ParamStr(1).
void SetWords(const std::vector<std::string>& words) {
  static std::vector<std::string> storage;
  static std::vector<char*> argv;
  storage = words;
  storage.insert(storage.begin(), "plover");
  argv.clear();
  for (std::string& word : storage) argv.push_back(word.data());
  // Null-terminated like a real argv.
  argv.push_back(nullptr);
  pc::SetCommandLine(static_cast<int>(storage.size()), argv.data());
}

// A KESTREL above the program: the channel's far end, with its answers
// queued before the program asks.
class FakeKestrel {
 public:
  // The answers are written before the program asks, so its requests find them already queued on
  // the far end. The far end's descriptor number goes into the environment variable the program
  // reads.
  explicit FakeKestrel(std::vector<uint8_t> answers) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
    ours_ = fds[0];
    theirs_ = fds[1];
    if (!answers.empty() && write(ours_, answers.data(), answers.size()) < 0) std::abort();
    setenv(pc::kKestrelFdVariable, std::to_string(theirs_).c_str(), 1);
  }
  // Unsetting the variable leaves later cases with no KESTREL unless they make one.
  ~FakeKestrel() {
    unsetenv(pc::kKestrelFdVariable);
    close(ours_);
    close(theirs_);
  }
  // The requests the program made.
  std::vector<uint8_t> Requests() {
    std::vector<uint8_t> got;
    uint8_t buffer[16];
    ssize_t n;
    // MSG_DONTWAIT drains only what is already queued and stops when the socket is empty. Each
    // call therefore returns just the requests made since the last call.
    while ((n = recv(ours_, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
      got.insert(got.end(), buffer, buffer + n);
    }
    return got;
  }

 private:
  int ours_ = -1;
  int theirs_ = -1;
};

// ended stays false when the operation returned normally; afterMs is virtual milliseconds spent.
struct Ending {
  bool ended = false;
  int exitCode = -1;
  uint64_t afterMs = 0;
};

class StartupTest : public ::testing::Test {
 protected:
  // The form gets "x" and column 30, and the role word and port get empty and 0. This way the
  // values StartPlover or ParseCommandLine write can be told from leftovers. The outer exit
  // procedure is registered so the chain below ExitHandler can be checked.
  void SetUp() override {
    unsetenv(pc::kKestrelFdVariable);
    pc::test::Reset();
    ResetProgram();
    console::test::UseHeadless();
    outerExits.clear();
    pc::SetExitProc(OuterExitProcedure);
    startup.firstParameter.Assign("");
    startup.portNumber = 0;
    serial::linkReactions.Reset();
    transfer::formAccess.Reset();
    for (FieldText& field : form.fieldText) field.Assign("x");
    form.editLine.Assign("x");
    form.cursorColumn = 30;
  }
  void TearDown() override {
    serial::ClosePort();
    unsetenv(pc::kKestrelFdVariable);
  }

  // Runs an operation that may end the process; how it ended.
  template <typename Operation>
  static Ending Run(Operation operation) {
    // A Halt on the test PC throws ProcessEnded instead of ending the test binary; its code is
    // kept.
    Ending ending;
    uint64_t start = pc::test::NowMs();
    try {
      operation();
    } catch (const pc::test::ProcessEnded& ended) {
      ending.ended = true;
      ending.exitCode = ended.exitCode;
    }
    ending.afterMs = pc::test::NowMs() - start;
    return ending;
  }

  // After ExitHandler: whole screen cleared in light grey on black, cursor
  // at the top left and underlined.
  static void ExpectScreenReset() {
    EXPECT_TRUE(console::test::FullScreen());
    for (int row = 1; row <= 25; ++row) EXPECT_EQ(Trimmed(console::test::RowText(row)), "");
    EXPECT_EQ(console::test::TextColorAt(40, 12), 7);
    EXPECT_EQ(console::test::BackgroundAt(40, 12), 0);
    EXPECT_EQ(console::test::CursorScreenX(), 1);
    EXPECT_EQ(console::test::CursorScreenY(), 1);
    EXPECT_EQ(console::test::CursorStartLine(), 6);
  }
};

// Traced cases: "65538" is 0x10002 and keeps 2 in 16 bits. "-1" is 0xFFFFFFFF and keeps 0xFFFF.
// "4294967297" overflows 32 bits and is invalid, leaving port 1. With "2" "X" the first word still
// sets port 2 though the second word fails. The role word is not upper-cased here, and a long word
// is cut to 80 characters.
TEST_F(StartupTest, CommandLineTable) {
  const std::string longWord(100, 'w');
  const struct {
    std::vector<std::string> words;
    bool valid;
    std::string roleWord;  // before upper-casing
    uint16_t port;
  } cases[] = {
      {{}, true, "REMOTE", 1},
      {{"2"}, true, "REMOTE", 2},
      {{"1X"}, true, "REMOTE", 1},
      {{"2", "1"}, true, "REMOTE", 2},
      {{"2", "X"}, false, "REMOTE", 2},
      {{"remote", "2"}, true, "remote", 2},
      {{"REMOTE", "$2"}, true, "REMOTE", 2},
      {{"REMOTE", "+2"}, true, "REMOTE", 2},
      {{"REMOTE", "3"}, true, "REMOTE", 3},
      {{"REMOTE", "0"}, true, "REMOTE", 0},
      {{"REMOTE", "-1"}, true, "REMOTE", 0xFFFF},
      {{"REMOTE", "65538"}, true, "REMOTE", 2},
      {{"REMOTE", "$10001"}, true, "REMOTE", 1},
      {{"REMOTE", "$fFfE"}, true, "REMOTE", 0xFFFE},
      {{"REMOTE", "4294967295"}, true, "REMOTE", 0xFFFF},
      {{"REMOTE", "4294967297"}, false, "REMOTE", 1},
      {{"REMOTE", "$"}, false, "REMOTE", 1},
      {{"REMOTE", "-"}, false, "REMOTE", 1},
      {{"REMOTE", "2x"}, false, "REMOTE", 1},
      {{"REMOTE", "$2G"}, false, "REMOTE", 1},
      {{"REMOTE", "2", "junk"}, true, "REMOTE", 2},
      {{"host"}, true, "host", 1},
      {{"HOST", "3"}, true, "HOST", 3},
      {{"HOSTS", "2"}, true, "HOSTS", 2},
      {{longWord}, true, longWord.substr(0, 80), 1},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const std::string& word : c.words) line += word + " ";
    SCOPED_TRACE("words: " + line);
    // No SetUp between cases: ParseCommandLine sets port 1 itself before reading the words.
    SetWords(c.words);
    EXPECT_EQ(ParseCommandLine(), c.valid);
    EXPECT_EQ(startup.firstParameter.view(), c.roleWord);
    EXPECT_EQ(startup.portNumber, c.port);
  }
}

// One message pause gives 3000 ms. The HOST open failure takes 6000 ms: the message pause, then
// ExitHandler's pause before the port goes back.
TEST_F(StartupTest, StartUpFailuresTable) {
  // Before the port is opened the message stays and nothing is touched;
  // from the opening on, ExitHandler ends the run and resets the screen.
  const struct {
    std::vector<std::string> words;
    std::vector<uint8_t> kestrelAnswers;  // empty: no KESTREL
    const char* message;                  // still on the screen at the end
    uint64_t endsAfterMs;
    std::vector<uint8_t> kestrelRequests;
  } cases[] = {
      {{"2", "X"}, {}, "Port number must be 1 or 2", 3000, {}},
      {{"REMOTE", "3"}, {}, "Port number must be 1 or 2", 3000, {}},
      {{"REMOTE", "0"}, {}, "Port number must be 1 or 2", 3000, {}},
      {{"REMOTE", "-1"}, {}, "Port number must be 1 or 2", 3000, {}},
      {{"HOST", "3"}, {1, 0x80}, "Port number must be 1 or 2", 3000, {}},
      {{"HOST"}, {}, "KESTREL not found, aborting...", 3000, {}},
      {{"host"},
       {3, 0x80},
       "Only com 1 and com2 are supported, aborting ...",
       3000,
       {pc::kKestrelTakePort, pc::kKestrelReturnPort}},
      {{}, {}, nullptr, 3000, {}},     // "Unable to open com 1"
      {{"2"}, {}, nullptr, 3000, {}},  // "Unable to open com 2"
      {{"HOST"}, {2, 0x80}, nullptr, 6000, {pc::kKestrelTakePort, pc::kKestrelReturnPort}},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const std::string& word : c.words) line += word + " ";
    SCOPED_TRACE("words: " + line);
    SetUp();
    // Lines are wired only where the ending comes before the opening, showing the port stays
    // closed even when it could open. The other cases leave them unwired so OpenPort fails.
    bool portsWired = c.message != nullptr;
    if (portsWired) {
      pc::test::WireMemoryLine(1);
      pc::test::WireMemoryLine(2);
    }
    // Taken before the run to show no failure leaves a line's mask bit changed.
    uint8_t mask = pc::test::PicMask();
    std::unique_ptr<FakeKestrel> kestrel;
    // Cases with no answers get no KESTREL at all, so the HOST case finds none.
    if (!c.kestrelAnswers.empty()) kestrel = std::make_unique<FakeKestrel>(c.kestrelAnswers);
    SetWords(c.words);

    Ending ending = Run(StartPlover);

    EXPECT_TRUE(ending.ended);
    EXPECT_EQ(ending.exitCode, pc::kExitCodes.startFailed);
    EXPECT_EQ(ending.afterMs, c.endsAfterMs);
    if (c.message) {
      EXPECT_EQ(Trimmed(console::test::RowText(1)), c.message);
      EXPECT_FALSE(console::test::FullScreen());
    } else {
      ExpectScreenReset();
    }
    EXPECT_EQ(pc::test::PicMask(), mask);
    EXPECT_FALSE(serial::serialPort.portOpen);
    // ExitHandler was not registered yet: the chain before it runs as it was.
    EXPECT_EQ(outerExits, std::vector<std::string>{"outer"});
    if (kestrel) {
      EXPECT_EQ(kestrel->Requests(), c.kestrelRequests);
    }
    TearDown();
  }
}

// "hosts" upper-cases to "HOSTS", which is not "HOST", so that case asks nothing of KESTREL and
// keeps the word-given port.
TEST_F(StartupTest, RemoteStartUpInitialisesTheFormOpensThePortAndRegistersExitHandler) {
  const struct {
    std::vector<std::string> words;
    int port;
    const char* roleWord;
  } cases[] = {
      {{}, 1, "REMOTE"},
      {{"2"}, 2, "REMOTE"},
      {{"remote", "$2"}, 2, "REMOTE"},
      {{"hosts", "2"}, 2, "HOSTS"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.roleWord + std::to_string(c.port));
    SetUp();
    pc::test::WireMemoryLine(c.port);
    FakeKestrel kestrel({});
    SetWords(c.words);

    Ending ending = Run(StartPlover);

    EXPECT_FALSE(ending.ended);
    EXPECT_EQ(ending.afterMs, 0u);
    EXPECT_EQ(startup.firstParameter.view(), c.roleWord);
    EXPECT_EQ(startup.portNumber, c.port);
    EXPECT_TRUE(serial::serialPort.portOpen);
    // The opened line's mask bit is cleared.
    EXPECT_EQ(pc::test::PicMask() & (c.port == 1 ? kCom1MaskBit : kCom2MaskBit), 0);
    for (const FieldText& field : form.fieldText) EXPECT_EQ(field.view(), std::string(32, ' '));
    EXPECT_EQ(form.editLine.view(), std::string(32, ' '));
    EXPECT_EQ(form.cursorColumn, 14);
    EXPECT_EQ(pc::GetExitProc(), &ExitHandler);
    EXPECT_EQ(startup.savedExitProc, &OuterExitProcedure);
    EXPECT_EQ(serial::linkReactions.showDirection, &ShowDirection);
    // Calls through the installed reactions must reach the status line, the way the link would
    // call them.
    serial::linkReactions.showStatus(serial::kStatusTimeout);
    EXPECT_EQ(transfer::statusLine.lastStatus, serial::kStatusTimeout)
        << "a status from the link is shown";
    serial::linkReactions.showIoError(2);
    EXPECT_EQ(transfer::statusLine.ioResult, 2)
        << "a relayed result is shown like one of this end's own";
    // The engines' file-name access reads the first form field.
    EXPECT_EQ(transfer::formAccess.fileNameField(), form.fieldText[0].view());
    EXPECT_EQ(serial::linkReactions.exitHandler, &ExitHandler);
    EXPECT_TRUE(kestrel.Requests().empty());  // neither role asks KESTREL here
    EXPECT_TRUE(outerExits.empty());
    TearDown();
  }
}

// KESTREL answers with port 2, which overrides the "1" on the command line.
TEST_F(StartupTest, HostTakesItsPortFromKestrelAndGivesItBackThreeSecondsIntoTheEnd) {
  pc::test::WireMemoryLine(2);
  FakeKestrel kestrel({2, 0x80});
  SetWords({"host", "1"});
  ASSERT_FALSE(Run(StartPlover).ended);
  EXPECT_EQ(startup.firstParameter.view(), "HOST");
  EXPECT_EQ(startup.portNumber, 2);
  EXPECT_TRUE(serial::serialPort.portOpen);
  // Only the take request so far; Requests drains, so the next call shows just what the exit
  // added.
  EXPECT_EQ(kestrel.Requests(), std::vector<uint8_t>{pc::kKestrelTakePort});

  // The HOST end's exit spends its 3000 ms pause before the return request.
  Ending ending = Run(ExitHandler);
  EXPECT_EQ(ending.exitCode, 0);
  EXPECT_EQ(ending.afterMs, 3000u);
  EXPECT_EQ(kestrel.Requests(), std::vector<uint8_t>{pc::kKestrelReturnPort});
  EXPECT_FALSE(serial::serialPort.portOpen);
  EXPECT_EQ(pc::test::PicMask() & kCom2MaskBit, kCom2MaskBit);
  ExpectScreenReset();
}

// Each case starts afresh as the REMOTE end on COM1 and then ends one way.
TEST_F(StartupTest, EveryEndAfterStartUpRunsExitHandlerOnceThenTheChainBeforeIt) {
  const struct {
    const char* name;
    void (*end)();
    int exitCode;
    std::vector<uint8_t> lastWords;  // what went down the line on the way out
  } cases[] = {
      {"ExitHandler called directly", [] { ExitHandler(); }, 0, {}},
      {"a Halt of the program's own", [] { pc::Halt(0); }, 0, {}},
      {"SIGTERM, which tells the other end to leave",
       [] {
         // The port read after the raise gives the pending signal its point to end the run; the
         // code is 128 plus the signal.
         std::raise(SIGTERM);
         pc::ReadPort(0x21);
       },
       128 + SIGTERM,
       {0x1B, 0x1B}},
      {"SIGHUP, likewise",
       [] {
         std::raise(SIGHUP);
         pc::ReadPort(0x21);
       },
       128 + SIGHUP,
       {0x1B, 0x1B}},
      {"a quit pair from the other end",
       [] {
         uint8_t key;
         serial::DecodeLineByte(0x1B, key);
         serial::DecodeLineByte(0x1B, key);
       },
       0,
       {0xFF, 0xFF}},
      {"a carrier lost for good",
       [] {
         // With the carrier gone, the read ends the run with code 1 and sends nothing.
         pc::test::SetCarrier(1, false);
         uint8_t value;
         serial::TryReadByte(value);
       },
       1,
       {}},
      {"a line that stays blocked",
       [] {
         pc::test::SetClearToSend(1, false);
         serial::SendByte(0x41);
       },
       1,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    pc::test::WireMemoryLine(1);
    SetWords({});
    serial::linkState.previousLineByte = 0x03;
    ASSERT_FALSE(Run(StartPlover).ended);
    // A coloured window and a cleared screen are set up so ExpectScreenReset shows that
    // ExitHandler really restored the whole screen.
    console::SetWindow(19, 10, 63, 18);
    console::SetTextColor(14);
    console::SetBackground(1);
    console::ClearScreen();
    // Drains what start-up sent so only the bytes sent on the way out are compared.
    pc::test::TakeSent(1);

    Ending ending = Run(c.end);

    EXPECT_TRUE(ending.ended);
    EXPECT_EQ(ending.exitCode, c.exitCode);
    EXPECT_EQ(pc::test::TakeSent(1), c.lastWords);
    EXPECT_FALSE(serial::serialPort.portOpen);
    EXPECT_EQ(pc::test::PicMask() & kCom1MaskBit, kCom1MaskBit);
    EXPECT_EQ(pc::GetInterruptVector(0x0C), nullptr);
    // The outer procedure ran once, after ExitHandler took itself out of the chain.
    EXPECT_EQ(outerExits, std::vector<std::string>{"outer"});
    // Nothing remains in the chain once it has run through.
    EXPECT_EQ(pc::GetExitProc(), nullptr);
    ExpectScreenReset();
    TearDown();
  }
}

// Text written after the reset lands on row 1, showing the window is the whole screen again.
TEST_F(StartupTest, ResetScreenClearsTheWholeScreenInLightGreyOnBlack) {
  console::SetWindow(19, 10, 63, 18);
  console::SetTextColor(14);
  console::SetBackground(1);
  console::ClearScreen();
  console::WriteText("form");
  ResetScreen();
  for (int row = 1; row <= 25; ++row) EXPECT_EQ(Trimmed(console::test::RowText(row)), "");
  EXPECT_EQ(console::test::BackgroundAt(19, 10), 0);
  EXPECT_EQ(console::test::TextColorAt(80, 25), 7);
  EXPECT_EQ(console::test::CursorScreenX(), 1);
  EXPECT_EQ(console::test::CursorScreenY(), 1);
  console::WriteText("at the top");
  EXPECT_EQ(Trimmed(console::test::RowText(1)), "at the top");
}

}  // namespace
}  // namespace control
