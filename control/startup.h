// Start-up, end roles and the exit handler: the program's entry and its one
// way out.
//
// Principles of operation. Start-up reads the command line into the role
// word and the port number, takes the port over from KESTREL at the HOST
// end, initialises the form, opens the port and registers ExitHandler in
// the exit-procedure chain. From then on every way out of the program (the
// quit dialog, a quit pair from the other end, a lost carrier, a blocked
// line, a failed start-up exchange, SIGTERM) runs ExitHandler once.
//
// The way out, in this order: (1) a reception in progress loses its
// partial file (RemovePartialReception); (2) an end asked for from outside
// (SIGTERM, SIGHUP) sends the quit pair, so the other end leaves too; (3)
// the port is closed; (4) at the HOST end, three seconds later, the port
// goes back to KESTREL; (5) the screen is cleared in light grey on black
// with the underline cursor; then pc::Halt runs the exit procedures
// registered before ExitHandler, then (6) the virtual PC's own end hooks
// (pc/process.h), the last registered first: the terminal and its title
// put back, the lines' last output sent, each line's settings put back.
// The process ends with a code of pc::kExitCodes: 0 after a quit, 1 after a
// lost line, 2 when start-up failed.
#pragma once
#include <cstdint>

#include "dos/text.h"
#include "pc/process.h"

namespace control {

struct StartupState {
  pc::Text<80> firstParameter;                    // the upper-cased role word
  uint16_t portNumber = 1;                        // 1 or 2 once start-up accepted it
  pc::ExitProcedure savedExitProc = nullptr;      // the exit procedure before ExitHandler
  bool exitHandlerRegistered = false;             // ExitHandler is in the exit chain
  bool exitHandlerStarted = false;                // it has run its first part
  bool portReturned = false;                      // the HOST end gave the port back
  uint8_t exitHandlerCode = pc::kExitCodes.quit;  // its code when it ends the process first
  // No role word, port 1, ExitHandler neither registered nor run, code 0.
  void Reset();
};
extern StartupState startup;

// Gives the units below the window what they call upward: the link's
// reactions (link/reactions.h) and the engines' access to the form
// (transfer/form_access.h). Start-up does it first; test fixtures too.
void ConnectUnits();

// The scripted run's own seam on the link: seen is called before each
// status or file error the link shows (a relayed one, "Carrier Lost").
// It does nothing until a scripted run sets it.
struct LinkStatusWatch {
  void (*seen)();
  // Watches nothing.
  void Reset();
};
extern LinkStatusWatch linkStatusWatch;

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
// Start-up up to the registration of ExitHandler: returns with the port
// open, or ends the process with its message.
void StartPlover();
// The program: start-up, the start-up exchange, the window. Never returns.
[[noreturn]] void RunPlover();

}  // namespace control
