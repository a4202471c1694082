#include "console/renderer.h"

#define NCURSES_WIDECHAR 1
#include <curses.h>
#include <errno.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "console/cp437.h"
#include "console/keyboard.h"
#include "pc/ascii.h"
#include "pc/ports.h"
#include "pc/process.h"

namespace console::renderer {

volatile sig_atomic_t signalled = 0;

namespace {

constexpr int kRows = Screen::kRows;
constexpr int kColumns = Screen::kColumns;
// The fewest rows the screen is shown in: the 24 of most terminals.
constexpr int kMinimumRows = 24;
// How long the rest of a key's escape sequence may take to arrive when a
// read ends in the middle of one (it comes in one write, but a slow link
// can split it).
constexpr int kSequenceRestMs = 25;

enum class CursorLook { kUnknown, kHidden, kBlock, kUnderline };
// Cursor styles of the Ss capability (DECSCUSR).
constexpr int kBlinkingBlock = 1;
constexpr int kBlinkingUnderline = 3;

struct State {
  bool localeChecked = false;
  bool utf8 = false;
  bool started = false;
  bool unusable = false;  // the terminal cannot show full-screen mode
  bool finished = false;
  bool pendingCarriageReturn = false;  // plain output: a CR that may start CR LF
  SCREEN* terminal = nullptr;
  // The screen's shown rows, the terminal's top left: only the lines a
  // draw wrote into are copied out (a pad would copy and compare every
  // cell of every row at each refresh).
  WINDOW* view = nullptr;
  // Keys are read from a pad of its own: reading from a window would
  // refresh it, and reading from stdscr would paint stdscr over the view.
  WINDOW* keyboard = nullptr;
  bool tooSmall = false;
  int shownRows = kRows;  // how many of the screen's rows the terminal shows
  KeyDecoder keyDecoder;
  bool sixteenColors = false;  // 16 foreground colours, else 8 and bold
  bool colors = false;
  bool pairReady[16 * 8 + 1] = {};
  Cell drawn[kRows][kColumns];
  bool drawnValid = false;
  uint32_t pendingRows = 0;  // rows written since the last draw that reached the view
  CursorLook cursorLook = CursorLook::kUnknown;
  // Where the last draw left the cursor and the first row shown: a draw
  // that changes no cell and none of these has nothing to send.
  int drawnCursorX = 0;
  int drawnCursorY = 0;
  int drawnFirstRow = -1;
  int drawnCursorStart = -1;
  bool cursorStyled = false;   // the cursor's style was set (Se puts it back)
  bool titlePushed = false;    // the terminal's own title waits on its title stack
  bool altModesSaved = false;  // xterm's Alt modes wait to be put back
};
State state;

const char* ProgramName() {
  return program_invocation_short_name;
}

bool Utf8Locale() {
  if (!state.localeChecked) {
    state.localeChecked = true;
    // Only the character type: the rest of the process keeps the C locale.
    std::setlocale(LC_CTYPE, "");
    state.utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  }
  return state.utf8;
}

void WriteOut(const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(STDOUT_FILENO, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // standard output gone: nothing to show it on
    done += static_cast<size_t>(n);
  }
}

// A string capability of the terminal; nullptr when it has none.
const char* StringCapability(const char* name) {
  const char* value = tigetstr(name);
  return value == nullptr || value == reinterpret_cast<const char*>(-1) ? nullptr : value;
}

const char* CursorStyleCapability() {
  return StringCapability("Ss");
}

// The terminal's own cursor style, where the draws set one.
void PutBackCursorStyle() {
  const char* reset = StringCapability("Se");
  if (!state.cursorStyled || reset == nullptr) return;
  putp(reset);
  std::fflush(stdout);
  state.cursorStyled = false;
}

// The title stack of xterm-like terminals (tmux, VTE, xterm): push and pop
// the window and icon titles. terminfo has no names for these; a terminal
// that has tsl but no stack ignores them, and keeps the last title.
constexpr const char* kPushTitle = "\033[22;0t";
constexpr const char* kPopTitle = "\033[23;0t";

// xterm sends Alt with a key as that key with its eighth bit set (Alt-S as
// "ó") unless told to send ESC before the key, as other terminals do. Its
// modes 1036 (Meta sends ESC) and 1039 (Alt sends ESC) are saved, set, and
// put back at the end; terminals that lack them ignore all three.
constexpr const char* kSaveAndSetAltModes = "\033[?1036;1039s\033[?1036;1039h";
constexpr const char* kRestoreAltModes = "\033[?1036;1039r";

// The title's text as the terminal gets it: printable ASCII only, so a file
// name can never end the title early or send a control sequence.
std::string TitleText(std::string_view text) {
  std::string printable;
  for (const char c : text) printable += (c >= ' ' && c <= '~') ? c : '?';
  return printable;
}

// Terminal families that take the title as OSC 2 (ESC ] 2 ; text BEL)
// although their terminfo entries name no status line: TERM is one of
// these or begins with one and '-' or '.'.
constexpr std::string_view kOscTitleTerminals[] = {
    "xterm", "rxvt",    "screen", "tmux", "vte",    "gnome", "konsole",   "kitty",   "alacritty",
    "foot",  "wezterm", "putty",  "st",   "mlterm", "iterm", "iTerm.app", "contour",
};
constexpr const char* kOscTitleStart = "\033]2;";
constexpr const char* kOscTitleEnd = "\a";

bool TakesOscTitle(std::string_view type) {
  for (const std::string_view family : kOscTitleTerminals) {
    if (type.substr(0, family.size()) != family) continue;
    if (type.size() == family.size() || type[family.size()] == '-' || type[family.size()] == '.')
      return true;
  }
  return false;
}

// What goes before and after the title's text; empty for a terminal that
// has no title (or is not known to take one).
struct TitleCodes {
  std::string start, end;
};
TitleCodes TitleCodesOfTerminal() {
  const char* toStatusLine = StringCapability("tsl");
  const char* fromStatusLine = StringCapability("fsl");
  if (toStatusLine != nullptr && fromStatusLine != nullptr) {
    const char* start = tiparm(toStatusLine, 0);
    if (start != nullptr) return {start, fromStatusLine};
  }
  const char* type = std::getenv("TERM");
  if (type != nullptr && TakesOscTitle(type)) return {kOscTitleStart, kOscTitleEnd};
  return {};
}

void WriteCodes(const char* codes) {
  std::fputs(codes, stdout);
  std::fflush(stdout);
}

// A request to stop (SIGTSTP: kill -TSTP; Ctrl-Z is a key in raw mode) is
// noted here and taken at the console's next step (TakeStop), where the
// terminal can be put back between two draws, never in the middle of one.
// Handled by the program, it keeps ncurses from installing a handler of its
// own, which would set SIGTSTP aside and back (two system calls) around
// every update.
volatile sig_atomic_t stopRequested = 0;

void OnStopSignal(int) {
  stopRequested = 1;
  signalled = 1;
}

// Catches SIGTSTP unless whoever started the process had it ignored.
void CatchStopSignal() {
  struct sigaction action = {};
  if (sigaction(SIGTSTP, nullptr, &action) != 0 || action.sa_handler == SIG_IGN) return;
  action = {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTSTP, &action, nullptr);
}

// A resize comes as SIGWINCH. ncurses' own handler stays (it notes the
// change for its next update or key read, which gives KEY_RESIZE); this one
// runs first and notes it for ReadKeys, which otherwise asks ncurses for
// keys only when the terminal has input.
volatile sig_atomic_t resizeSignalled = 0;
void (*ncursesOnResize)(int) = nullptr;

void OnResizeSignal(int signalNumber) {
  resizeSignalled = 1;
  signalled = 1;
  if (ncursesOnResize != nullptr) ncursesOnResize(signalNumber);
}

void CatchResizeSignal() {
  struct sigaction previous = {};
  if (sigaction(SIGWINCH, nullptr, &previous) != 0) return;
  if ((previous.sa_flags & SA_SIGINFO) == 0 && previous.sa_handler != SIG_DFL &&
      previous.sa_handler != SIG_IGN) {
    ncursesOnResize = previous.sa_handler;
  }
  struct sigaction action = {};
  action.sa_handler = OnResizeSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = previous.sa_flags & ~SA_SIGINFO;
  sigaction(SIGWINCH, &action, nullptr);
}

// Crashes must not leave the terminal raw.
void RestoreOnCrash(int signalNumber) {
  endwin();
  std::signal(signalNumber, SIG_DFL);
  std::raise(signalNumber);
}

int PairFor(const Cell& cell, attr_t& attributes) {
  attributes = A_NORMAL;
  if (!state.colors) {
    if (cell.textColor >= 8) attributes |= A_BOLD;
    if (cell.background != 0) attributes |= A_REVERSE;
    return 0;
  }
  int foreground = AnsiColor(cell.textColor);
  if (!state.sixteenColors && foreground >= 8) {
    foreground -= 8;
    attributes |= A_BOLD;
  }
  // With 16 colours pair 0 (the terminal's own colours) is left out; with
  // the 64 pairs of an 8-colour terminal (TERM=xterm) every pair counts,
  // and black on black, as unreadable as it, takes pair 0.
  const int pair =
      state.sixteenColors ? 1 + foreground * 8 + cell.background : foreground * 8 + cell.background;
  if (pair == 0) return 0;
  if (!state.pairReady[pair]) {
    init_pair(static_cast<short>(pair), static_cast<short>(foreground),
              static_cast<short>(AnsiColor(cell.background)));
    state.pairReady[pair] = true;
  }
  return pair;
}

// The terminal's line-drawing character for a box glyph; 0 for others.
chtype LineDrawing(uint8_t code) {
  switch (code) {
    case 0xB3:
    case 0xBA:
      return ACS_VLINE;
    case 0xC4:
    case 0xCD:
      return ACS_HLINE;
    case 0xDA:
    case 0xC9:
    case 0xD5:
    case 0xD6:
      return ACS_ULCORNER;
    case 0xBF:
    case 0xBB:
    case 0xB8:
    case 0xB7:
      return ACS_URCORNER;
    case 0xC0:
    case 0xC8:
    case 0xD4:
    case 0xD3:
      return ACS_LLCORNER;
    case 0xD9:
    case 0xBC:
    case 0xBE:
    case 0xBD:
      return ACS_LRCORNER;
    case 0xC3:
    case 0xCC:
    case 0xC6:
    case 0xC7:
      return ACS_LTEE;
    case 0xB4:
    case 0xB9:
    case 0xB5:
    case 0xB6:
      return ACS_RTEE;
    case 0xC2:
    case 0xCB:
    case 0xD1:
    case 0xD2:
      return ACS_TTEE;
    case 0xC1:
    case 0xCA:
    case 0xCF:
    case 0xD0:
      return ACS_BTEE;
    case 0xC5:
    case 0xCE:
    case 0xD7:
    case 0xD8:
      return ACS_PLUS;
    case 0xB0:
    case 0xB1:
    case 0xB2:
      return ACS_CKBOARD;
    case 0xDB:
      return ACS_BLOCK;
    case 0xF8:
      return ACS_DEGREE;
    case 0xF1:
      return ACS_PLMINUS;
    default:
      return 0;
  }
}

// Draws a cell at column x and row y (0-based) of the view.
void DrawCell(int x, int y, const Cell& cell) {
  attr_t attributes;
  const int pair = PairFor(cell, attributes);
  if (state.utf8) {
    const wchar_t glyph[2] = {static_cast<wchar_t>(Cp437ToUnicode(cell.code)), L'\0'};
    cchar_t character;
    setcchar(&character, glyph, attributes, static_cast<short>(pair), nullptr);
    mvwadd_wch(state.view, y, x, &character);  // ERR in the bottom-right cell, drawn all the same
  } else {
    chtype character = LineDrawing(cell.code);
    if (character == 0) character = static_cast<unsigned char>(Cp437ToAscii(cell.code));
    mvwaddch(state.view, y, x, character | attributes | COLOR_PAIR(pair));
  }
}

// The first screen row (0-based) a terminal of shownRows rows shows. With
// one row fewer than the screen, the bottom row gives way: the transfer
// window never reaches it and the quit dialog's help ends above it. The
// top row gives way instead when the cursor is on the bottom row (messages
// written from the top scroll there, the newest last) or when the bottom
// row holds something and the top row nothing, unless the cursor is on the
// top row: the cursor's row is always shown.
int FirstShownRow(const Screen& screen, int shownRows) {
  if (shownRows >= kRows) return 0;
  const bool cursorOnTop = screen.CursorY() <= kRows - shownRows;
  const bool bottomNeeded = screen.CursorY() > shownRows ||
                            (!cursorOnTop && screen.RowBlank(1) && !screen.RowBlank(kRows));
  return bottomNeeded ? kRows - shownRows : 0;
}

// Checks the terminal's size; shows the notice when it is too small.
void CheckSize() {
  int rows, columns;
  getmaxyx(stdscr, rows, columns);
  const bool wasTooSmall = state.tooSmall;
  state.tooSmall = rows < kMinimumRows || columns < kColumns;
  state.shownRows = std::min(rows, kRows);
  werase(stdscr);
  if (state.tooSmall) {
    char notice[120];
    std::snprintf(notice, sizeof notice,
                  "%s needs a terminal of at least %d x %d; this one is %dx%d", ProgramName(),
                  kColumns, kMinimumRows, columns, rows);
    mvwaddstr(stdscr, 0, 0, notice);
  }
  wnoutrefresh(stdscr);
  doupdate();
  if (state.view != nullptr) delwin(state.view);
  state.view = state.tooSmall ? nullptr : newwin(state.shownRows, kColumns, 0, 0);
  if (wasTooSmall || !state.tooSmall) state.drawnValid = false;  // repaint all
}

// Whether TERM names a type the terminfo database knows that can draw the
// window; its size in rows and columns (0 where it gives none). At the end
// of the file.
enum class TypeFitness { kUnknown, kHardCopy, kNoCursorAddressing, kUsable };
TypeFitness LookUpTerminalType(int& rows, int& columns);

std::string TerminalTypeProblem(TypeFitness fitness) {
  const char* type = std::getenv("TERM");
  if (type == nullptr || *type == '\0') return "the terminal type is not set (TERM)";
  const std::string named = std::string("terminal type \"") + type + "\" (TERM)";
  switch (fitness) {
    case TypeFitness::kUnknown:
      return "unknown " + named;
    case TypeFitness::kHardCopy:
      return named + " prints on paper: it cannot draw the window";
    case TypeFitness::kNoCursorAddressing:
      return named + " has no cursor addressing: it cannot draw the window";
    case TypeFitness::kUsable:
      break;
  }
  return {};
}
std::string UnknownTerminalType() {
  return TerminalTypeProblem(TypeFitness::kUnknown);
}

// Why the terminal cannot show the screen; empty when it can. sizeToo: a
// terminal smaller than the screen counts as well.
std::string TerminalProblem(bool sizeToo) {
  if (!isatty(STDIN_FILENO)) return "standard input is not a terminal";
  if (!isatty(STDOUT_FILENO)) return "standard output is not a terminal";
  if (!sizeToo) return {};
  int rows = 0, columns = 0;
  const TypeFitness fitness = LookUpTerminalType(rows, columns);
  if (fitness != TypeFitness::kUsable) return TerminalTypeProblem(fitness);
  winsize size = {};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
    rows = size.ws_row;
    columns = size.ws_col;
  }
  if (rows > 0 && columns > 0 && (rows < kMinimumRows || columns < kColumns)) {
    char text[120];
    std::snprintf(text, sizeof text, "needs a terminal of at least %d x %d; this one is %dx%d",
                  kColumns, kMinimumRows, columns, rows);
    return text;
  }
  return {};
}

// One line on standard error when the terminal cannot show the screen.
bool CheckTerminal(bool sizeToo) {
  const std::string problem = TerminalProblem(sizeToo);
  if (problem.empty()) return true;
  state.unusable = true;
  std::fprintf(stderr, "%s: %s\n", ProgramName(), problem.c_str());
  return false;
}

}  // namespace

