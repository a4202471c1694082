/*
 * Holds the link's reaction pointers and their defaults: three show nothing, and the exit handler
 * halts with the quit exit code; Reset copies the defaults back.
 */
#include "link/reactions.h"

#include "pc/process.h"

namespace serial {

namespace {

void ShowNothing() {}
void ShowNoCode(uint16_t) {}
void HaltAsAfterQuit() {
  pc::Halt(pc::kExitCodes.quit);
}

constexpr LinkReactions kDefaultReactions = {
    .showDirection = ShowNothing,
    .showStatus = ShowNoCode,
    .showIoError = ShowNoCode,
    .exitHandler = HaltAsAfterQuit,
};

}  // namespace

LinkReactions linkReactions = kDefaultReactions;

void LinkReactions::Reset() {
  *this = kDefaultReactions;
}

}  // namespace serial
