// The terminal side of the console: plain lines before the program first
// clears the screen, an ncurses full-screen view of the screen model from
// then on, keys read from the terminal, and the terminal put back at the
// end.
//
// Principles of operation. Until the screen is first cleared, what the
// program writes goes to standard output as text (code page 437 glyphs as
// UTF-8), so start-up messages are ordinary terminal lines. ncurses starts
// the first time the model has to be shown or a key read: both standard
// input and output must be terminals, else one line on standard error and
// the process ends with code 2 (start failed). The model's shown rows are
// drawn into a window the terminal's size; a draw looks only at the rows
// written since the last one and sends only the cells that changed, in one
// write. A terminal of 24 rows shows 24 of the 25: the bottom row
// gives way, or the top row while the cursor is on the bottom row (or the
// bottom row holds something and the top row nothing). A terminal smaller
// than 80 x 24 shows a one-line notice instead until it is resized large
// enough. Keys are read as the terminal sends them (the keypad off) and
// decoded by console/keyboard.h. Without a UTF-8 locale the box
// characters are drawn with the terminal's line-drawing set and other
// glyphs with ASCII stand-ins. At the end ncurses is ended (raw mode off,
// cursor visible) and the rows of the last screen are printed as text.
#pragma once
#include <csignal>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "console/screen.h"

namespace console::renderer {

// Writes codes to standard output as text (before full-screen mode).
void WritePlain(std::string_view codes);
// Sounds the terminal's bell.
void Bell();
// Whether the terminal can show full-screen mode: standard input and output
// are terminals of a known type (TERM) with cursor addressing, not hard
// copy, and at least 80 x 24 cells. When it
// cannot, false and one line on standard error saying why.
bool TerminalUsable();
// Starts full-screen mode if it has not started; false when the terminal
// cannot show it (the process is being ended).
bool Start();
// Shows the model as it is now. changedRows: the rows written since the
// last call (Screen::TakeChangedRows); only those are compared with what the
// terminal shows, unless the whole screen has to be put there again.
void Draw(const Screen& screen, uint32_t changedRows);
// Reads the keys the terminal has ready and appends their PC codes; waits
// only when a read ends inside an escape sequence, at most 25 ms for its
// rest. Handles a resize on the way.
void ReadKeys(const Screen& screen, std::deque<uint8_t>& keys);
// Whether the terminal has been resized (SIGWINCH) since ReadKeys last
// handled a resize: the next ReadKeys shows the screen in its new size.
bool ResizeSignalled();
// When a request to stop the process (SIGTSTP) has come since the last
// call: puts the terminal back, stops the process until it is continued,
// then takes the terminal again and says true (the next draw shows the
// whole screen).
bool TakeStop();
// Set by the signals the renderer catches (a stop, a resize) and left set:
// whoever tests it with every keyboard test clears it, then calls TakeStop
// and looks at ResizeSignalled.
extern volatile sig_atomic_t signalled;
// Sets the terminal's title, having pushed the title it had on the
// terminal's title stack the first time: through terminfo's tsl and fsl
// where the entry has them, else as OSC 2 for the terminal families known
// to take it. Nothing before full-screen mode or on other terminals.
void SetTitle(std::string_view text);
// Pops the title pushed by SetTitle, if any. Finish does it too.
void PutBackTitle();
// Ends full-screen mode and leaves the terminal sane; when printRows, the
// model's non-blank rows follow on standard output.
void Finish(const Screen& screen, bool printRows);

// The ANSI colour number (0..15) of a DOS colour (0..15): the red and blue
// bits change places.
int AnsiColor(uint8_t dosColor);
// The text of the screen's rows from its first non-blank row to its last,
// each without trailing blanks and ending in "\n"; empty for a blank screen.
std::string ScreenText(const Screen& screen, bool utf8);
// Codes as text for a terminal: glyphs as UTF-8 (or ASCII stand-ins), bell,
// backspace, CR and LF as themselves.
std::string PlainText(std::string_view codes, bool utf8);

}  // namespace console::renderer
