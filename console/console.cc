#include "console/console.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <stdexcept>
#include <string>

#include "cli/command_run.h"
#include "console/renderer.h"
#include "console/screen.h"
#include "pc/ascii.h"
#include "pc/clock.h"
#include "pc/ports.h"
#include "pc/process.h"

namespace console {
namespace {

// How long writes may go undrawn while the program keeps polling the keyboard.
constexpr uint64_t kDrawIntervalMs = 20;
// How often a keyboard test asks the terminal itself. A program that tests
// for a key with every byte it receives would otherwise make a system call
// per byte; keys that come meanwhile are taken when the machine sleeps, as
// a PC's keyboard interrupt fills the BIOS buffer, so a halt that watched
// the terminal counts as a look. A resize comes as a signal, not as input:
// the next keyboard test or sleep after it asks the terminal at once.
constexpr uint64_t kKeyboardPollMs = 10;

struct State {
  Screen screen;
  std::deque<uint8_t> keys;
  bool headless = false;
  bool plainToError = false;  // kept in memory: plain lines go to stderr
  std::string plainLine;      // the part of such a line written so far
  KeyboardWatcher watcher = nullptr;
  bool fullScreen = false;  // the screen has been cleared once
  bool dirty = false;       // the model has changed since the last draw
  bool endHookSet = false;
  uint64_t lastDrawMs = 0;
  uint64_t keyboardPolledMs = 0;
  bool keyboardPolled = false;
  uint64_t keyboardDueMs = 0;  // a keyboard test looks at the terminal from then on
};
State state;

void AtEnd() {
  renderer::Finish(state.screen, state.fullScreen);
}

void DrawIfDue();
uint64_t BeforeSleep();
void Changed();
void PollKeyboard();

// Without a window, the lines a program writes before its first clear (its
// start-up messages) still reach the user, on standard error, so that
// standard output carries only what the run reports.
void WritePlainToError(std::string_view codes) {
  for (const char c : codes) {
    if (c == static_cast<char>(pc::kCarriageReturn)) continue;
    if (c == static_cast<char>(pc::kLineFeed)) {
      pc::WriteErrorLine(state.plainLine);
      state.plainLine.clear();
      continue;
    }
    state.plainLine += c;
  }
}

// The terminal is put back at the end of the process: every end of a
// program that has drawn goes through the virtual PC's Halt (a request to
// end too), which runs this after the program's exit procedures. Waits of
// the virtual PC (pauses, halts) show the latest screen first.
void SetEndHook() {
  if (state.endHookSet) return;
  state.endHookSet = true;
  pc::AtProcessEnd(AtEnd);
  pc::SetBeforeWait(BeforeSleep);
}

bool RealTerminal() {
  return !state.headless;
}

void Draw() {
  renderer::Draw(state.screen, state.screen.TakeChangedRows());
  state.dirty = false;
  state.lastDrawMs = pc::NowMs();
}

void DrawIfDue() {
  if (RealTerminal() && state.fullScreen && state.dirty &&
      pc::NowMs() - state.lastDrawMs >= kDrawIntervalMs) {
    Draw();
  }
}

// Before the machine sleeps: the latest screen is shown, or, when the last
// draw was too recent, the machine wakes when the next one falls due.
uint64_t BeforeSleep() {
  if (renderer::TakeStop()) Changed();
  if (state.fullScreen && renderer::ResizeSignalled()) PollKeyboard();
  DrawIfDue();
  if (!RealTerminal() || !state.fullScreen || !state.dirty) return UINT64_MAX;
  uint64_t since = pc::NowMs() - state.lastDrawMs;
  return since >= kDrawIntervalMs ? 0 : kDrawIntervalMs - since;
}

// The keyboard's interrupt, while the machine sleeps: keys go into the
// buffer, so the program finds them when it polls.
bool KeyboardInput() {
  renderer::ReadKeys(state.screen, state.keys);
  return true;
}

// Full-screen mode starts at the first clear or keyboard read; from then on
// the terminal is raw and the machine's halts wake for keys.
void EnterFullScreen() {
  if (state.fullScreen) return;
  state.fullScreen = true;
  SetEndHook();
  if (RealTerminal()) pc::WatchInputFd(STDIN_FILENO, KeyboardInput);
}

// Writes go to the model; before full-screen mode they also go to standard
// output as text, from then on they wait for the next draw.
void Write(std::string_view codes) {
  for (const char c : codes) state.screen.WriteChar(static_cast<uint8_t>(c));
  if (state.plainToError && !state.fullScreen) WritePlainToError(codes);
  if (!RealTerminal()) return;
  if (!state.fullScreen) {
    SetEndHook();
    renderer::WritePlain(codes);
    return;
  }
  state.dirty = true;
  if (codes.find(static_cast<char>(pc::kBell)) != std::string_view::npos) renderer::Bell();
}

void Changed() {
  if (RealTerminal() && state.fullScreen) state.dirty = true;
}

// Keyboard reads start full-screen mode: keys cannot be read raw otherwise.
void PollKeyboard() {
  if (!RealTerminal()) return;
  EnterFullScreen();
  renderer::ReadKeys(state.screen, state.keys);
}

// Whether a keyboard test at now has to ask the terminal: nobody has looked
// for keys within kKeyboardPollMs (a halt watching the terminal counts), or
// the terminal has been resized.
bool KeyboardDue(uint64_t now) {
  if (!state.keyboardPolled || renderer::ResizeSignalled()) return true;
  const uint64_t lookedMs = std::max(state.keyboardPolledMs, pc::InputWatchedAtMs());
  return now < lookedMs || now - lookedMs >= kKeyboardPollMs;
}

// A keyboard test's look at the terminal, when a look may be due or a
// signal has come: a stop is taken, keys are read when nobody has looked
// for them lately, and the time of the next look is worked out (a halt's
// watching may put it off further; the look then finds it not due yet).
[[gnu::noinline]] void LookAtTerminal(uint64_t now) {
  renderer::signalled = 0;
  if (renderer::TakeStop()) Changed();
  if (KeyboardDue(now)) {
    state.keyboardPolled = true;
    state.keyboardPolledMs = now;
    PollKeyboard();
  }
  state.keyboardDueMs = std::max(state.keyboardPolledMs, pc::InputWatchedAtMs()) + kKeyboardPollMs;
}

}  // namespace

void SetWindow(int left, int top, int right, int bottom) {
  pc::Service();
  state.screen.SetWindow(left, top, right, bottom);
  Changed();
}

void GotoXY(int column, int row) {
  pc::Service();
  state.screen.GotoXY(column, row);
  Changed();
}

int WhereX() {
  pc::Service();
  return state.screen.WhereX();
}

int WhereY() {
  pc::Service();
  return state.screen.WhereY();
}

void SetTextColor(uint8_t color) {
  pc::Service();
  state.screen.SetTextColor(color);
}

void SetBackground(uint8_t color) {
  pc::Service();
  state.screen.SetBackground(color);
}

void ClearScreen() {
  pc::Service();
  state.screen.ClearScreen();
  if (RealTerminal()) EnterFullScreen();
  if (state.headless) state.fullScreen = true;
  Changed();
}

void ClearToEndOfLine() {
  pc::Service();
  state.screen.ClearToEndOfLine();
  Changed();
}

void WriteChar(uint8_t c) {
  pc::Service();
  const char code = static_cast<char>(c);
  Write(std::string_view(&code, 1));
}

void WriteText(std::string_view text) {
  pc::Service();
  Write(text);
}

void WriteNumber(int64_t value, int width) {
  pc::Service();
  std::string digits = std::to_string(value);
  if (static_cast<int>(digits.size()) < width) digits.insert(0, width - digits.size(), ' ');
  Write(digits);
}

void LineBreak() {
  pc::Service();
  Write("\r\n");
}

// Called with every byte a transfer receives: one reading of the clock
// decides both whether the terminal is due a look and whether the screen is
// due a draw.
bool KeyWaiting() {
  pc::Service();
  if (RealTerminal()) {
    const uint64_t now = pc::NowMs();
    if (now >= state.keyboardDueMs || renderer::signalled != 0) LookAtTerminal(now);
    if (state.dirty && now - state.lastDrawMs >= kDrawIntervalMs) Draw();
  }
  if (state.keys.empty() && state.watcher != nullptr) state.watcher();
  return !state.keys.empty();
}

uint8_t ReadKey() {
  pc::Service();
  while (state.keys.empty()) {
    if (!RealTerminal()) {
      // Nothing can ever arrive: a test forgot to press a key.
      throw std::logic_error("console::ReadKey: no key pressed (headless keyboard is empty)");
    }
    PollKeyboard();
    if (!state.keys.empty()) break;
    if (state.dirty) Draw();
    pc::WaitForInterrupt();
  }
  const uint8_t key = state.keys.front();
  state.keys.pop_front();
  return key;
}

void SetCursorShape(uint8_t startLine, uint8_t endLine) {
  pc::Service();
  state.screen.SetCursorShape(startLine, endLine);
  Changed();
}

bool TerminalUsable() {
  if (!RealTerminal()) return true;
  return renderer::TerminalUsable();
}

void DisableBreakCheck() {
  pc::Service();
  // Nothing to switch: in full-screen mode the terminal is raw and Ctrl-C is
  // a key. Before it, the terminal is the user's own and Ctrl-C stays the
  // usual interrupt, so a program stuck in its start-up can be stopped.
}

void KeepScreenInMemory() {
  state.headless = true;
  state.plainToError = true;
}

void QueueKeys(std::string_view codes) {
  state.keys.insert(state.keys.end(), codes.begin(), codes.end());
}

int KeysQueued() {
  return static_cast<int>(state.keys.size());
}

void SetKeyboardWatcher(KeyboardWatcher watcher) {
  state.watcher = watcher;
}

std::string ScreenRow(int y) {
  return state.screen.RowText(y);
}

void Flush() {
  if (RealTerminal() && state.fullScreen && state.dirty) Draw();
}

namespace test {

void UseHeadless() {
  state.screen.Reset();
  state.keys.clear();
  state.headless = true;
  state.plainToError = false;
  state.plainLine.clear();
  state.watcher = nullptr;
  state.fullScreen = false;
  state.dirty = false;
}

void PressKeys(const std::vector<uint8_t>& keys) {
  state.keys.insert(state.keys.end(), keys.begin(), keys.end());
}

void PressKeys(const std::string& keys) {
  state.keys.insert(state.keys.end(), keys.begin(), keys.end());
}

size_t KeysWaiting() {
  return state.keys.size();
}

uint8_t CharAt(int x, int y) {
  return state.screen.At(x, y).code;
}
uint8_t TextColorAt(int x, int y) {
  return state.screen.At(x, y).textColor;
}
uint8_t BackgroundAt(int x, int y) {
  return state.screen.At(x, y).background;
}
std::string RowText(int y) {
  return state.screen.RowText(y);
}
int CursorScreenX() {
  return state.screen.CursorX();
}
int CursorScreenY() {
  return state.screen.CursorY();
}
uint8_t CursorStartLine() {
  return state.screen.CursorStartLine();
}
int BellCount() {
  return state.screen.BellCount();
}
bool FullScreen() {
  return state.fullScreen;
}

}  // namespace test
}  // namespace console
