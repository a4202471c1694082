#include "link/reactions.h"

void (*showDirectionHook)() = nullptr;
void (*showStatusHook)(uint16_t) = nullptr;
void (*showIoErrorHook)(uint16_t) = nullptr;
void (*exitHandlerHook)() = nullptr;
