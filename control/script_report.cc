#include "control/script_report.h"

#include <csignal>
#include <cstdio>

#include "link/protocol.h"
#include "pc/process.h"
#include "transfer/status_line.h"

namespace control {

namespace {

constexpr int kSignalExitBase = 128;  // the shell's code for an end by a signal

struct SignalName {
  int number;
  std::string_view name;
};
constexpr SignalName kSignalNames[] = {
    {SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};

constexpr std::string_view kEnded = "ended";

}  // namespace

uint8_t ScriptExitCode(bool windowReached, bool allComplete, uint8_t haltCode) {
  if (haltCode != pc::kExitCodes.quit) return haltCode;
  if (!windowReached) return pc::kExitCodes.startFailed;
  return allComplete ? pc::kExitCodes.quit : pc::kExitCodes.someIncomplete;
}

void FormatResultLine(const ScriptFile& file, std::string_view outcome, pc::Text<255>& line) {
  char text[255];
  std::snprintf(text, sizeof text, "%.*s %u bytes %llu.%01llu s %llu bytes/s %.*s",
                static_cast<int>(file.name.length), file.name.chars, file.bytes,
                static_cast<unsigned long long>(file.milliseconds / 1000),
                static_cast<unsigned long long>(file.milliseconds % 1000 / 100),
                static_cast<unsigned long long>(RatePerSecond(file.bytes, file.milliseconds)),
                static_cast<int>(outcome.size()), outcome.data());
  line.Assign(text);
}

uint64_t RatePerSecond(uint32_t bytes, uint64_t milliseconds) {
  return milliseconds == 0 ? 0 : static_cast<uint64_t>(bytes) * 1000 / milliseconds;
}

// The text of the last status shown, for a run that ends inside a transfer
// (the screen has been reset by then).
std::string_view LastStatusText() {
  std::string_view text = transfer::StatusText(transfer::statusLine.lastStatus);
  if (transfer::statusLine.lastStatus >= serial::kIoResultOffset)
    text = transfer::IoErrorText(
        static_cast<uint16_t>(transfer::statusLine.lastStatus - serial::kIoResultOffset));
  return text.empty() ? kEnded : text;
}

// The signal that ended the run, by its name.
std::string EndingSignalName() {
  int signalNumber = pc::EndingExitCode() - kSignalExitBase;
  for (const SignalName& known : kSignalNames) {
    if (known.number == signalNumber) return std::string(known.name);
  }
  return "signal " + std::to_string(signalNumber);
}

}  // namespace control
