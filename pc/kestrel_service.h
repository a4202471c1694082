// KESTREL's keyboard-interrupt service, INT 16h with AH = 67h.
//
// Principles of operation. kestrel starts `plover HOST` as its child and
// lends it the line. The child inherits a channel to its kestrel (a socket,
// named by the environment variable PLOVER_KESTREL_FD) and its COM port's
// wiring as an inherited descriptor (PLOVER_COMn=fd:N), so the lock kestrel
// holds on the device is shared, not fought over. Without a channel the
// service answers as a BIOS without KESTREL does: AX unchanged, so AH is
// not 80h.
#pragma once
#include <cstdint>

namespace pc {

// AX = 6700h: take the port; answers AH = 80h, AL = port number.
// AX = 6701h: give the port back (also a presence probe); answers AH = 80h.
// Returns the AX after the call.
uint16_t KestrelService(uint16_t ax);

// Environment variable that carries the channel's descriptor to the child.
inline constexpr const char* kKestrelFdVariable = "PLOVER_KESTREL_FD";

// The service's AX values, as a program calls it.
inline constexpr uint16_t kKestrelTakePortAx = 0x6700;
inline constexpr uint16_t kKestrelReturnPortAx = 0x6701;
// AH after either call when a KESTREL is there to lend its port; also
// kestrel's answer to kKestrelReturnPort on the channel.
inline constexpr uint8_t kKestrelInstalled = 0x80;

// The messages on the channel: one byte from the child, one byte answer.
inline constexpr uint8_t kKestrelTakePort = 0x00;    // answer: the port number
inline constexpr uint8_t kKestrelReturnPort = 0x01;  // answer: kKestrelInstalled

}  // namespace pc