bool TerminalUsable() {
  return CheckTerminal(true);
}

int AnsiColor(uint8_t dosColor) {
  return (dosColor & 0x0A) | ((dosColor & 0x01) << 2) | ((dosColor & 0x04) >> 2);
}

std::string PlainText(std::string_view codes, bool utf8) {
  std::string text;
  for (const char c : codes) {
    const auto code = static_cast<uint8_t>(c);
    if (code == pc::kBell || code == pc::kBackspace || code == pc::kCarriageReturn ||
        code == pc::kLineFeed) {
      text += c;
    } else if (utf8) {
      AppendUtf8(text, Cp437ToUnicode(code));
    } else {
      text += Cp437ToAscii(code);
    }
  }
  return text;
}

std::string ScreenText(const Screen& screen, bool utf8) {
  std::vector<std::string> rows;
  for (int y = 1; y <= kRows; ++y) {
    std::string row = screen.RowText(y);
    const size_t end = row.find_last_not_of(std::string(" \0\xFF", 3));
    row.resize(end == std::string::npos ? 0 : end + 1);
    rows.push_back(PlainText(row, utf8));
  }
  size_t first = 0;
  while (first < rows.size() && rows[first].empty()) ++first;
  size_t last = rows.size();
  while (last > first && rows[last - 1].empty()) --last;
  std::string text;
  for (size_t i = first; i < last; ++i) text += rows[i] + "\n";
  return text;
}

