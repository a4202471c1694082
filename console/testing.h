// Test switches of the console: a headless screen whose contents tests read
// and a keyboard whose keys tests inject.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace console::test {

// Headless mode: nothing is drawn on or read from the terminal; screen as
// after boot (80 x 25, light grey on black, blank, window the whole screen,
// cursor at the top left); keyboard empty. ReadKey with no key waiting
// throws std::logic_error (no key could ever come).
void UseHeadless();

// Keys waiting to be read, in order (PC codes: 00h then a scan code for an
// extended key).
void PressKeys(const std::vector<uint8_t>& keys);
void PressKeys(const std::string& keys);
size_t KeysWaiting();

// Screen cell at screen column x, row y (1-based): CP437 code and colours.
uint8_t CharAt(int x, int y);
uint8_t TextColorAt(int x, int y);
uint8_t BackgroundAt(int x, int y);
// Screen row y as text (CP437 codes as chars), 80 characters.
std::string RowText(int y);
// Cursor position in screen coordinates.
int CursorScreenX();
int CursorScreenY();
uint8_t CursorStartLine();
int BellCount();
// Whether the screen has been cleared once (full-screen mode).
bool FullScreen();

}  // namespace console::test
