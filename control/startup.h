// Start-up, end roles and the exit handler: the program's entry and its one
// way out.
#pragma once
#include <cstdint>

#include "pc/process.h"
#include "pc/text.h"

extern pc::Text<80> firstParameter;  // the upper-cased role word
extern uint16_t portNumber;
extern pc::ExitProcedure savedExitProc;

bool IsHostEnd();    // firstParameter is "HOST"
bool IsRemoteEnd();  // firstParameter is "REMOTE"

// Reads the command-line words into firstParameter and portNumber; false
// when the second word is not a valid number.
bool ParseCommandLine();
// INT 16h AX=6700h / 6701h; the AX after the call.
uint16_t TakePortFromKestrel();
uint16_t ReturnPortToKestrel();
// Closes the port, hands it back to KESTREL at the HOST end, resets the
// screen and the cursor and ends the process. Never returns.
[[noreturn]] void ExitHandler();
// Whole screen, light grey on black, cleared.
void ResetScreen();
// The program: start-up, the start-up exchange, the window. Never returns.
[[noreturn]] void RunPlover();