void WritePlain(std::string_view codes) {
  if (state.started || state.finished) return;
  // CR LF ends a line as "\n" does on Linux (the terminal adds its own CR),
  // also when the two come in separate writes.
  std::string text;
  for (const char c : codes) {
    if (state.pendingCarriageReturn) {
      state.pendingCarriageReturn = false;
      if (c == pc::kLineFeed) {
        text += '\n';
        continue;
      }
      text += '\r';
    }
    if (c == pc::kCarriageReturn) {
      state.pendingCarriageReturn = true;
    } else {
      text += PlainText(std::string_view(&c, 1), Utf8Locale());
    }
  }
  WriteOut(text);
}

void Bell() {
  if (state.finished) return;
  if (state.started) {
    beep();
  } else if (!state.unusable) {
    WriteOut("\a");
  }
}

bool Start() {
  if (state.started) return true;
  if (state.unusable || state.finished) return false;
  const bool utf8 = Utf8Locale();
  if (!CheckTerminal(false)) pc::Halt(pc::kExitCodes.startFailed);
  CatchStopSignal();
  state.terminal = newterm(nullptr, stdout, stdin);
  if (state.terminal == nullptr) {
    state.unusable = true;
    std::fprintf(stderr, "%s: %s\n", ProgramName(), UnknownTerminalType().c_str());
    pc::Halt(pc::kExitCodes.startFailed);
  }
  state.started = true;
  CatchResizeSignal();
  for (const int signalNumber : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
    std::signal(signalNumber, RestoreOnCrash);
  }
  raw();
  noecho();
  nonl();
  const char* type = std::getenv("TERM");
  if (type != nullptr && std::string_view(type).substr(0, 5) == "xterm") {
    WriteCodes(kSaveAndSetAltModes);
    state.altModesSaved = true;
  }
  if (has_colors()) {
    start_color();
    state.colors = COLORS >= 8 && COLOR_PAIRS >= 64;
    state.sixteenColors = COLORS >= 16 && COLOR_PAIRS > 16 * 8;
    // With 16 colours no cell is drawn in pair 0: let it be the terminal's
    // own colours, which ncurses returns to after every update with the
    // attributes' reset alone instead of setting two colours each time.
    // What lies outside the screen (a larger terminal, the notice of a
    // small one) keeps the screen's blank, light grey on black.
    if (state.sixteenColors) {
      assume_default_colors(-1, -1);
      attr_t attributes;
      const int pair = PairFor(Cell{}, attributes);
      bkgdset(' ' | attributes | COLOR_PAIR(pair));
    }
  }
  state.keyboard = newpad(1, 1);
  // The keypad stays off: keys come as the terminal sends them, and the
  // decoder knows every terminal's sequences, not only those terminfo
  // names for this TERM.
  keypad(state.keyboard, FALSE);
  nodelay(state.keyboard, TRUE);
  // An update is never cut short for keys typed meanwhile (they are read
  // at the next keyboard test): no look at the keyboard with every update.
  typeahead(-1);
  // Until it has once been ended and resumed, ncurses takes itself to be
  // serving a program that moves the cursor by terminfo alone and writes
  // its output out after every cursor move: a draw of three changed places
  // took four writes. One round of it here, before anything is shown,
  // makes each draw one write. The refresh is needed once anyway, so that
  // reading keys does not repaint stdscr over the view.
  endwin();
  refresh();
  state.utf8 = utf8;
  state.drawnValid = false;
  CheckSize();
  return true;
}

