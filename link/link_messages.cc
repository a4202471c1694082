#include "link/link_messages.h"

#include "dos/dos_file.h"
#include "link/protocol.h"
#include "link/serial_port.h"

namespace serial {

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
// the file-system results the other end can have met: the DOS codes up to
// an invalid handle, an invalid access code, the drive and rename codes, and
// the runtime's I/O and critical-error codes.
bool IsRelayedIoResult(uint8_t value) {
  if (value < kIoResultOffset) return false;
  uint16_t result = static_cast<uint16_t>(value - kIoResultOffset);
  return result <= pc::kInvalidHandle || result == pc::kInvalidFileAccessCode ||
         (result >= pc::kInvalidDrive && result <= pc::kRenameAcrossDrives) ||
         (result >= pc::kDiskReadError && result <= pc::kInvalidNumericFormat) ||
         (result >= pc::kWriteProtected && result <= pc::kHardwareFailure);
}

void RelayStatus() {
  uint16_t first = ReceiveByte(kRelayWaitSeconds);
  linkState.lastReceived = first;
  uint16_t second = ReceiveByte(kRelayWaitSeconds);
  if (first != second) return;
  // Two timeouts compare equal, but kTimedOut has a low byte of 0: nothing shown.
  uint8_t value = static_cast<uint8_t>(first);
  if (value >= 1 && value <= kLastRelayedStatus) {
    linkReactions.showStatus(first);
  } else if (IsRelayedIoResult(value)) {
    linkReactions.showIoError(static_cast<uint16_t>(first - kIoResultOffset));
  }
}

void ActOnControlPair(uint8_t value) {
  switch (value) {
    case kQuitByte:
      SendAcknowledge();
      linkReactions.exitHandler();
      break;
    case kCancelByte:
      linkState.localAbort = true;
      SendAcknowledge();
      break;
    case kHostToRemoteByte:
    case kRemoteToHostByte:
      linkState.remoteToHost = value == kRemoteToHostByte;
      linkReactions.showDirection();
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

}  // namespace serial
