#include "console/keyboard.h"

#include <cstddef>
#include <utility>

#include "console/cp437.h"
#include "pc/ascii.h"

namespace console {
namespace {

constexpr uint32_t kDelete = 0x7F;
constexpr uint32_t kCsi8Bit = 0x9B;  // CSI as one C1 character
constexpr uint32_t kSs38Bit = 0x8F;  // SS3 as one C1 character
// Longer parameters than any key has: kept short, still swallowed whole.
constexpr size_t kMaxParameters = 16;

PcKey Ascii(uint8_t code) {
  return PcKey{1, {code, 0}};
}
PcKey Extended(uint8_t scanCode) {
  return PcKey{2, {0x00, scanCode}};
}

// What a PC keyboard gives for a key alone and with Shift, Ctrl or Alt:
// the scan code after 00h, or with ascii the one code itself; 0 where the
// PC gives nothing.
struct KeyCodes {
  uint8_t plain, shift, ctrl, alt;
  bool ascii = false;
};
constexpr KeyCodes kUp{0x48, 0x48, 0x8D, 0x98}, kDown{0x50, 0x50, 0x91, 0xA0};
constexpr KeyCodes kLeft{0x4B, 0x4B, 0x73, 0x9B}, kRight{0x4D, 0x4D, 0x74, 0x9D};
constexpr KeyCodes kHome{0x47, 0x47, 0x77, 0x97}, kEnd{0x4F, 0x4F, 0x75, 0x9F};
constexpr KeyCodes kPageUp{0x49, 0x49, 0x84, 0x99}, kPageDown{0x51, 0x51, 0x76, 0xA1};
constexpr KeyCodes kInsert{0x52, 0x52, 0x92, 0xA2}, kDeleteKey{0x53, 0x53, 0x93, 0xA3};
constexpr KeyCodes kBackTab{0x0F, 0x0F, 0, 0};
// F1..F10 run on from 3Bh, 54h, 5Eh and 68h; F11 and F12 lie apart.
constexpr KeyCodes FunctionKey(int n) {
  if (n == 11) return {0x85, 0x87, 0x89, 0x8B};
  if (n == 12) return {0x86, 0x88, 0x8A, 0x8C};
  const auto offset = static_cast<uint8_t>(n - 1);
  return {static_cast<uint8_t>(0x3B + offset), static_cast<uint8_t>(0x54 + offset),
          static_cast<uint8_t>(0x5E + offset), static_cast<uint8_t>(0x68 + offset)};
}
// The numeric keypad in application mode gives its characters.
constexpr KeyCodes Keypad(char c) {
  const auto code = static_cast<uint8_t>(c);
  return {code, code, 0, 0, true};
}

// Which introducer a sequence began with.
enum Form : uint8_t {
  kCsi = 1,            // ESC [
  kSs3 = 2,            // ESC O
  kLinuxFunction = 4,  // ESC [ [, the Linux console's F1..F5
};

// One sequence: its introducers, the number before the modifier (the
// number of a '~' key; letter keys have none, or 1 when a modifier
// follows), the final character, the PC codes.
struct SequenceKey {
  uint8_t forms;
  int number;
  char final;
  KeyCodes codes;
};

// The sequences terminals send for the keys the PC calls extended. rxvt's
// forms with the modifier in the final character ('^' Ctrl, '$' Shift,
// '@' Ctrl-Shift; CSI a..d Shift, SS3 a..d Ctrl with an arrow) come here
// as the '~' or upper-case form with that modifier. The Linux console and
// rxvt give Shift-F1.. as codes 23 to 34, which xterm gives to F11 and F12
// and beyond: those from 25 up mean different keys in different terminals
// and are left out (nothing rather than a wrong key).
constexpr SequenceKey kSequences[] = {
    {kCsi | kSs3, 0, 'A', kUp},
    {kCsi | kSs3, 0, 'B', kDown},
    {kCsi | kSs3, 0, 'C', kRight},
    {kCsi | kSs3, 0, 'D', kLeft},
    {kCsi | kSs3, 0, 'H', kHome},
    {kCsi | kSs3, 0, 'F', kEnd},
    {kCsi, 0, 'Z', kBackTab},
    {kCsi | kSs3, 0, 'P', FunctionKey(1)},  // xterm: SS3 alone, CSI 1;m with a modifier
    {kCsi | kSs3, 0, 'Q', FunctionKey(2)},
    {kCsi | kSs3, 0, 'R', FunctionKey(3)},
    {kCsi | kSs3, 0, 'S', FunctionKey(4)},
    {kLinuxFunction, 0, 'A', FunctionKey(1)},
    {kLinuxFunction, 0, 'B', FunctionKey(2)},
    {kLinuxFunction, 0, 'C', FunctionKey(3)},
    {kLinuxFunction, 0, 'D', FunctionKey(4)},
    {kLinuxFunction, 0, 'E', FunctionKey(5)},
    {kCsi, 1, '~', kHome},  // the Linux console, screen, tmux
    {kCsi, 2, '~', kInsert},
    {kCsi, 3, '~', kDeleteKey},
    {kCsi, 4, '~', kEnd},  // the Linux console, screen, tmux
    {kCsi, 5, '~', kPageUp},
    {kCsi, 6, '~', kPageDown},
    {kCsi, 7, '~', kHome},            // rxvt
    {kCsi, 8, '~', kEnd},             // rxvt
    {kCsi, 11, '~', FunctionKey(1)},  // rxvt, PuTTY
    {kCsi, 12, '~', FunctionKey(2)},
    {kCsi, 13, '~', FunctionKey(3)},
    {kCsi, 14, '~', FunctionKey(4)},
    {kCsi, 15, '~', FunctionKey(5)},
    {kCsi, 17, '~', FunctionKey(6)},
    {kCsi, 18, '~', FunctionKey(7)},
    {kCsi, 19, '~', FunctionKey(8)},
    {kCsi, 20, '~', FunctionKey(9)},
    {kCsi, 21, '~', FunctionKey(10)},
    {kCsi, 23, '~', FunctionKey(11)},
    {kCsi, 24, '~', FunctionKey(12)},
    {kSs3, 0, 'M', Keypad('\r')},  // the numeric keypad in application mode
    {kSs3, 0, 'X', Keypad('=')},
    {kSs3, 0, 'j', Keypad('*')},
    {kSs3, 0, 'k', Keypad('+')},
    {kSs3, 0, 'l', Keypad(',')},
    {kSs3, 0, 'm', Keypad('-')},
    {kSs3, 0, 'n', Keypad('.')},
    {kSs3, 0, 'o', Keypad('/')},
    {kSs3, 0, 'p', Keypad('0')},
    {kSs3, 0, 'q', Keypad('1')},
    {kSs3, 0, 'r', Keypad('2')},
    {kSs3, 0, 's', Keypad('3')},
    {kSs3, 0, 't', Keypad('4')},
    {kSs3, 0, 'u', Keypad('5')},
    {kSs3, 0, 'v', Keypad('6')},
    {kSs3, 0, 'w', Keypad('7')},
    {kSs3, 0, 'x', Keypad('8')},
    {kSs3, 0, 'y', Keypad('9')},
};

// Modifier bits as xterm numbers them: its parameter is 1 + these.
constexpr int kShift = 1, kAlt = 2, kCtrl = 4, kMeta = 8;

// Scan codes of the letter keys A..Z.
constexpr uint8_t kLetterScanCodes[26] = {
    0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
    0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C,
};

bool Printable(uint32_t c) {
  return c >= 0x20 && c != kDelete && !(c >= 0x80 && c < 0xA0);
}

void Append(const PcKey& key, std::deque<uint8_t>& out) {
  for (int i = 0; i < key.count; ++i) out.push_back(key.codes[i]);
}

// The PC codes of a key with modifiers: Alt first, then Ctrl, then Shift;
// Ctrl with Alt gives nothing, as on a PC.
PcKey WithModifiers(const KeyCodes& codes, int modifiers) {
  const bool alt = (modifiers & (kAlt | kMeta)) != 0;
  const bool ctrl = (modifiers & kCtrl) != 0;
  if (alt && ctrl) return PcKey{};
  const uint8_t code = alt                    ? codes.alt
                       : ctrl                 ? codes.ctrl
                       : (modifiers & kShift) ? codes.shift
                                              : codes.plain;
  if (code == 0) return PcKey{};
  return codes.ascii ? Ascii(code) : Extended(code);
}

// The sequence's numbers: up to two, separated by ';' (an empty one is 0).
// False for anything else (private markers, intermediates, sub-parameters).
bool ParseNumbers(const std::string& parameters, int numbers[2]) {
  numbers[0] = numbers[1] = 0;
  int index = 0;
  for (const char c : parameters) {
    if (c == ';') {
      if (++index > 1) return false;
    } else if (c >= '0' && c <= '9') {
      numbers[index] = numbers[index] * 10 + (c - '0');
      if (numbers[index] > 9999) return false;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

PcKey DecodeCharacter(uint32_t c) {
  // Ctrl-@ (Ctrl-2 on a PC) gives 00h with scan code 03h: a lone 00h would
  // read as the prefix of an extended key.
  if (c == 0x00) return Extended(0x03);
  if (c == kDelete) return Ascii(pc::kBackspace);
  if (c < 0x80) return Ascii(static_cast<uint8_t>(c));
  const int code = UnicodeToCp437(c);
  if (code < 0x80) return PcKey{};  // no such character on the PC (or a C1 control)
  return Ascii(static_cast<uint8_t>(code));
}

PcKey DecodeAltKey(uint32_t c) {
  if (c >= 'a' && c <= 'z') return Extended(kLetterScanCodes[c - 'a']);
  if (c >= 'A' && c <= 'Z') return Extended(kLetterScanCodes[c - 'A']);
  // Alt-1..Alt-9, Alt-0, Alt-minus, Alt-equals: 78h..83h.
  if (c >= '1' && c <= '9') return Extended(static_cast<uint8_t>(0x78 + c - '1'));
  if (c == '0') return Extended(0x81);
  if (c == '-') return Extended(0x82);
  if (c == '=') return Extended(0x83);
  return PcKey{};
}

bool KeyDecoder::InSequence() const {
  return stage_ == Stage::kCsi || stage_ == Stage::kSs3 || stage_ == Stage::kLinuxFunction;
}

void KeyDecoder::Finish(char final, std::deque<uint8_t>& out) {
  const Form form = stage_ == Stage::kCsi ? kCsi : stage_ == Stage::kSs3 ? kSs3 : kLinuxFunction;
  int numbers[2];
  if (!ParseNumbers(parameters_, numbers)) return;  // not a key: swallowed
  int number = numbers[0];
  int modifier = numbers[1];
  // An older form puts the modifier straight after SS3 (ESC O 5 D).
  if (form == kSs3) std::swap(number, modifier);
  int modifiers = (modifier > 1 ? modifier - 1 : 0) | (alt_ ? kAlt : 0);
  if (form == kCsi && (final == '^' || final == '$' || final == '@')) {
    modifiers |= final == '^' ? kCtrl : final == '$' ? kShift : kCtrl | kShift;
    final = '~';
  } else if (final >= 'a' && final <= 'd' && form != kLinuxFunction) {
    modifiers |= form == kCsi ? kShift : kCtrl;
    final = static_cast<char>(final - 'a' + 'A');
  }
  for (const SequenceKey& key : kSequences) {
    if ((key.forms & form) == 0 || key.final != final) continue;
    if (final == '~' ? key.number != number : number > 1) continue;
    Append(WithModifiers(key.codes, modifiers), out);
    return;
  }
}

void KeyDecoder::Feed(uint32_t c, std::deque<uint8_t>& out) {
  switch (stage_) {
    case Stage::kGround:
      if (c == pc::kEscape) {
        stage_ = Stage::kEscape;
      } else if (c == kCsi8Bit) {
        stage_ = Stage::kCsi;
      } else if (c == kSs38Bit) {
        stage_ = Stage::kSs3;
      } else {
        Append(DecodeCharacter(c), out);
      }
      return;
    case Stage::kEscape:
      if (c == '[') {
        stage_ = Stage::kCsi;
      } else if (c == 'O') {
        stage_ = Stage::kSs3;
      } else if (c == pc::kEscape) {
        stage_ = Stage::kEscapeEscape;
      } else if (const PcKey alt = DecodeAltKey(c); alt.count > 0) {
        Append(alt, out);
        Restart();
      } else if (Printable(c)) {
        Restart();  // Alt with a key the PC gives no code for
      } else {
        out.push_back(pc::kEscape);  // ESC, then a control key typed at once
        Restart();
        Feed(c, out);
      }
      return;
    case Stage::kEscapeEscape:
      if (c == '[' || c == 'O') {
        alt_ = true;
        stage_ = c == '[' ? Stage::kCsi : Stage::kSs3;
      } else {
        out.push_back(pc::kEscape);  // the first ESC was the key
        stage_ = Stage::kEscape;
        Feed(c, out);
      }
      return;
    case Stage::kCsi:
    case Stage::kSs3:
    case Stage::kLinuxFunction:
      if (stage_ == Stage::kCsi && c == '[' && parameters_.empty()) {
        stage_ = Stage::kLinuxFunction;
      } else if (c >= 0x20 && c <= 0x3F && c != '$' && stage_ != Stage::kLinuxFunction) {
        if (parameters_.size() < kMaxParameters) parameters_ += static_cast<char>(c);
      } else if ((c >= 0x40 && c <= 0x7E) || c == '$') {
        Finish(static_cast<char>(c), out);
        Restart();
      } else {
        // Broken off: the sequence so far is dropped, what broke it counts.
        Restart();
        Feed(c, out);
      }
      return;
  }
}

void KeyDecoder::EndOfInput(std::deque<uint8_t>& out) {
  if (stage_ == Stage::kEscape) {
    out.push_back(pc::kEscape);
  } else if (stage_ == Stage::kEscapeEscape) {
    out.push_back(pc::kEscape);
    out.push_back(pc::kEscape);
  } else if (stage_ == Stage::kSs3 && parameters_.empty() && !alt_) {
    Append(DecodeAltKey('O'), out);  // ESC O with nothing after it: Alt-O
  }
  Restart();
}

}  // namespace console
