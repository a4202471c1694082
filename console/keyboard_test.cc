#include "console/keyboard.h"

#define NCURSES_WIDECHAR 1
#include <curses.h>
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace console {
namespace {

TerminalKey Fn(int key) {
  return TerminalKey{true, static_cast<uint32_t>(key)};
}
TerminalKey Ch(uint32_t c) {
  return TerminalKey{false, c};
}

std::vector<uint8_t> Codes(const PcKey& key) {
  return std::vector<uint8_t>(key.codes, key.codes + key.count);
}

struct KeyCase {
  const char* name;
  TerminalKey key;
  std::vector<uint8_t> codes;
};

class DecodeKeyTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(DecodeKeyTest, GivesThePcCodes) {
  EXPECT_EQ(Codes(DecodeKey(GetParam().key)), GetParam().codes);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, DecodeKeyTest,
    ::testing::Values(
        KeyCase{"Up", Fn(KEY_UP), {0x00, 0x48}}, KeyCase{"Down", Fn(KEY_DOWN), {0x00, 0x50}},
        KeyCase{"Left", Fn(KEY_LEFT), {0x00, 0x4B}}, KeyCase{"Right", Fn(KEY_RIGHT), {0x00, 0x4D}},
        KeyCase{"Home", Fn(KEY_HOME), {0x00, 0x47}}, KeyCase{"End", Fn(KEY_END), {0x00, 0x4F}},
        KeyCase{"Insert", Fn(KEY_IC), {0x00, 0x52}}, KeyCase{"Delete", Fn(KEY_DC), {0x00, 0x53}},
        KeyCase{"PgUp", Fn(KEY_PPAGE), {0x00, 0x49}}, KeyCase{"PgDn", Fn(KEY_NPAGE), {0x00, 0x51}},
        KeyCase{"KeypadHome", Fn(KEY_A1), {0x00, 0x47}},
        KeyCase{"KeypadPgDn", Fn(KEY_C3), {0x00, 0x51}},
        KeyCase{"ShiftTab", Fn(KEY_BTAB), {0x00, 0x0F}}, KeyCase{"F1", Fn(KEY_F(1)), {0x00, 0x3B}},
        KeyCase{"F10", Fn(KEY_F(10)), {0x00, 0x44}}, KeyCase{"F11", Fn(KEY_F(11)), {0x00, 0x85}},
        KeyCase{"F12", Fn(KEY_F(12)), {0x00, 0x86}},
        KeyCase{"ShiftF1", Fn(KEY_F(13)), {0x00, 0x54}},
        KeyCase{"ShiftF12", Fn(KEY_F(24)), {0x00, 0x88}},
        KeyCase{"CtrlF10", Fn(KEY_F(34)), {0x00, 0x67}},
        KeyCase{"AltF1", Fn(KEY_F(49)), {0x00, 0x68}},
        KeyCase{"AltF12", Fn(KEY_F(60)), {0x00, 0x8C}},
        KeyCase{"CtrlShiftF1HasNoCode", Fn(KEY_F(37)), {}},
        KeyCase{"BackspaceKey", Fn(KEY_BACKSPACE), {0x08}},
        KeyCase{"BackspaceAsDel", Ch(0x7F), {0x08}}, KeyCase{"BackspaceAsCtrlH", Ch(0x08), {0x08}},
        KeyCase{"Enter", Ch(0x0D), {0x0D}}, KeyCase{"KeypadEnter", Fn(KEY_ENTER), {0x0D}},
        KeyCase{"CtrlJ", Ch(0x0A), {0x0A}}, KeyCase{"CtrlX", Ch(0x18), {0x18}},
        KeyCase{"CtrlK", Ch(0x0B), {0x0B}}, KeyCase{"CtrlC", Ch(0x03), {0x03}},
        KeyCase{"CtrlAt", Ch(0x00), {0x00, 0x03}}, KeyCase{"Escape", Ch(0x1B), {0x1B}},
        KeyCase{"Letter", Ch('s'), {'s'}}, KeyCase{"Tilde", Ch('~'), {'~'}},
        KeyCase{"AccentedLetter", Ch(0xE9), {0x82}}, KeyCase{"Pound", Ch(0xA3), {0x9C}},
        KeyCase{"NotInCodePage437", Ch(0x20AC), {}}, KeyCase{"C1Control", Ch(0x85), {}},
        KeyCase{"Resize", Fn(KEY_RESIZE), {}}, KeyCase{"Mouse", Fn(KEY_MOUSE), {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DecodeAltKeyTest, LettersGiveTheirScanCodesInEitherCase) {
  const std::string letters = "qwertyuiopasdfghjklzxcvbnm";  // the PC's rows, left to right
  const std::vector<std::pair<uint8_t, int>> rows = {{0x10, 10}, {0x1E, 9}, {0x2C, 7}};
  size_t i = 0;
  for (const auto& [first, count] : rows) {
    for (int k = 0; k < count; ++k, ++i) {
      const std::vector<uint8_t> expected = {0x00, static_cast<uint8_t>(first + k)};
      EXPECT_EQ(Codes(DecodeAltKey(letters[i])), expected) << letters[i];
      EXPECT_EQ(Codes(DecodeAltKey(letters[i] - 'a' + 'A')), expected) << letters[i];
    }
  }
}

TEST(DecodeAltKeyTest, DigitsMinusAndEqualsHaveCodesOtherCharactersNone) {
  EXPECT_EQ(Codes(DecodeAltKey('1')), (std::vector<uint8_t>{0x00, 0x78}));
  EXPECT_EQ(Codes(DecodeAltKey('9')), (std::vector<uint8_t>{0x00, 0x80}));
  EXPECT_EQ(Codes(DecodeAltKey('0')), (std::vector<uint8_t>{0x00, 0x81}));
  EXPECT_EQ(Codes(DecodeAltKey('=')), (std::vector<uint8_t>{0x00, 0x83}));
  for (const uint32_t c : {0x5Bu, 0x20u, 0x0Du, 0x1Bu, 0xE9u})
    EXPECT_EQ(DecodeAltKey(c).count, 0) << c;
}

struct BatchCase {
  const char* name;
  std::vector<TerminalKey> batch;
  std::vector<uint8_t> codes;
};

class DecodeKeysTest : public ::testing::TestWithParam<BatchCase> {};

TEST_P(DecodeKeysTest, DecidesEscapeByWhatCameWithIt) {
  std::deque<uint8_t> out = {0x42};  // keys already waiting stay in front
  DecodeKeys(GetParam().batch, out);
  std::vector<uint8_t> expected = {0x42};
  expected.insert(expected.end(), GetParam().codes.begin(), GetParam().codes.end());
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.end()), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Batches, DecodeKeysTest,
    ::testing::Values(
        BatchCase{"EscapeAlone", {Ch(0x1B)}, {0x1B}},
        BatchCase{"AltD", {Ch(0x1B), Ch('d')}, {0x00, 0x20}},
        BatchCase{"AltS", {Ch(0x1B), Ch('s')}, {0x00, 0x1F}},
        BatchCase{"AltThenMore", {Ch(0x1B), Ch('s'), Ch('x')}, {0x00, 0x1F, 'x'}},
        BatchCase{"LetterThenEscapeLast", {Ch('a'), Ch(0x1B)}, {'a', 0x1B}},
        BatchCase{"EscapeEscape", {Ch(0x1B), Ch(0x1B)}, {0x1B, 0x1B}},
        BatchCase{"EscapeEscapeLetter", {Ch(0x1B), Ch(0x1B), Ch('d')}, {0x1B, 0x00, 0x20}},
        BatchCase{"EscapeThenArrow", {Ch(0x1B), Fn(KEY_UP)}, {0x1B, 0x00, 0x48}},
        BatchCase{"EscapeThenCharacterWithoutAltCode", {Ch(0x1B), Ch('[')}, {0x1B, '['}},
        BatchCase{"Typing", {Ch('H'), Ch('i'), Ch(0x7F), Ch(0x0D)}, {'H', 'i', 0x08, 0x0D}},
        BatchCase{"NothingForUnknownKeys", {Fn(KEY_RESIZE)}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace console
