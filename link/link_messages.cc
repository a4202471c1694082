#include "link/link_messages.h"
// Placeholder until the decoder lands.
bool localAbort = false;
bool peerAbort = false;
bool remoteToHost = false;
uint8_t previousLineByte = 0;
uint16_t lastReceived = 256;
void (*showDirectionHook)() = nullptr;
void (*showStatusHook)(uint16_t) = nullptr;
void (*showIoErrorHook)() = nullptr;
void (*exitHandlerHook)() = nullptr;
void SendPair(uint8_t) {}
bool DecodeLineByte(uint8_t, uint8_t&) { return false; }
