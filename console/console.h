// The text console: an 80 x 25 code page 437 screen, a text window inside
// it, colours, and the keyboard with PC key codes.
//
// Principles of operation. Program code writes into a screen model with the
// classic text-mode rules: positions are 1-based and relative to the
// current text window; writing wraps at the window's right edge, scrolls the
// window when it runs past its bottom row, 07h rings the bell and prints
// nothing, 08h moves the cursor one place back (not past the window's left
// edge), 0Dh goes to column 1, 0Ah to the next row. Until the program first
// clears the screen, what it writes also goes to standard output as plain
// lines; from the first clear on the model is drawn full-screen with ncurses
// (repainted whole after a resize), refreshed when the program waits for a key
// or pauses, not after every character. When the process ends the terminal
// is restored and the lines last on the screen stay readable.
//
// Keys: ordinary keys give their ASCII code; arrows, Home, End, Insert,
// Delete, PgUp, PgDn and function keys give 00h, then their scan code; Alt
// with a letter gives 00h, then the letter's scan code; ESC alone 1Bh;
// Backspace 08h; Enter 0Dh. The terminal is raw: Ctrl-C is a key.
//
// Every operation here is a platform operation: it lets the virtual PC
// deliver its interrupts first (pc::Service).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace console {

// Screen coordinates of the text window, 1-based, inclusive. The cursor
// goes to the window's top left.
void SetWindow(int left, int top, int right, int bottom);
// Cursor position relative to the window.
void GotoXY(int column, int row);
int WhereX();
int WhereY();
// Colours: text 0..15, background 0..7 (DOS numbering: 1 blue, 4 red, 14
// yellow).
void SetTextColor(uint8_t color);
void SetBackground(uint8_t color);
// Clears the window in the background colour; cursor to its top left.
void ClearScreen();
// Clears from the cursor to the window's right edge; the cursor stays.
void ClearToEndOfLine();
void WriteChar(uint8_t c);
void WriteText(std::string_view text);
// Decimal, right-aligned in width columns (no padding when width is 0).
void WriteNumber(int64_t value, int width = 0);
// CR LF: column 1 of the next row, scrolling at the bottom.
void LineBreak();

// Keyboard test: true when a key is waiting (never waits).
bool KeyWaiting();
// Reads a key (waits for one); an extended key gives 00h, then the scan code.
uint8_t ReadKey();

// INT 10h function 01h: cursor start and end lines; start 6 (underline) or
// start below 6 (block) as the terminal can show them.
void SetCursorShape(uint8_t startLine, uint8_t endLine);
// Whether the terminal can show the screen (standard input and output
// terminals, a known TERM with cursor addressing, at least 80 x 24); when
// it cannot, false and one line on standard error saying why. For a
// start-up that must not begin what it cannot finish. Always true headless.
bool TerminalUsable();
// Switches the runtime's Ctrl-Break check off (Ctrl-C is then a key).
void DisableBreakCheck();

// A run without a window (a script): the screen is kept in memory only,
// nothing is drawn and no key is read from the terminal, so standard input
// and output need not be terminals. Lines written before the first clear
// go to standard error.
void KeepScreenInMemory();
// Keys typed by the program's own scripted user, read like keys pressed at
// the keyboard (PC codes: 00h then the scan code for an extended key).
void QueueKeys(std::string_view codes);
// Keys queued and not read yet.
int KeysQueued();
// Called whenever the program tests the keyboard and no key is waiting, so
// that a scripted user can look at the screen and type. nullptr: none.
using KeyboardWatcher = void (*)();
void SetKeyboardWatcher(KeyboardWatcher watcher);
// Screen row y (1-based) as the user sees it: 80 CP437 codes as chars.
std::string ScreenRow(int y);

// Shows the latest screen now. Program code never needs it: the console
// draws when the program polls or waits for a key and whenever the virtual
// PC sleeps (pauses, halts), at most every 20 ms while writes go on.
void Flush();

// Test switches of the console: a headless screen whose contents tests read
// and a keyboard whose keys tests inject.
namespace test {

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

}  // namespace test
}  // namespace console
