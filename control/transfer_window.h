// The transfer window and the shared form editor.
//
// Principles of operation. Both ends show the same framed window with a
// three-field form (File Name, Host Path, Remote Path). Every key read at
// either end is first sent to the other end (NextKey) and then acted on by
// the same editing code at both ends, so the two copies of the form change
// in step without ever being compared. An extended key travels as two keys:
// 00h, then its scan code, which RunCommand acts on. All output after the
// frame goes into the window's inner text area (screen columns 19..63, rows
// 10..18); positions given to GotoXY in this layer are relative to it.
#pragma once
#include <cstdint>
#include <string_view>

namespace control {

// Inner text area of the window, in screen coordinates.
inline constexpr int kInnerLeft = 19;
inline constexpr int kInnerTop = 10;
inline constexpr int kInnerRight = 63;
inline constexpr int kInnerBottom = 18;

// Draws the window, starts insert mode and runs the key loop: the rest of
// the program runs in here. Never returns:
// the program ends from the quit dialog, a quit pair or a link failure.
[[noreturn]] void DrawTransferWindow();
// The part of DrawTransferWindow before the key loop: the window drawn, the
// start row loaded into editLine, insert mode on.
void OpenTransferWindow();
// True when the form takes the key code (the accepted-key set).
bool IsAcceptedKey(uint8_t key);
// True when the key is typed into a field as the character it is: an
// accepted key the form does not act on (not the extended prefix,
// Backspace, Enter or Esc). What fills a field from elsewhere (PLOVER.CNF)
// passes this filter, as the keys that fill the other end's copy do.
bool IsFieldCharacter(uint8_t key);
// Acts on the command code (scan code) in currentKey.
void RunCommand();
// Acts on the ordinary key in currentKey.
void TypeCharacter();
// Writes the direction line (row 7) and puts the cursor back in the form.
void ShowDirection();
// Writes the key hint (row 8) and puts the cursor back in the form.
void ShowKeyHint();
// The next accepted key, typed here or arriving from the other end.
uint8_t NextKey();
// A question answered at either end: reads keys through NextKey, upper
// cased, into currentKey until one of answers comes, and returns it.
uint8_t AwaitAnswer(std::string_view answers);
// Puts the screen cursor back at the form's edit position.
void PlaceFormCursor();
// One pass of the key loop: reads one key and acts on it (for tests).
void KeyLoopStep();

}  // namespace control
