// What the link needs from the units above it.
//
// Principles of operation. The link sits below the transfer engines and the
// window, yet two of its duties end up there: the line decoder acts on the
// other end's control pairs (a new direction, a relayed status or file
// error, the quit pair), and the driver shows "Carrier Lost" on the status
// line while it waits for the carrier to come back. Rather than include
// the units above it, the link calls them through these plain function
// pointers, which start-up (ConnectUnits in control/startup.h) sets once;
// a test may set recorders instead. A pointer left null is skipped.
#pragma once
#include <cstdint>

// Writes the direction line after a direction pair (ShowDirection).
extern void (*showDirectionHook)();
// Shows a status code on the status line and counts it (ShowStatus).
extern void (*showStatusHook)(uint16_t code);
// Shows the text of a file-system result the other end relayed.
extern void (*showIoErrorHook)(uint16_t result);
// Ends the program the way the quit dialog does (ExitHandler).
extern void (*exitHandlerHook)();
