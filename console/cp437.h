// Code page 437, the PC's character set, and how its glyphs reach a Linux
// terminal.
//
// Principles of operation. Every one of the 256 codes is a glyph on the PC
// screen, the control codes included (01h is a smiling face, 1Bh a left
// arrow). On a UTF-8 terminal each glyph is drawn through its Unicode
// equivalent, one column wide. A terminal that cannot show Unicode gets an
// ASCII stand-in chosen so that nothing disappears: lines become - = | and
// corners +, accented letters their base letter, anything else '?'.
#pragma once
#include <cstdint>
#include <string>

namespace console {

// The Unicode character that shows the glyph of code (00h shows as a blank).
char32_t Cp437ToUnicode(uint8_t code);
// The code whose glyph is the character; -1 when code page 437 has none.
int UnicodeToCp437(char32_t character);
// A printable ASCII character that stands in for the glyph.
char Cp437ToAscii(uint8_t code);
// Appends the UTF-8 encoding of the character.
void AppendUtf8(std::string& out, char32_t character);

}  // namespace console
