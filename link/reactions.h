// What the link needs from the units above it.
//
// Principles of operation. The link sits below the transfer engines and the
// window, yet two of its duties end up there: the line decoder acts on the
// other end's control pairs (a new direction, a relayed status or file
// error, the quit pair), and the driver shows "Carrier Lost" on the status
// line while it waits for the carrier to come back. Rather than include
// the units above it, the link calls them through the function pointers of
// linkReactions, which start-up (ConnectUnits in control/startup.h) fills
// once; a test may fill recorders instead. Every pointer starts with a
// harmless default, so the link calls them unchecked: nothing is shown, and
// a quit pair still ends the process (with the quit dialog's code).
#pragma once
#include <cstdint>

namespace serial {

struct LinkReactions {
  // Writes the direction line after a direction pair (ShowDirection).
  void (*showDirection)();
  // Shows a status code on the status line and counts it (ShowStatus).
  void (*showStatus)(uint16_t code);
  // Shows the text of a file-system result the other end relayed.
  void (*showIoError)(uint16_t result);
  // Ends the program the way the quit dialog does (ExitHandler); does not
  // return.
  void (*exitHandler)();

  // Back to the defaults: show nothing; a quit pair halts with exit code 0.
  void Reset();
};
extern LinkReactions linkReactions;

}  // namespace serial
