// What the block engines and the status line need from the form above them.
//
// Principles of operation. The form and the key loop belong to the window
// (control/), which sits above the engines; yet during a transfer the
// engines send and check the File Name field, every status they show puts
// the cursor back where the user types, and the sender asks the overwrite
// question that both ends answer through the key loop. Rather than include
// the window's headers, this unit reaches those three things through the
// function pointers of formAccess, which start-up (ConnectUnits in
// control/startup.h) fills once. Every pointer starts with a harmless
// default, so the engines call them unchecked: an empty field, the cursor
// left where it is, no answer (so nothing is overwritten).
#pragma once
#include <cstdint>
#include <string_view>

namespace transfer {

struct FormAccess {
  // The File Name field as the form keeps it: 32 characters, blank filled.
  std::string_view (*fileNameField)();
  // Puts the screen cursor back at the form's edit position.
  void (*placeCursor)();
  // Reads keys from either end, upper cased, until one of answers; gives it.
  uint8_t (*awaitAnswer)(std::string_view answers);

  // Back to the defaults above.
  void Reset();
};
extern FormAccess formAccess;

}  // namespace transfer
