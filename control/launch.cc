#include "control/launch.h"

#include <cstdint>
#include <string_view>

#include "console/console.h"
#include "control/configuration.h"
#include "control/form.h"
#include "control/startup.h"
#include "link/link_messages.h"
#include "link/protocol.h"
#include "link/serial_port.h"
#include "pc/clock.h"
#include "pc/process.h"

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

constexpr uint8_t kCarriageReturn = 0x0D;
constexpr uint8_t kAnnouncementByte = 0x00;
constexpr int kAnnouncementLength = 5;
constexpr int16_t kAnnouncementWaitSeconds = 10;
constexpr int kAnnounceAttempts = 4;
constexpr int16_t kAnswerWaitSeconds = 3;
constexpr uint32_t kFailurePauseMs = 3000;

[[noreturn]] void FailStartup(std::string_view message) {
  console::WriteText(message);
  console::LineBreak();
  pc::PauseMs(kFailurePauseMs);
  // ExitHandler is registered: the Halt runs it.
  pc::Halt(pc::kExitCodes.startFailed);
}

void SendRowAsKeys(int row) {
  const FieldText& field = FieldOfRow(row);
  for (char c : field.view()) SendPair(static_cast<uint8_t>(c));
}

// Empties the receive ring without waiting. Once an announcement has gone
// out, a carriage return met on the way is the REMOTE's answer: on a fast
// line the whole form fill may already be here, and the key messages after
// the 0Dh belong to the key loop, so the discard stops there and reports
// it. Before the first announcement no answer can be due (the REMOTE types
// nothing until it has seen the five 00h), so everything is dropped.
bool DiscardUntilAnswer(bool answerDue) {
  uint8_t received;
  while (TryReadByte(received)) {
    if (answerDue && received == kCarriageReturn) return true;
  }
  return false;
}

}  // namespace

void LaunchHost() {
  if ((ReturnPortToKestrel() >> 8) == kKestrelInstalled) FailStartup(kText.kestrelOnRemote);
  for (char c : kText.hostLaunchCommand) SendByte(static_cast<uint8_t>(c));
  ReadConfiguration();
  int zerosNeeded = kAnnouncementLength;
  do {
    uint16_t received = ReceiveByte(kAnnouncementWaitSeconds);
    if (received == kAnnouncementByte) {
      --zerosNeeded;
    } else {
      zerosNeeded = kAnnouncementLength;
    }
    if (received == kTimedOut) FailStartup(kText.hostNotLoaded);
  } while (zerosNeeded != 0);
  SendPair(kCarriageReturn);
  SendRowAsKeys(kHostPathRow);
  SendPair(kCarriageReturn);
  SendRowAsKeys(kRemotePathRow);
  SendPair(kCarriageReturn);
  if (linkState.remoteToHost) {
    SendPair(kExtendedPrefix);
    SendPair(kAltD);
  }
}

void AnnounceHost() {
  int attemptsLeft = kAnnounceAttempts;
  bool announced = false;
  for (;;) {
    bool answered = DiscardUntilAnswer(announced);
    for (int i = 0; i < kAnnouncementLength; ++i) SendByte(kAnnouncementByte);
    announced = true;
    // The REMOTE counts this announcement too; with the answer in hand
    // there is nothing left to wait for.
    if (answered) return;
    uint16_t received = ReceiveByte(kAnswerWaitSeconds);
    --attemptsLeft;
    if (received == kCarriageReturn) return;
    if (attemptsLeft == 0) FailStartup(kText.remoteSilent);
  }
}
