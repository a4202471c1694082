// The ASCII control characters the programs act on or write: one name per
// byte. Bytes with a protocol meaning of their own (the cancel and quit
// pairs, the block protocol's marks) are named by that meaning in
// link/protocol.h instead.
#pragma once
#include <cstdint>

namespace pc {

enum AsciiControl : uint8_t {
  kBell = 0x07,            // BEL: the speaker's beep
  kBackspace = 0x08,       // BS
  kLineFeed = 0x0A,        // LF
  kCarriageReturn = 0x0D,  // CR: the Enter key; ends a text line
  kCtrlZ = 0x1A,           // SUB: the end of a DOS text file's data
  kEscape = 0x1B,          // ESC: the Escape key
};

}  // namespace pc
