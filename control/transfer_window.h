// The transfer window and the shared form editor.
#pragma once
#include <cstdint>

[[noreturn]] void DrawTransferWindow();
bool IsAcceptedKey(uint8_t key);
void RunCommand();
void TypeCharacter();
void ShowDirection();
void ShowKeyHint();
// One pass of the key loop: reads one key and acts on it (for tests).
void KeyLoopStep();
