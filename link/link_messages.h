// Key messages and control pairs: everything the two ends exchange outside
// a file transfer.
//
// Principles of operation. A key travels as its complement followed by
// itself (the pair XORs to FFh); a control pair is one value twice. The
// decoder keeps a single remembered byte and is fed one received byte per
// call; its reactions reach the window, the status line and the exit
// through the function pointers of link/reactions.h.
#pragma once
#include <cstdint>

#include "link/protocol.h"
#include "link/reactions.h"

namespace serial {

// The decoder's state and the flags the link shares with the engines and
// the transfer command. Only start-up (and a test) resets it: the decoder's
// remembered byte lives for the whole run, and only DecodeLineByte and the
// end of the transfer command write it.
struct LinkState {
  bool localAbort = false;    // this end abandons the transfer
  bool peerAbort = false;     // the other end abandoned it
  bool remoteToHost = false;  // direction: true means "REMOTE > HOST"
  // The decoder's remembered byte. 00h before the first byte: the HOST's
  // five-zero announcement then leaves the decoder at 3, as after a
  // completed pair, so the first extended key that follows it (FFh 00h)
  // decodes as a key.
  uint8_t previousLineByte = 0x00;
  uint16_t lastReceived = kTimedOut;  // last value read by relay/receiver/command
  // As at start-up: no abort, HOST > REMOTE, remembered byte 00h, nothing
  // received (kTimedOut).
  void Reset();
};
extern LinkState linkState;

// Sends a value as a key message; 0Bh and 18h go out as the cancel pair.
void SendPair(uint8_t value);
// Feeds one received byte; true with key set when it completed a key
// message, false otherwise (control pairs are acted on here).
bool DecodeLineByte(uint8_t received, uint8_t& key);

}  // namespace serial
