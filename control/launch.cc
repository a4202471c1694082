#include "control/launch.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "cli/command_run.h"
#include "console/console.h"
#include "control/configuration.h"
#include "control/form.h"
#include "control/startup.h"
#include "link/link_messages.h"
#include "link/protocol.h"
#include "link/serial_port.h"
#include "pc/ascii.h"
#include "pc/clock.h"
#include "pc/kestrel_service.h"
#include "pc/line.h"
#include "pc/process.h"

namespace control {

namespace {

struct LaunchTexts {
  std::string_view hostLaunchCommand;
  std::string_view kestrelOnRemote;
  std::string_view hostNotLoaded;
  std::string_view remoteSilent;
};
constexpr LaunchTexts kText = {
    .hostLaunchCommand = "PLOVER HOST\r",
    .kestrelOnRemote = "KESTREL found on REMOTE end, check docs on how to install, aborting...",
    .hostNotLoaded = "Unable to load HOST PLOVER",
    .remoteSilent = "Error - Remote end not talking, aborting..",
};

constexpr uint8_t kAnnouncementByte = 0x00;
constexpr int kAnnouncementLength = 5;
constexpr int16_t kAnnouncementWaitSeconds = 10;
constexpr int kAnnounceAttempts = 4;
constexpr int16_t kAnswerWaitSeconds = 3;
constexpr uint32_t kFailurePauseMs = 3000;

// The line under "Unable to load HOST PLOVER" on standard error: what this
// end saw, and where a newcomer's first launch usually goes wrong.
constexpr std::string_view kNothingAnswered =
    "plover: nothing answered PLOVER HOST on COM%d (%s) within %d s: check that kestrel "
    "runs on the other computer, on the same line and at the same speed, and PLOVER_COM%d";
constexpr std::string_view kNotAHost =
    "plover: COM%d (%s) answered PLOVER HOST, but not as a HOST end: check that kestrel "
    "(not a shell or another program) serves the other end, at the same speed, and "
    "PLOVER_COM%d";
constexpr std::string_view kAnsweredText =
    "plover: COM%d (%s) answered PLOVER HOST with \"%s\", not as a HOST end: check that kestrel "
    "serves the other end with plover installed beside it, and PLOVER_COM%d";
constexpr size_t kAnswerQuoteLength = 60;
constexpr std::string_view kLaunchEcho = "PLOVER HOST";

[[noreturn]] void FailStartup(std::string_view message, std::string_view explanation = {}) {
  console::WriteText(message);
  console::LineBreak();
  if (!explanation.empty()) pc::WriteErrorLine(explanation);
  pc::PauseMs(kFailurePauseMs);
  // ExitHandler is registered: the Halt runs it.
  pc::Halt(pc::kExitCodes.startFailed);
}

// What came back instead of a HOST's announcement, as text: the last whole
// line that is not the echo of the launch command (a console's answer such
// as "Unable to start PLOVER", or a shell's "command not found").
struct AnswerSeen {
  bool anything = false;
  std::string line;   // printable bytes since the last line end
  std::string quote;  // the last whole line worth showing
  void Take(uint8_t byte) {
    anything = true;
    if (byte == '\r' || byte == '\n') {
      std::string_view text(line);
      bool echo = text.size() >= kLaunchEcho.size() &&
                  text.substr(text.size() - kLaunchEcho.size()) == kLaunchEcho;
      if (!line.empty() && !echo) quote = line;
      line.clear();
    } else if (byte >= 0x20 && byte < 0x7F && line.size() < kAnswerQuoteLength) {
      line.push_back(static_cast<char>(byte));
    }
  }
};

std::string WhyHostNotLoaded(const AnswerSeen& seen) {
  int port = startup.portNumber;
  std::string wiring = pc::WiringFor(port);
  char line[400];
  if (!seen.quote.empty()) {
    std::snprintf(line, sizeof line, kAnsweredText.data(), port, wiring.c_str(), seen.quote.c_str(),
                  port);
  } else if (seen.anything) {
    std::snprintf(line, sizeof line, kNotAHost.data(), port, wiring.c_str(), port);
  } else {
    std::snprintf(line, sizeof line, kNothingAnswered.data(), port, wiring.c_str(),
                  static_cast<int>(kAnnouncementWaitSeconds), port);
  }
  return line;
}

void SendRowAsKeys(int row) {
  const FieldText& field = FieldOfRow(row);
  for (char c : field.view()) serial::SendPair(static_cast<uint8_t>(c));
}

// Empties the receive ring without waiting. Once an announcement has gone
// out, a carriage return met on the way is the REMOTE's answer: on a fast
// line the whole form fill may already be here, and the key messages after
// the 0Dh belong to the key loop, so the discard stops there and reports
// it. Before the first announcement no answer can be due (the REMOTE types
// nothing until it has seen the five 00h), so everything is dropped.
bool DiscardUntilAnswer(bool answerDue) {
  uint8_t received;
  while (serial::TryReadByte(received)) {
    if (answerDue && received == pc::kCarriageReturn) return true;
  }
  return false;
}

}  // namespace

void LaunchHost() {
  if ((ReturnPortToKestrel() >> 8) == pc::kKestrelInstalled) FailStartup(kText.kestrelOnRemote);
  for (char c : kText.hostLaunchCommand) serial::SendByte(static_cast<uint8_t>(c));
  ReadConfiguration();
  int zerosNeeded = kAnnouncementLength;
  AnswerSeen seen;
  do {
    uint16_t received = serial::ReceiveByte(kAnnouncementWaitSeconds);
    if (received == kAnnouncementByte) {
      --zerosNeeded;
    } else {
      zerosNeeded = kAnnouncementLength;
    }
    if (received == serial::kTimedOut) FailStartup(kText.hostNotLoaded, WhyHostNotLoaded(seen));
    seen.Take(static_cast<uint8_t>(received));
  } while (zerosNeeded != 0);
  serial::SendPair(pc::kCarriageReturn);
  SendRowAsKeys(kHostPathRow);
  serial::SendPair(pc::kCarriageReturn);
  SendRowAsKeys(kRemotePathRow);
  serial::SendPair(pc::kCarriageReturn);
  if (serial::linkState.remoteToHost) {
    serial::SendPair(kExtendedPrefix);
    serial::SendPair(kAltD);
  }
}

void AnnounceHost() {
  int attemptsLeft = kAnnounceAttempts;
  bool announced = false;
  for (;;) {
    bool answered = DiscardUntilAnswer(announced);
    for (int i = 0; i < kAnnouncementLength; ++i) serial::SendByte(kAnnouncementByte);
    announced = true;
    // The REMOTE counts this announcement too; with the answer in hand
    // there is nothing left to wait for.
    if (answered) return;
    uint16_t received = serial::ReceiveByte(kAnswerWaitSeconds);
    --attemptsLeft;
    if (received == pc::kCarriageReturn) return;
    if (attemptsLeft == 0) FailStartup(kText.remoteSilent);
  }
}

}  // namespace control