void Draw(const Screen& screen, uint32_t changedRows) {
  state.pendingRows |= changedRows;
  if (!Start() || state.tooSmall || state.view == nullptr) return;
  // Rows move in the view when another row gives way: then every shown
  // row is put there again.
  const int first = FirstShownRow(screen, state.shownRows);
  const bool repaint = !state.drawnValid || first != state.drawnFirstRow;
  const uint32_t rows = repaint ? Screen::kAllRows : state.pendingRows;
  state.pendingRows = 0;
  bool changed = repaint;
  for (int y = 0; y < kRows; ++y) {
    if ((rows & (1u << y)) == 0) continue;
    const bool shown = y >= first && y < first + state.shownRows;
    for (int x = 0; x < kColumns; ++x) {
      const Cell& cell = screen.At(x + 1, y + 1);
      if (!repaint && state.drawn[y][x] == cell) continue;
      state.drawn[y][x] = cell;
      if (shown) DrawCell(x, y - first, cell);
      changed = true;
    }
  }
  if (!changed && screen.CursorX() == state.drawnCursorX &&
      screen.CursorY() == state.drawnCursorY &&
      screen.CursorStartLine() == state.drawnCursorStart) {
    return;  // what the terminal shows is the screen already
  }
  state.drawnCursorX = screen.CursorX();
  state.drawnCursorY = screen.CursorY();
  state.drawnFirstRow = first;
  state.drawnCursorStart = screen.CursorStartLine();
  if (repaint) {
    touchwin(state.view);
    state.drawnValid = true;
  }
  // Start line 20h and up hides the cursor; below 6 it is a block, else an
  // underline. Terminals that can set the cursor's style (Ss) get a
  // blinking block or underline, as on the PC; the others a very visible
  // cursor for the block.
  const uint8_t start = screen.CursorStartLine();
  const CursorLook look = (start & 0x20) != 0 ? CursorLook::kHidden
                          : start < 6         ? CursorLook::kBlock
                                              : CursorLook::kUnderline;
  if (look != state.cursorLook) {
    const char* style = CursorStyleCapability();
    if (look == CursorLook::kHidden) {
      curs_set(0);
    } else if (style != nullptr) {
      curs_set(1);
      putp(tiparm(style, look == CursorLook::kBlock ? kBlinkingBlock : kBlinkingUnderline));
      std::fflush(stdout);  // putp goes through stdio, not through ncurses' buffer
      state.cursorStyled = true;
    } else if (look == CursorLook::kBlock) {
      if (curs_set(2) == ERR) curs_set(1);
    } else {
      curs_set(1);
    }
    state.cursorLook = look;
  }
  wmove(state.view, screen.CursorY() - 1 - first, screen.CursorX() - 1);
  wnoutrefresh(state.view);
  doupdate();
}

