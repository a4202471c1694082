// Keyboard decoding: the characters a terminal sends, turned into the codes
// a PC keyboard gives, whatever the terminal's type says.
//
// Principles of operation. An ordinary key gives its ASCII code (Ctrl keys
// their control code: Ctrl-X 18h); a character typed beyond ASCII gives its
// code page 437 code, or nothing when that code page lacks it. Backspace
// (7Fh or 08h) gives 08h; Enter 0Dh.
//
// A key the PC calls extended (arrows, Home, End, Insert, Delete, PgUp,
// PgDn, F1..F12, alone or with Shift, Ctrl or Alt; Shift-Tab) comes from
// the terminal as an escape sequence: CSI (ESC [ or 9Bh) or SS3 (ESC O or
// 8Fh), a number, a modifier, a final character. One table lists the
// sequences of xterm and its family, rxvt, the Linux console and tmux with
// the PC codes they stand for: 00h, then the scan code for the key with the
// modifier a PC would give (Ctrl-Left 00h 73h; Shift with an arrow is the
// plain arrow). A well-formed sequence that is not in the table, or whose
// modifiers the PC has no code for, gives nothing: it is swallowed whole,
// never passed on as ESC and text.
//
// Alt with a key arrives as ESC followed by that key in the same write, so
// ESC is decided by what follows it: a letter, digit, '-' or '=' makes the
// Alt key (Alt-S 00h 1Fh), another printable character is an Alt key the PC
// has no code for (nothing), a control character gives ESC and then itself,
// and ESC before a sequence adds Alt to it (rxvt's Alt-arrows). An ESC that
// is the last thing the terminal sent is the ESC key (1Bh), at once.
#pragma once
#include <cstdint>
#include <deque>
#include <string>

namespace console {

// The PC codes of one key: none, one, or 00h and a scan code.
struct PcKey {
  int count = 0;
  uint8_t codes[2] = {};
  bool operator==(const PcKey&) const = default;
};

// The PC codes of a character typed on its own (a Unicode value).
PcKey DecodeCharacter(uint32_t character);
// The PC codes of Alt with a character: 00h and the scan code for letters,
// digits, '-' and '='; none for other characters.
PcKey DecodeAltKey(uint32_t character);

// Turns the characters read from the terminal into PC codes, one at a time;
// an escape sequence may span several reads.
class KeyDecoder {
 public:
  // Takes the next character and appends the PC codes it completes.
  void Feed(uint32_t character, std::deque<uint8_t>& out);
  // The terminal has nothing more to read now: a lone ESC is the ESC key.
  void EndOfInput(std::deque<uint8_t>& out);
  // Whether a sequence has begun and not ended (ESC [, ESC O with more to
  // come): worth a short wait for the rest before EndOfInput drops it.
  bool InSequence() const;

 private:
  enum class Stage { kGround, kEscape, kEscapeEscape, kCsi, kSs3, kLinuxFunction };
  void Finish(char final, std::deque<uint8_t>& out);
  void Restart() {
    stage_ = Stage::kGround;
    alt_ = false;
    parameters_.clear();
  }
  Stage stage_ = Stage::kGround;
  bool alt_ = false;        // an extra ESC came before the sequence
  std::string parameters_;  // CSI's parameter and intermediate characters so far
};

}  // namespace console
