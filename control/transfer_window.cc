#include "control/transfer_window.h"
// Placeholder until the window lands.
#include <cstdlib>
#include "control/form.h"
void DrawTransferWindow() { std::exit(0); }
bool IsAcceptedKey(uint8_t) { return false; }
void RunCommand() {}
void TypeCharacter() {}
void ShowDirection() {}
void ShowKeyHint() {}
void KeyLoopStep() {}
uint8_t NextKey() { return 0x1B; }
void PlaceFormCursor() {}