bool TakeStop() {
  if (stopRequested == 0) return false;
  stopRequested = 0;
  if (!state.started || state.finished) return false;
  // The terminal as the user's shell wants it while the process is stopped.
  PutBackCursorStyle();
  endwin();
  signal(SIGTSTP, SIG_DFL);
  raise(SIGTSTP);  // stops here until continued (not at all when orphaned)
  CatchStopSignal();
  // Continued: ncurses makes the terminal raw again and repaints what it
  // last showed; the next draw puts the cursor's style back.
  state.cursorLook = CursorLook::kUnknown;
  state.drawnValid = false;
  doupdate();
  resizeSignalled = 1;  // the terminal may have been resized meanwhile
  signalled = 1;
  return true;
}

bool ResizeSignalled() {
  return resizeSignalled != 0;
}

void ReadKeys(const Screen& screen, std::deque<uint8_t>& keys) {
  if (!Start()) return;
  // Most looks find nothing: one poll says so for a fraction of what a key
  // read through ncurses costs.
  if (resizeSignalled == 0 && !state.keyDecoder.InSequence()) {
    pollfd input = {STDIN_FILENO, POLLIN, 0};
    if (poll(&input, 1, 0) == 0) return;
  }
  resizeSignalled = 0;
  for (;;) {
    wint_t value;
    int result;
    while ((result = wget_wch(state.keyboard, &value)) != ERR) {
      if (result == KEY_CODE_YES) {  // with the keypad off, only a resize
        if (value == KEY_RESIZE) {
          CheckSize();
          Draw(screen, 0);
        }
        continue;
      }
      state.keyDecoder.Feed(static_cast<uint32_t>(value), keys);
    }
    if (!state.keyDecoder.InSequence()) break;
    pollfd input = {STDIN_FILENO, POLLIN, 0};
    if (poll(&input, 1, kSequenceRestMs) <= 0) break;
  }
  state.keyDecoder.EndOfInput(keys);
}

