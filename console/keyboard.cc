#include "console/keyboard.h"

#define NCURSES_WIDECHAR 1
#include <curses.h>

#include "console/cp437.h"

namespace console {
namespace {

constexpr uint8_t kEscape = 0x1B;
constexpr uint8_t kBackspace = 0x08;
constexpr uint8_t kEnter = 0x0D;
constexpr uint8_t kDelete = 0x7F;

PcKey Ascii(uint8_t code) {
  return PcKey{1, {code, 0}};
}
PcKey Extended(uint8_t scanCode) {
  return PcKey{2, {0x00, scanCode}};
}

struct FunctionKeyCode {
  int key;
  uint8_t scanCode;
};

// ncurses key codes of the editing keys and their PC scan codes.
constexpr FunctionKeyCode kEditingKeys[] = {
    {KEY_UP, 0x48},  {KEY_DOWN, 0x50}, {KEY_LEFT, 0x4B}, {KEY_RIGHT, 0x4D}, {KEY_HOME, 0x47},
    {KEY_END, 0x4F}, {KEY_IC, 0x52},   {KEY_DC, 0x53},   {KEY_PPAGE, 0x49}, {KEY_NPAGE, 0x51},
    {KEY_A1, 0x47},  {KEY_A3, 0x49},   {KEY_C1, 0x4F},   {KEY_C3, 0x51},    {KEY_BTAB, 0x0F},
};

// Function keys: terminfo numbers F1..F12 plain, F13..F24 with Shift,
// F25..F36 with Ctrl, F49..F60 with Alt (F37..F48, Ctrl+Shift, have no PC
// code). The PC gives F1..F10 in one run and F11, F12 apart.
struct FunctionKeyGroup {
  int firstTerminfoNumber;
  uint8_t f1ScanCode;   // F1..F10: this and the nine after it
  uint8_t f11ScanCode;  // F11; F12 is the next
};
constexpr FunctionKeyGroup kFunctionKeyGroups[] = {
    {1, 0x3B, 0x85},   // plain
    {13, 0x54, 0x87},  // Shift
    {25, 0x5E, 0x89},  // Ctrl
    {49, 0x68, 0x8B},  // Alt
};

// Scan codes of the letter keys A..Z.
constexpr uint8_t kLetterScanCodes[26] = {
    0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
    0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C,
};

PcKey DecodeFunctionKey(int key) {
  for (const auto& editing : kEditingKeys) {
    if (editing.key == key) return Extended(editing.scanCode);
  }
  if (key == KEY_BACKSPACE) return Ascii(kBackspace);
  if (key == KEY_ENTER) return Ascii(kEnter);
  for (const auto& group : kFunctionKeyGroups) {
    const int n = key - KEY_F(group.firstTerminfoNumber) + 1;  // 1..12 within the group
    if (n >= 1 && n <= 10) return Extended(static_cast<uint8_t>(group.f1ScanCode + n - 1));
    if (n == 11 || n == 12) return Extended(static_cast<uint8_t>(group.f11ScanCode + n - 11));
  }
  return PcKey{};
}

}  // namespace

PcKey DecodeKey(const TerminalKey& key) {
  if (key.functionKey) return DecodeFunctionKey(static_cast<int>(key.value));
  // Ctrl-@ (Ctrl-2 on a PC) gives 00h with scan code 03h: a lone 00h would
  // read as the prefix of an extended key.
  if (key.value == 0x00) return Extended(0x03);
  if (key.value == kDelete) return Ascii(kBackspace);
  if (key.value < 0x80) return Ascii(static_cast<uint8_t>(key.value));
  const int code = UnicodeToCp437(key.value);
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

void DecodeKeys(const std::vector<TerminalKey>& keys, std::deque<uint8_t>& out) {
  auto append = [&out](const PcKey& key) {
    for (int i = 0; i < key.count; ++i) out.push_back(key.codes[i]);
  };
  for (size_t i = 0; i < keys.size(); ++i) {
    const TerminalKey& key = keys[i];
    if (!key.functionKey && key.value == kEscape && i + 1 < keys.size() &&
        !keys[i + 1].functionKey) {
      const PcKey alt = DecodeAltKey(keys[i + 1].value);
      if (alt.count > 0) {
        append(alt);
        ++i;
        continue;
      }
    }
    append(DecodeKey(key));
  }
}

}  // namespace console
