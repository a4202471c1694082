// What a scripted run reports: one result line a file, the exit code, and
// the words for why a run ended early.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "control/script_plan.h"
#include "dos/text.h"

namespace control {

// The exit code of a scripted run from how it ended.
uint8_t ScriptExitCode(bool windowReached, bool allComplete, uint8_t haltCode);
// The result line of a file (name, bytes, seconds, bytes per second, and
// "complete" or the status text that ended it).
void FormatResultLine(const ScriptFile& file, std::string_view outcome, pc::Text<255>& line);
// Bytes a second; 0 before any time has passed.
uint64_t RatePerSecond(uint32_t bytes, uint64_t milliseconds);
// The text of the last status shown, for a run that ends inside a transfer
// (the screen has been reset by then); "ended" when there is none.
std::string_view LastStatusText();
// The signal that ended the run, by its name.
std::string EndingSignalName();

}  // namespace control
