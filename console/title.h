// The terminal's title, where users look for what a program is doing while
// its window stays as it is.
//
// Principles of operation. ShowTitle sets the title of the terminal the
// program runs in; the title the terminal had is kept on its title stack
// and PutBackTitle, or the end of the process however it comes, puts it
// back. A terminal whose terminfo entry has tsl and fsl gets the title
// that way, one of the families known to take OSC 2 (xterm and those
// built like it, rxvt, screen, tmux, ...) as OSC 2; others get none. Only
// while the console is full-screen (standard input and output are the
// terminal); elsewhere, and in headless mode, nothing is written, but the
// text is kept for tests to read.
#pragma once
#include <string_view>

namespace console {

// Sets the title (a repeat of the title shown writes nothing).
void ShowTitle(std::string_view text);
// Puts back the title the terminal had before the first ShowTitle.
void PutBackTitle();

namespace test {
// The title shown now; empty when none is (or it was put back).
std::string_view ShownTitle();
// How often the title was set or put back since the process started.
int TitleChanges();
}  // namespace test

}  // namespace console
