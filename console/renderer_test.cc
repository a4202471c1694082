#include "console/renderer.h"

#include <gtest/gtest.h>

#include <string>

#include "console/cp437.h"
#include "console/screen.h"

namespace console {
namespace {

TEST(Cp437Test, EveryCodeButZeroHasItsOwnGlyphAndComesBack) {
  // Code 0 is left out of the round trip because it shows as a space, and a space comes back as
  // 20h, not 00h.
  for (int code = 1; code < 256; ++code) {
    EXPECT_EQ(UnicodeToCp437(Cp437ToUnicode(static_cast<uint8_t>(code))), code) << code;
  }
  EXPECT_EQ(Cp437ToUnicode(0x00), U' ');
}

TEST(Cp437Test, TheFrameCharactersAreTheBoxDrawingOnes) {
  const std::pair<uint8_t, char32_t> frame[] = {
      {0xC9, U'╔'}, {0xCD, U'═'}, {0xBB, U'╗'}, {0xBA, U'║'}, {0xC7, U'╟'},
      {0xC4, U'─'}, {0xB6, U'╢'}, {0xC8, U'╚'}, {0xBC, U'╝'}, {0x1B, U'←'}};
  for (const auto& [code, glyph] : frame) EXPECT_EQ(Cp437ToUnicode(code), glyph) << int{code};
}

TEST(Cp437Test, AsciiStandInsArePrintableAndKeepTheShapes) {
  for (int code = 0; code < 256; ++code) {
    const char c = Cp437ToAscii(static_cast<uint8_t>(code));
    EXPECT_TRUE(c >= 0x20 && c < 0x7F) << code;
  }
  // Without UTF-8 the frame's corners, double and single bars become '+', '=', '|' and '-', so a
  // drawn box keeps its outline.
  EXPECT_EQ(renderer::PlainText("\xC9\xCD\xBB\xBA\xC4\x82", false), "+=+|-e");
}

TEST(Cp437Test, Utf8EncodingOfEachLength) {
  std::string out;
  // One character for each UTF-8 length: 1, 2, 3 and 4 bytes.
  for (const char32_t c : {U'A', U'é', U'╔', U'\U0001F600'}) AppendUtf8(out, c);
  EXPECT_EQ(out, "A\xC3\xA9\xE2\x95\x94\xF0\x9F\x98\x80");
}

TEST(RendererTest, DosColoursMapToAnsiWithRedAndBlueSwapped) {
  // Swapping bits 0 and 2: DOS 1 (0001b) is ANSI 4 (0100b), 3 (0011b) is 6 (0110b); bit 3 stays,
  // so 9 is 12.
  const std::pair<int, int> colours[] = {{0, 0},  {1, 4},   {2, 2},   {3, 6},  {4, 1},   {5, 5},
                                         {6, 3},  {7, 7},   {8, 8},   {9, 12}, {10, 10}, {11, 14},
                                         {12, 9}, {13, 13}, {14, 11}, {15, 15}};
  for (const auto& [dos, ansi] : colours) EXPECT_EQ(renderer::AnsiColor(dos), ansi) << dos;
}

TEST(RendererTest, PlainTextKeepsLineControlsAndEncodesGlyphs) {
  // Bell, backspace, CR and LF pass through unchanged while C9h becomes three UTF-8 bytes.
  EXPECT_EQ(renderer::PlainText("Port\r\n\x07\x08\xC9", true), "Port\r\n\x07\x08\xE2\x95\x94");
}

TEST(RendererTest, ScreenTextKeepsTheRowsBetweenTheFirstAndLastNonBlankOnes) {
  Screen screen;
  screen.GotoXY(3, 4);
  // Written at column 3 of row 4, so the line has two leading blanks; the trailing spaces are cut.
  for (const char c : std::string("Carrier Lost   ")) screen.WriteChar(c);
  screen.GotoXY(1, 6);
  screen.WriteChar(0xC9);
  screen.WriteChar(0xCD);
  // Moving the cursor writes nothing, so rows 7..25 stay blank and are cut, while blank row 5,
  // lying between written rows, stays as an empty line.
  screen.GotoXY(80, 25);
  EXPECT_EQ(renderer::ScreenText(screen, true), "  Carrier Lost\n\n\xE2\x95\x94\xE2\x95\x90\n");
  EXPECT_EQ(renderer::ScreenText(screen, false), "  Carrier Lost\n\n+=\n");
  EXPECT_EQ(renderer::ScreenText(Screen{}, true), "");
}

}  // namespace
}  // namespace console
