#include "control/startup.h"

#include <string_view>

#include "console/console.h"
#include "control/form.h"
#include "control/launch.h"
#include "control/transfer_command.h"
#include "control/transfer_window.h"
#include "link/link_messages.h"
#include "link/protocol.h"
#include "link/reactions.h"
#include "link/serial_port.h"
#include "pc/clock.h"
#include "pc/kestrel_service.h"
#include "transfer/status_line.h"

namespace control {

StartupState startup;

void StartupState::Reset() {
  *this = StartupState();
}

namespace {

constexpr std::string_view kHostWord = "HOST";
constexpr std::string_view kRemoteWord = "REMOTE";

constexpr std::string_view kBadPortMessage = "Port number must be 1 or 2";
constexpr std::string_view kNoKestrelMessage = "KESTREL not found, aborting...";
constexpr std::string_view kKestrelPortMessage = "Only com 1 and com2 are supported, aborting ...";
constexpr std::string_view kOpenFailedMessage = "Unable to open com ";

constexpr uint32_t kMessagePauseMs = 3000;
constexpr uint32_t kHostHandBackPauseMs = 3000;
constexpr std::string_view kFormBlanks = "                                ";
static_assert(kFormBlanks.size() == 32);
constexpr uint16_t kFirstFormColumn = 14;
constexpr uint8_t kUnderlineStart = 6;
constexpr uint8_t kUnderlineEnd = 7;

bool IsPortOneOrTwo(uint16_t port) {
  return port == 1 || port == 2;
}

// The ends of start-up before the port is opened: message, pause, end.
[[noreturn]] void EndBeforePortOpen(std::string_view message) {
  console::WriteText(message);
  console::LineBreak();
  pc::PauseMs(kMessagePauseMs);
  pc::Halt(pc::kExitCodes.startFailed);
}

int DigitValue(char c, int radix) {
  int value = -1;
  if (c >= '0' && c <= '9') value = c - '0';
  if (c >= 'a' && c <= 'f') value = c - 'a' + 10;
  if (c >= 'A' && c <= 'F') value = c - 'A' + 10;
  return value < radix ? value : -1;
}

// A whole number as the runtime reads one: optional sign, then decimal
// digits or "$" and hexadecimal digits; the value must fit in 32 bits.
bool ReadWholeNumber(std::string_view word, uint32_t& value) {
  size_t at = 0;
  bool negative = false;
  if (at < word.size() && (word[at] == '+' || word[at] == '-')) negative = word[at++] == '-';
  int radix = 10;
  if (at < word.size() && word[at] == '$') {
    radix = 16;
    ++at;
  }
  if (at == word.size()) return false;
  uint64_t magnitude = 0;
  for (; at < word.size(); ++at) {
    int digit = DigitValue(word[at], radix);
    if (digit < 0) return false;
    magnitude = magnitude * radix + digit;
    if (magnitude > UINT32_MAX) return false;
  }
  value = static_cast<uint32_t>(negative ? 0u - magnitude : magnitude);
  return true;
}

void UpperCaseRoleWord() {
  for (int i = 0; i < startup.firstParameter.length; ++i) {
    char& c = startup.firstParameter.chars[i];
    c = static_cast<char>(pc::UpperCase(static_cast<uint8_t>(c)));
  }
}

// The HOST end drives the port KESTREL uses, from now until ExitHandler.
void TakePortAtHostEnd() {
  uint16_t answer = TakePortFromKestrel();
  if ((answer >> 8) != pc::kKestrelInstalled) EndBeforePortOpen(kNoKestrelMessage);
  startup.portNumber = answer & 0xFF;
  if (!IsPortOneOrTwo(startup.portNumber)) {
    console::WriteText(kKestrelPortMessage);
    console::LineBreak();
    pc::PauseMs(kMessagePauseMs);
    ReturnPortToKestrel();
    pc::Halt(pc::kExitCodes.startFailed);
  }
}

void InitialiseForm() {
  for (FieldText& field : form.fieldText) field.Assign(kFormBlanks);
  form.editLine.Assign(kFormBlanks);
  form.cursorColumn = kFirstFormColumn;
}

// A status the link shows (a relayed one, "Carrier Lost"), watched first.
void ShowLinkStatus(uint16_t code) {
  linkStatusWatch.seen();
  transfer::ShowStatus(code);
}

void ShowRelayedIoError(uint16_t result) {
  linkStatusWatch.seen();
  transfer::statusLine.ioResult = result;
  transfer::ShowIoError();
}

void WatchNothing() {}

std::string_view FileNameField() {
  return FieldOfRow(kFileNameRow).view();
}

}  // namespace

LinkStatusWatch linkStatusWatch = {.seen = WatchNothing};

void LinkStatusWatch::Reset() {
  seen = WatchNothing;
}

void ConnectUnits() {
  serial::linkReactions = {
      .showDirection = ShowDirection,
      .showStatus = ShowLinkStatus,
      .showIoError = ShowRelayedIoError,
      .exitHandler = ExitHandler,
  };
  transfer::formAccess = {
      .fileNameField = FileNameField,
      .placeCursor = PlaceFormCursor,
      .awaitAnswer = AwaitAnswer,
  };
}

bool IsHostEnd() {
  return startup.firstParameter == kHostWord;
}
bool IsRemoteEnd() {
  return startup.firstParameter == kRemoteWord;
}

bool ParseCommandLine() {
  int words = pc::ParamCount();
  if (words == 0) {
    startup.firstParameter.Assign(kRemoteWord);
  } else {
    startup.firstParameter.Assign(pc::ParamStr(1));
  }
  startup.portNumber = 1;
  bool valid = true;
  if (words >= 2) {
    uint32_t value = 0;
    valid = ReadWholeNumber(pc::ParamStr(2), value);
    if (valid) startup.portNumber = static_cast<uint16_t>(value);
  }
  // "plover 2" means the REMOTE end on COM2; only the first character counts.
  std::string_view first = pc::ParamStr(1);
  if (!first.empty() && (first[0] == '1' || first[0] == '2')) {
    startup.portNumber = static_cast<uint16_t>(first[0] - '0');
    startup.firstParameter.Assign(kRemoteWord);
  }
  return valid;
}

uint16_t TakePortFromKestrel() {
  return pc::KestrelService(pc::kKestrelTakePortAx);
}
uint16_t ReturnPortToKestrel() {
  return pc::KestrelService(pc::kKestrelReturnPortAx);
}

void ResetScreen() {
  console::SetWindow(1, 1, 80, 25);
  console::SetBackground(0);
  console::SetTextColor(7);
  console::ClearScreen();
}

void ExitHandler() {
  if (!startup.exitHandlerStarted) {
    startup.exitHandlerStarted = true;
    RemovePartialReception();
    // Ended from outside (SIGTERM, SIGHUP): the other end is told to leave
    // as after ESC, Q, rather than being left waiting in its window.
    if (pc::EndRequested() && serial::serialPort.portOpen &&
        serial::SendByteIfClear(serial::kQuitByte)) {
      serial::SendByteIfClear(serial::kQuitByte);
    }
    serial::ClosePort();
    if (IsHostEnd()) pc::PauseMs(kHostHandBackPauseMs);
  }
  if (IsHostEnd() && !startup.portReturned) {
    startup.portReturned = true;
    ReturnPortToKestrel();  // if KESTREL is gone, we end anyway
  }
  // Out of the chain, so that the end of the process runs the procedures
  // registered before us and not this one again. Before registration (the
  // port could not be opened) the chain is left as it is.
  if (startup.exitHandlerRegistered) {
    startup.exitHandlerRegistered = false;
    pc::SetExitProc(startup.savedExitProc);
  }
  ResetScreen();
  console::SetCursorShape(kUnderlineStart, kUnderlineEnd);
  // After a lost carrier (or any other Halt that ran us) the first end's
  // code stays the process's code.
  pc::Halt(startup.exitHandlerCode);
}

void StartPlover() {
  // ExitHandler runs once, and a second entry (an end requested while it
  // pauses at the HOST end) only finishes what is left: a start begins with
  // none of it done.
  startup.Reset();
  ConnectUnits();

  console::DisableBreakCheck();
  bool secondWordValid = ParseCommandLine();
  if (!secondWordValid || !IsPortOneOrTwo(startup.portNumber)) EndBeforePortOpen(kBadPortMessage);
  UpperCaseRoleWord();
  // Before KESTREL lends us its port and before anything goes down the
  // line: a screen that cannot be shown would end us in the middle of the
  // start-up exchange and strand the other end.
  if (!console::TerminalUsable()) pc::Halt(pc::kExitCodes.startFailed);
  if (IsHostEnd()) TakePortAtHostEnd();

  InitialiseForm();

  serial::ResetReceiveStats();
  if (!serial::OpenPort(startup.portNumber)) {
    console::WriteText(kOpenFailedMessage);
    console::WriteNumber(startup.portNumber);
    console::LineBreak();
    pc::PauseMs(kMessagePauseMs);
    startup.exitHandlerCode = pc::kExitCodes.startFailed;
    ExitHandler();
  }

  startup.savedExitProc = pc::GetExitProc();
  pc::SetExitProc(ExitHandler);
  startup.exitHandlerRegistered = true;
}

void RunPlover() {
  StartPlover();
  if (IsRemoteEnd()) {
    LaunchHost();
  } else if (IsHostEnd()) {
    AnnounceHost();
  }
  DrawTransferWindow();
}

}  // namespace control
