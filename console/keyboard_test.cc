/*
 * Checks key decoding against the codes a PC keyboard gives: DecodeCharacter and DecodeAltKey are
 * called directly, and KeyDecoder is driven through whole reads. The parameterised suites pair a
 * terminal's bytes with the expected PC codes and group them by terminal family. Decode runs each
 * case through a fresh decoder and then ends the input, so a trailing ESC or a cut-off sequence is
 * settled within the case. The last three tests drive one decoder by hand across several reads, to
 * check InSequence and what EndOfInput settles or drops.
 */
#include "console/keyboard.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace console {
namespace {

using Codes = std::vector<uint8_t>;

// Only the first count codes are kept, so a key that gives nothing becomes an empty vector and
// compares equal to {}.
Codes CodesOf(const PcKey& key) {
  return Codes(key.codes, key.codes + key.count);
}

// Feeds characters as one read from the terminal, then the end of input.
Codes Decode(const std::vector<uint32_t>& characters) {
  // A fresh decoder for each call, so no stage or Alt flag left by one case can carry into the
  // next.
  KeyDecoder decoder;
  std::deque<uint8_t> out;
  for (const uint32_t c : characters) decoder.Feed(c, out);
  // Without this a lone ESC at the end of the bytes would stay pending and never give its 1Bh.
  decoder.EndOfInput(out);
  return Codes(out.begin(), out.end());
}
// Feeds the bytes of one read, leaving the end of input to the caller.
void FeedBytes(KeyDecoder& decoder, const std::string& bytes, std::deque<uint8_t>& out) {
  // The cast through unsigned char keeps bytes 80h and up (9Bh, 8Fh) as their byte values; where
  // char is signed they would otherwise widen to huge uint32_t values.
  for (const char c : bytes) decoder.Feed(static_cast<unsigned char>(c), out);
}
std::vector<uint32_t> Bytes(const std::string& bytes) {
  std::vector<uint32_t> characters;
  // The same cast as in FeedBytes, so "\x9b" reaches the decoder as 9Bh and not as a sign-extended
  // value.
  for (const char c : bytes) characters.push_back(static_cast<unsigned char>(c));
  return characters;
}

struct CharacterCase {
  const char* name;
  uint32_t character;
  Codes codes;
};

class DecodeCharacterTest : public ::testing::TestWithParam<CharacterCase> {};

TEST_P(DecodeCharacterTest, GivesThePcCodes) {
  // The character is checked through DecodeCharacter and through a KeyDecoder alike, so both paths
  // must agree on every case, the empty results included.
  EXPECT_EQ(CodesOf(DecodeCharacter(GetParam().character)), GetParam().codes);
  EXPECT_EQ(Decode({GetParam().character}), GetParam().codes) << "typed on its own";
}

// Ctrl-@ (00h) is the one character case that gives two codes, 00h 03h. Characters beyond ASCII
// give their code page 437 code, and those the code page lacks give nothing, as do C1 controls
// such as 85h.
INSTANTIATE_TEST_SUITE_P(
    Characters, DecodeCharacterTest,
    ::testing::Values(
        CharacterCase{"BackspaceAsDel", 0x7F, {0x08}},
        CharacterCase{"BackspaceAsCtrlH", 0x08, {0x08}}, CharacterCase{"Enter", 0x0D, {0x0D}},
        CharacterCase{"CtrlJ", 0x0A, {0x0A}}, CharacterCase{"CtrlX", 0x18, {0x18}},
        CharacterCase{"CtrlK", 0x0B, {0x0B}}, CharacterCase{"CtrlC", 0x03, {0x03}},
        CharacterCase{"CtrlAt", 0x00, {0x00, 0x03}}, CharacterCase{"Letter", 's', {'s'}},
        CharacterCase{"Tilde", '~', {'~'}}, CharacterCase{"AccentedLetter", 0xE9, {0x82}},
        CharacterCase{"Pound", 0xA3, {0x9C}}, CharacterCase{"NotInCodePage437", 0x20AC, {}},
        CharacterCase{"C1Control", 0x85, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DecodeAltKeyTest, LettersGiveTheirScanCodesInEitherCase) {
  // i walks this string across all three rows, so each row's count must match its stretch of
  // letters: 10 + 9 + 7 = 26.
  const std::string letters = "qwertyuiopasdfghjklzxcvbnm";  // the PC's rows, left to right
  // Each pair holds a row's first scan code and its letter count. For example 'a', the eleventh
  // letter, is the first of the second row and expects 00h 1Eh; 'd', two further on, expects 00h
  // 20h.
  const std::vector<std::pair<uint8_t, int>> rows = {{0x10, 10}, {0x1E, 9}, {0x2C, 7}};
  size_t i = 0;
  for (const auto& [first, count] : rows) {
    for (int k = 0; k < count; ++k, ++i) {
      const Codes expected = {0x00, static_cast<uint8_t>(first + k)};
      EXPECT_EQ(CodesOf(DecodeAltKey(letters[i])), expected) << letters[i];
      // The upper-case letter must give the same code, since Shift changes nothing in an Alt
      // letter's code.
      EXPECT_EQ(CodesOf(DecodeAltKey(letters[i] - 'a' + 'A')), expected) << letters[i];
    }
  }
}

TEST(DecodeAltKeyTest, DigitsMinusAndEqualsHaveCodesOtherCharactersNone) {
  // '1' is 78h and '9' is 80h, but '0' follows them at 81h, so it is not '1' minus one.
  EXPECT_EQ(CodesOf(DecodeAltKey('1')), (Codes{0x00, 0x78}));
  EXPECT_EQ(CodesOf(DecodeAltKey('9')), (Codes{0x00, 0x80}));
  EXPECT_EQ(CodesOf(DecodeAltKey('0')), (Codes{0x00, 0x81}));
  EXPECT_EQ(CodesOf(DecodeAltKey('=')), (Codes{0x00, 0x83}));
  // '[', space, CR, ESC and é lie outside letters, digits, '-' and '=', so each must give no codes
  // at all.
  for (const uint32_t c : {0x5Bu, 0x20u, 0x0Du, 0x1Bu, 0xE9u})
    EXPECT_EQ(DecodeAltKey(c).count, 0) << c;
}

// What terminals send, byte for byte, and what a PC keyboard gives for it.
struct SequenceCase {
  const char* name;
  std::string bytes;
  Codes codes;
};

class KeyDecoderTest : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(KeyDecoderTest, GivesThePcCodesOfTheKey) {
  // Each case is fed as one read and then ends the input, as Decode does.
  EXPECT_EQ(Decode(Bytes(GetParam().bytes)), GetParam().codes);
}

#define ESC "\x1b"
// Xterm's modifier is the number after "1;": 2 Shift, 3 Alt, 5 Ctrl, 6 Ctrl-Shift, 7 Ctrl-Alt and
// 9 Meta. Shift drops out, Meta counts as Alt, and Ctrl-Alt has no PC code, as the case names
// show. The eight-bit literals are split because a hex escape takes every hex digit after it, so
// "\x9b1" would be a single character. Keypad keys in application mode give their plain character,
// not an extended code.
INSTANTIATE_TEST_SUITE_P(
    Xterm, KeyDecoderTest,
    ::testing::Values(
        SequenceCase{"Up", ESC "[A", {0x00, 0x48}}, SequenceCase{"Down", ESC "[B", {0x00, 0x50}},
        SequenceCase{"Right", ESC "[C", {0x00, 0x4D}}, SequenceCase{"Left", ESC "[D", {0x00, 0x4B}},
        SequenceCase{"Home", ESC "[H", {0x00, 0x47}}, SequenceCase{"End", ESC "[F", {0x00, 0x4F}},
        SequenceCase{"UpApplicationMode", ESC "OA", {0x00, 0x48}},
        SequenceCase{"HomeApplicationMode", ESC "OH", {0x00, 0x47}},
        SequenceCase{"CtrlLeft", ESC "[1;5D", {0x00, 0x73}},
        SequenceCase{"CtrlRight", ESC "[1;5C", {0x00, 0x74}},
        SequenceCase{"CtrlUp", ESC "[1;5A", {0x00, 0x8D}},
        SequenceCase{"CtrlDown", ESC "[1;5B", {0x00, 0x91}},
        SequenceCase{"CtrlHome", ESC "[1;5H", {0x00, 0x77}},
        SequenceCase{"CtrlEnd", ESC "[1;5F", {0x00, 0x75}},
        SequenceCase{"ShiftUpIsUp", ESC "[1;2A", {0x00, 0x48}},
        SequenceCase{"ShiftEndIsEnd", ESC "[1;2F", {0x00, 0x4F}},
        SequenceCase{"AltDown", ESC "[1;3B", {0x00, 0xA0}},
        SequenceCase{"AltLeft", ESC "[1;3D", {0x00, 0x9B}},
        SequenceCase{"MetaLeftIsAlt", ESC "[1;9D", {0x00, 0x9B}},
        SequenceCase{"CtrlShiftLeftIsCtrl", ESC "[1;6D", {0x00, 0x73}},
        SequenceCase{"CtrlAltLeftHasNoCode", ESC "[1;7D", {}},
        SequenceCase{"Insert", ESC "[2~", {0x00, 0x52}},
        SequenceCase{"Delete", ESC "[3~", {0x00, 0x53}},
        SequenceCase{"PgUp", ESC "[5~", {0x00, 0x49}},
        SequenceCase{"PgDn", ESC "[6~", {0x00, 0x51}},
        SequenceCase{"CtrlPgUp", ESC "[5;5~", {0x00, 0x84}},
        SequenceCase{"CtrlPgDn", ESC "[6;5~", {0x00, 0x76}},
        SequenceCase{"CtrlDelete", ESC "[3;5~", {0x00, 0x93}},
        SequenceCase{"AltInsert", ESC "[2;3~", {0x00, 0xA2}},
        SequenceCase{"F1", ESC "OP", {0x00, 0x3B}}, SequenceCase{"F4", ESC "OS", {0x00, 0x3E}},
        SequenceCase{"ShiftF1", ESC "[1;2P", {0x00, 0x54}},
        SequenceCase{"CtrlF2", ESC "[1;5Q", {0x00, 0x5F}},
        SequenceCase{"F5", ESC "[15~", {0x00, 0x3F}}, SequenceCase{"F10", ESC "[21~", {0x00, 0x44}},
        SequenceCase{"F11", ESC "[23~", {0x00, 0x85}},
        SequenceCase{"F12", ESC "[24~", {0x00, 0x86}},
        SequenceCase{"AltF12", ESC "[24;3~", {0x00, 0x8C}},
        SequenceCase{"CtrlF10", ESC "[21;5~", {0x00, 0x67}},
        SequenceCase{"ShiftTab", ESC "[Z", {0x00, 0x0F}},
        SequenceCase{"EightBitCsi",
                     "\x9b"
                     "1;5D",
                     {0x00, 0x73}},
        SequenceCase{"EightBitSs3",
                     "\x8f"
                     "A",
                     {0x00, 0x48}},
        SequenceCase{"KeypadEnter", ESC "OM", {0x0D}}, SequenceCase{"KeypadSeven", ESC "Ow", {'7'}},
        SequenceCase{"KeypadMinus", ESC "Om", {'-'}},
        SequenceCase{"OlderModifierAfterSs3", ESC "O5D", {0x00, 0x73}}),
    [](const auto& info) { return std::string(info.param.name); });

// rxvt puts the modifier in the final character: '^' is Ctrl, '$' Shift and '@' Ctrl-Shift.
// Lower-case finals mean Ctrl arrows after SS3 and Shift arrows after CSI, and Alt comes as an
// extra ESC in front. ESC [25~ must give nothing rather than a guessed key.
INSTANTIATE_TEST_SUITE_P(
    Rxvt, KeyDecoderTest,
    ::testing::Values(SequenceCase{"Home", ESC "[7~", {0x00, 0x47}},
                      SequenceCase{"End", ESC "[8~", {0x00, 0x4F}},
                      SequenceCase{"F1", ESC "[11~", {0x00, 0x3B}},
                      SequenceCase{"F4", ESC "[14~", {0x00, 0x3E}},
                      SequenceCase{"CtrlLeft", ESC "Od", {0x00, 0x73}},
                      SequenceCase{"CtrlRight", ESC "Oc", {0x00, 0x74}},
                      SequenceCase{"CtrlUp", ESC "Oa", {0x00, 0x8D}},
                      SequenceCase{"ShiftUpIsUp", ESC "[a", {0x00, 0x48}},
                      SequenceCase{"ShiftLeftIsLeft", ESC "[d", {0x00, 0x4B}},
                      SequenceCase{"AltDown", ESC ESC "[B", {0x00, 0xA0}},
                      SequenceCase{"AltRight", ESC ESC "[C", {0x00, 0x9D}},
                      SequenceCase{"CtrlHome", ESC "[7^", {0x00, 0x77}},
                      SequenceCase{"CtrlEnd", ESC "[8^", {0x00, 0x75}},
                      SequenceCase{"CtrlPgUp", ESC "[5^", {0x00, 0x84}},
                      SequenceCase{"CtrlPgDn", ESC "[6^", {0x00, 0x76}},
                      SequenceCase{"ShiftHomeIsHome", ESC "[7$", {0x00, 0x47}},
                      SequenceCase{"CtrlShiftDeleteIsCtrlDelete", ESC "[3@", {0x00, 0x93}},
                      SequenceCase{"CtrlF1", ESC "[11^", {0x00, 0x5E}},
                      SequenceCase{"AmbiguousShiftFunctionKeyGivesNothing", ESC "[25~", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The Linux console sends F1 to F5 as ESC [ [ and a letter, and sends Home and End as 1~ and 4~
// where xterm uses H and F.
INSTANTIATE_TEST_SUITE_P(LinuxConsoleAndTmux, KeyDecoderTest,
                         ::testing::Values(SequenceCase{"LinuxF1", ESC "[[A", {0x00, 0x3B}},
                                           SequenceCase{"LinuxF5", ESC "[[E", {0x00, 0x3F}},
                                           SequenceCase{"Home", ESC "[1~", {0x00, 0x47}},
                                           SequenceCase{"End", ESC "[4~", {0x00, 0x4F}},
                                           SequenceCase{"CtrlHome", ESC "[1;5~", {0x00, 0x77}},
                                           SequenceCase{"CtrlEnd", ESC "[4;5~", {0x00, 0x75}},
                                           SequenceCase{"F6", ESC "[17~", {0x00, 0x40}},
                                           SequenceCase{"F9", ESC "[20~", {0x00, 0x43}}),
                         [](const auto& info) { return std::string(info.param.name); });

// ESC O with nothing after it is Alt-O, since the read ends before any SS3 final arrives. An ESC
// or a control character inside a sequence breaks it off, and that character is decoded afresh.
// Sequences that are unknown, replies or too long are swallowed up to their final character, and
// only the text after them is kept.
INSTANTIATE_TEST_SUITE_P(
    EscapeAndUnknownSequences, KeyDecoderTest,
    ::testing::Values(SequenceCase{"EscapeAlone", ESC, {0x1B}},
                      SequenceCase{"AltD", ESC "d", {0x00, 0x20}},
                      SequenceCase{"AltS", ESC "s", {0x00, 0x1F}},
                      SequenceCase{"AltShiftS", ESC "S", {0x00, 0x1F}},
                      SequenceCase{"AltThenMore", ESC "sx", {0x00, 0x1F, 'x'}},
                      SequenceCase{"LetterThenEscapeLast", "a" ESC, {'a', 0x1B}},
                      SequenceCase{"EscapeEscape", ESC ESC, {0x1B, 0x1B}},
                      SequenceCase{"EscapeEscapeLetter", ESC ESC "d", {0x1B, 0x00, 0x20}},
                      SequenceCase{"EscapeThenEnter", ESC "\r", {0x1B, 0x0D}},
                      SequenceCase{"AltWithAKeyWithoutCodeGivesNothing", ESC ",", {}},
                      SequenceCase{"AltO", ESC "O", {0x00, 0x18}},
                      SequenceCase{"EscapeBracketAloneGivesNothing", ESC "[", {}},
                      SequenceCase{"UnknownFinalSwallowedWhole",
                                   ESC "[1;5J"
                                       "x",
                                   {'x'}},
                      SequenceCase{"UnknownTildeNumberSwallowedWhole",
                                   ESC "[99~"
                                       "x",
                                   {'x'}},
                      SequenceCase{"FocusInSwallowed", ESC "[I", {}},
                      SequenceCase{"PrivateReplySwallowed",
                                   ESC "[?1;2c"
                                       "y",
                                   {'y'}},
                      SequenceCase{
                          "PasteBracketsSwallowedTextKept", ESC "[200~ab" ESC "[201~", {'a', 'b'}},
                      SequenceCase{"OverlongSequenceSwallowed",
                                   ESC "[1;2;3;4;5;6;7;8;9;10;11;12D"
                                       "z",
                                   {'z'}},
                      SequenceCase{"EscapeBreaksASequenceOff", ESC "[1;" ESC "[D", {0x00, 0x4B}},
                      SequenceCase{"ControlBreaksASequenceOff", ESC "[1\r", {0x0D}},
                      SequenceCase{"Typing", "Hi\x7f\r", {'H', 'i', 0x08, 0x0D}},
                      SequenceCase{"KeysAroundAnArrow", "a" ESC "[1;5Db", {'a', 0x00, 0x73, 'b'}}),
    [](const auto& info) { return std::string(info.param.name); });
#undef ESC

// The first read stops inside the CSI parameters, so nothing is output yet and InSequence reports
// a sequence in progress. That is the signal for the reader to wait for the rest.
TEST(KeyDecoderTest, AReadEndingInsideASequenceWaitsForItsRest) {
  KeyDecoder decoder;
  std::deque<uint8_t> out;
  FeedBytes(decoder, "\x1b[1;", out);
  EXPECT_TRUE(decoder.InSequence());
  EXPECT_TRUE(out.empty());
  FeedBytes(decoder, "5D", out);
  EXPECT_FALSE(decoder.InSequence());
  decoder.EndOfInput(out);
  EXPECT_EQ(Codes(out.begin(), out.end()), (Codes{0x00, 0x73}));
}

// out starts with 42h to show that Feed and EndOfInput only append. A lone ESC leaves InSequence
// false, so no wait is needed, and EndOfInput turns it into 1Bh behind the waiting key.
TEST(KeyDecoderTest, ALoneEscapeNeedsNoWaitAndKeysAlreadyWaitingStayInFront) {
  KeyDecoder decoder;
  std::deque<uint8_t> out = {0x42};
  decoder.Feed(0x1B, out);
  EXPECT_FALSE(decoder.InSequence()) << "decided when the read ends, without a wait";
  decoder.EndOfInput(out);
  EXPECT_EQ(Codes(out.begin(), out.end()), (Codes{0x42, 0x1B}));
}

// EndOfInput in the middle of ESC [1;5 drops it with no output. The later 'D' is then a plain
// letter, not the end of Ctrl-Left.
TEST(KeyDecoderTest, ASequenceCutOffByTheEndOfInputIsDroppedAndTheNextKeyCounts) {
  KeyDecoder decoder;
  std::deque<uint8_t> out;
  FeedBytes(decoder, "\x1b[1;5", out);
  decoder.EndOfInput(out);
  decoder.Feed('D', out);
  decoder.EndOfInput(out);
  EXPECT_EQ(Codes(out.begin(), out.end()), (Codes{'D'}));
}

}  // namespace
}  // namespace console
