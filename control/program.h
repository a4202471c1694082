// The program's state as a whole.
//
// Principles of operation. Each unit keeps its variables in one state
// object of its own (serialPort, linkState, statusLine, blockFormat,
// senderState, receiverState, progress, form, startup, transferCommand, the
// scripted run's plan and typist), each with a Reset that puts it back as
// the process starts; so do the upward calls (linkReactions, formAccess,
// linkStatusWatch). ResetProgram resets them all and connects the units
// (ConnectUnits), so that a test begins from the
// state a fresh process has; the virtual PC under it is reset apart
// (pc::test::Reset).
#pragma once

namespace control {

// Every unit's state as at process start, and the units connected.
void ResetProgram();

}  // namespace control
