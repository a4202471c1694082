#include "control/startup.h"
// Placeholder until start-up lands.
#include <cstdlib>
pc::Text<80> firstParameter;
uint16_t portNumber = 1;
pc::ExitProcedure savedExitProc = nullptr;
bool IsHostEnd() { return firstParameter == "HOST"; }
bool IsRemoteEnd() { return firstParameter == "REMOTE"; }
bool ParseCommandLine() { return true; }
uint16_t TakePortFromKestrel() { return 0x6700; }
uint16_t ReturnPortToKestrel() { return 0x6701; }
void ExitHandler() { std::exit(0); }
void ResetScreen() {}
void RunPlover() { std::exit(0); }
