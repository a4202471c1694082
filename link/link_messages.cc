#include "link/link_messages.h"

#include "link/protocol.h"
#include "link/serial_port.h"

LinkState linkState;

void LinkState::Reset() {
  *this = LinkState();
}

namespace {

constexpr int16_t kRelayWaitSeconds = 1;

void SendAcknowledge() {
  SendByte(kAcknowledgeByte);
  SendByte(kAcknowledgeByte);
}

// Relayed status bytes carry either a status code (1..29) or 30 plus one of
// the file-system result codes the other end can have met.
bool IsRelayedIoResult(uint8_t value) {
  return (value >= 30 && value <= 36) || value == 42 || (value >= 45 && value <= 47) ||
         (value >= 130 && value <= 136) || (value >= 180 && value <= 192);
}

void RelayStatus() {
  uint16_t first = ReceiveByte(kRelayWaitSeconds);
  linkState.lastReceived = first;
  uint16_t second = ReceiveByte(kRelayWaitSeconds);
  if (first != second) return;
  // Two timeouts compare equal, but kTimedOut has a low byte of 0: nothing shown.
  uint8_t value = static_cast<uint8_t>(first);
  if (value >= 1 && value <= kLastRelayedStatus) {
    if (showStatusHook) showStatusHook(first);
  } else if (IsRelayedIoResult(value)) {
    if (showIoErrorHook) showIoErrorHook(static_cast<uint16_t>(first - kIoResultOffset));
  }
}

void ActOnControlPair(uint8_t value) {
  switch (value) {
    case kQuitByte:
      SendAcknowledge();
      if (exitHandlerHook) exitHandlerHook();
      break;
    case kCancelByte:
      linkState.localAbort = true;
      SendAcknowledge();
      break;
    case kHostToRemoteByte:
    case kRemoteToHostByte:
      linkState.remoteToHost = value == kRemoteToHostByte;
      if (showDirectionHook) showDirectionHook();
      break;
    case kStatusRelayByte:
      RelayStatus();
      break;
    default:
      break;
  }
}

}  // namespace

void SendPair(uint8_t value) {
  if (value == kCtrlX) value = kCancelByte;
  if (value == kCancelByte) {
    SendByte(kCancelByte);
    SendByte(kCancelByte);
    return;
  }
  SendByte(static_cast<uint8_t>(~value));
  SendByte(value);
}

bool DecodeLineByte(uint8_t received, uint8_t& key) {
  uint8_t previous = linkState.previousLineByte;
  if ((received ^ previous) == 0xFF) {
    linkState.previousLineByte = kAfterKeyMessage;
    key = received;
    return true;
  }
  if (received == previous) {
    linkState.previousLineByte = kAfterControlPair;
    ActOnControlPair(received);
    return false;
  }
  linkState.previousLineByte = received;
  return false;
}
