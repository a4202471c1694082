#include "link/link_messages.h"

#include "link/serial_port.h"
#include "transfer/status_line.h"

bool localAbort = false;
bool peerAbort = false;
bool remoteToHost = false;
// 00h before the first byte: the HOST's five-zero announcement then leaves
// the decoder at 3, as after a completed pair, so the first extended key
// that follows it (FFh 00h) decodes as a key.
uint8_t previousLineByte = 0x00;
uint16_t lastReceived = 256;

void (*showDirectionHook)() = nullptr;
void (*showStatusHook)(uint16_t) = nullptr;
void (*showIoErrorHook)() = nullptr;
void (*exitHandlerHook)() = nullptr;

namespace {

constexpr uint8_t kCtrlX = 0x18;
constexpr uint8_t kCancel = 0x0B;
constexpr uint8_t kQuit = 0x1B;
constexpr uint8_t kHostToRemote = 0x01;
constexpr uint8_t kRemoteToHost = 0x02;
constexpr uint8_t kStatusRelay = 0xFE;
constexpr uint8_t kAcknowledge = 0xFF;

constexpr uint8_t kAfterKeyMessage = 1;
constexpr uint8_t kAfterControlPair = 3;
constexpr int16_t kRelayWaitSeconds = 1;
constexpr uint16_t kIoResultOffset = 30;

void SendAcknowledge() {
  SendByte(kAcknowledge);
  SendByte(kAcknowledge);
}

// Relayed status bytes carry either a status code (1..29) or 30 plus one of
// the file-system result codes the other end can have met.
bool IsRelayedIoResult(uint8_t value) {
  return (value >= 30 && value <= 36) || value == 42 || (value >= 45 && value <= 47) ||
         (value >= 130 && value <= 136) || (value >= 180 && value <= 192);
}

void RelayStatus() {
  uint16_t first = ReceiveByte(kRelayWaitSeconds);
  lastReceived = first;
  uint16_t second = ReceiveByte(kRelayWaitSeconds);
  if (first != second) return;
  // Two timeouts compare equal, but 256 has a low byte of 0: nothing shown.
  uint8_t value = static_cast<uint8_t>(first);
  if (value >= 1 && value <= 29) {
    if (showStatusHook) showStatusHook(first);
  } else if (IsRelayedIoResult(value)) {
    ioResult = static_cast<uint16_t>(first - kIoResultOffset);
    if (showIoErrorHook) showIoErrorHook();
  }
}

void ActOnControlPair(uint8_t value) {
  switch (value) {
    case kQuit:
      SendAcknowledge();
      if (exitHandlerHook) exitHandlerHook();
      break;
    case kCancel:
      localAbort = true;
      SendAcknowledge();
      break;
    case kHostToRemote:
    case kRemoteToHost:
      remoteToHost = value == kRemoteToHost;
      if (showDirectionHook) showDirectionHook();
      break;
    case kStatusRelay:
      RelayStatus();
      break;
    default:
      break;
  }
}

}  // namespace

void SendPair(uint8_t value) {
  if (value == kCtrlX) value = kCancel;
  if (value == kCancel) {
    SendByte(kCancel);
    SendByte(kCancel);
    return;
  }
  SendByte(static_cast<uint8_t>(~value));
  SendByte(value);
}

bool DecodeLineByte(uint8_t received, uint8_t& key) {
  uint8_t previous = previousLineByte;
  if ((received ^ previous) == 0xFF) {
    previousLineByte = kAfterKeyMessage;
    key = received;
    return true;
  }
  if (received == previous) {
    previousLineByte = kAfterControlPair;
    ActOnControlPair(received);
    return false;
  }
  previousLineByte = received;
  return false;
}