void SetTitle(std::string_view text) {
  if (!state.started || state.finished) return;
  const TitleCodes codes = TitleCodesOfTerminal();
  if (codes.start.empty()) return;
  if (!state.titlePushed) {
    WriteCodes(kPushTitle);
    state.titlePushed = true;
  }
  std::fputs((codes.start + TitleText(text) + codes.end).c_str(), stdout);
  std::fflush(stdout);
}

namespace {
void PutBackAltModes() {
  if (!state.altModesSaved) return;
  WriteCodes(kRestoreAltModes);
  state.altModesSaved = false;
}
}  // namespace

void PutBackTitle() {
  if (!state.started || !state.titlePushed) return;
  WriteCodes(kPopTitle);
  state.titlePushed = false;
}

void Finish(const Screen& screen, bool printRows) {
  if (state.finished) return;
  PutBackTitle();
  if (state.started) PutBackAltModes();
  state.finished = true;
  if (state.started) {
    curs_set(1);
    PutBackCursorStyle();
    endwin();
    // The terminal is the shell's again: a stop from now on stops at once.
    struct sigaction current = {};
    if (sigaction(SIGTSTP, nullptr, &current) == 0 && current.sa_handler == OnStopSignal)
      signal(SIGTSTP, SIG_DFL);
    state.started = false;
  }
  // After the terminal was refused, the error line is the last word.
  if (printRows && !state.unusable) WriteOut(ScreenText(screen, Utf8Locale()));
}

}  // namespace console::renderer

// Last in the file: term.h defines every capability name as a macro.
#include <term.h>

namespace console::renderer {
namespace {

// A generic type (gn, as "dumb" and "unknown") and one without cursor
// addressing (cup) cannot place the window's characters; a hard-copy one
// (hc) cannot take anything back.
TypeFitness LookUpTerminalType(int& rowCount, int& columnCount) {
  int error = 0;
  if (setupterm(nullptr, STDOUT_FILENO, &error) != OK) return TypeFitness::kUnknown;
  rowCount = std::max(0, tigetnum("lines"));
  columnCount = std::max(0, tigetnum("cols"));
  const char* cursorAddress = tigetstr("cup");
  const bool addressable =
      cursorAddress != nullptr && cursorAddress != reinterpret_cast<const char*>(-1);
  const TypeFitness fitness = tigetflag("hc") > 0   ? TypeFitness::kHardCopy
                              : tigetflag("gn") > 0 ? TypeFitness::kNoCursorAddressing
                              : !addressable        ? TypeFitness::kNoCursorAddressing
                                                    : TypeFitness::kUsable;
  del_curterm(cur_term);
  return fitness;
}

}  // namespace
}  // namespace console::renderer
