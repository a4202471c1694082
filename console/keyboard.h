// Keyboard decoding: keys as ncurses delivers them, turned into the codes a
// PC keyboard gives.
//
// Principles of operation. An ordinary key gives its ASCII code (Ctrl keys
// their control code: Ctrl-X 18h); a character typed beyond ASCII gives its
// code page 437 code, or nothing when that code page lacks it. A key the PC
// calls extended (arrows, Home, End, Insert, Delete, PgUp, PgDn, F1..F12
// alone and with Shift, Ctrl or Alt, Shift-Tab, Alt with a letter or digit)
// gives two codes: 00h, then its scan code. Backspace (whether the terminal
// sends KEY_BACKSPACE, 7Fh or 08h) gives 08h; Enter 0Dh.
//
// A terminal sends Alt+key as ESC followed at once by the key, so ESC is
// decided by what came with it: keys are read in batches of whatever is
// already there, and an ESC followed in the same batch by a key with an
// Alt code is that Alt key; an ESC that came alone is ESC (1Bh). An ESC
// followed by a key without an Alt code gives 1Bh and then that key.
#pragma once
#include <cstdint>
#include <deque>
#include <vector>

namespace console {

// The PC codes of one key: none, one, or 00h and a scan code.
struct PcKey {
  int count = 0;
  uint8_t codes[2] = {};
  bool operator==(const PcKey&) const = default;
};

// A key as wget_wch delivers it: a function key (KEY_* code) or a
// character (a Unicode value).
struct TerminalKey {
  bool functionKey = false;
  uint32_t value = 0;
};

// The PC codes of a key on its own.
PcKey DecodeKey(const TerminalKey& key);
// The PC codes of Alt with a character: 00h and the scan code for letters,
// digits, '-' and '='; none for other characters.
PcKey DecodeAltKey(uint32_t character);
// Decodes keys that were read together and appends their PC codes, ESC by
// the rule above.
void DecodeKeys(const std::vector<TerminalKey>& keys, std::deque<uint8_t>& out);

}  // namespace console
