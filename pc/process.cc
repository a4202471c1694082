// Command-line words, the exit-procedure chain and the end of the process.
#include "pc/process.h"

#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "pc/machine.h"
#include "pc/testing.h"

namespace pc {
namespace core {
// Zero while no request is pending; the handler stores the signal's number here, and
// TerminationRequested moves it to endSignal and clears it, so one signal yields one request.
volatile sig_atomic_t terminationSignalled = 0;  // the signal's number
}  // namespace core
namespace {
using core::terminationSignalled;

// SetCommandLine replaces it with the last path component of argv[0]; ResetProcess leaves it as it
// is.
std::string programName = "plover";
std::string programPath;
std::vector<std::string> words;

ExitProcedure exitProc = nullptr;
std::vector<ProcessEndHook> endHooks;
// Set by the first Halt so that a Halt made inside the exit chain keeps the first code; in test
// mode it is cleared again before the throw.
bool halting = false;
uint8_t haltCode = 0;
std::string endingCause;

bool endRequested = false;
int endSignal = 0;

// SIGTERM (15) gives 143, SIGINT (2) gives 130.
constexpr uint8_t kSignalExitBase = 128;

static_assert(std::atomic<uint64_t>::is_always_lock_free);
// Only stores: zeroing quickUntilRound makes the next QuickRound fail, so even a calm machine
// reaches LookingRound's check of terminationSignalled.
void OnTerminationSignal(int signalNumber) {
  terminationSignalled = signalNumber;
  core::machine.quickUntilRound.store(0, std::memory_order_relaxed);  // the next round looks
}

// Installs handler for both signals, without SA_RESTART: a wait in progress
// ends at once.
void HandleSignals(void (*handler)(int), int first, int second) {
  struct sigaction action = {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  sigaction(first, &action, nullptr);
  sigaction(second, &action, nullptr);
}

void CatchTerminationSignals() {
  HandleSignals(OnTerminationSignal, SIGTERM, SIGHUP);
}

// DOS splits its command tail at blanks and control characters.
bool Separates(char c) {
  // Compared unsigned, so bytes from 80h up (UTF-8 letters) stay inside a word, while blank, tab
  // and 01h separate.
  return static_cast<unsigned char>(c) <= ' ';
}

}  // namespace

namespace core {

// Neither programName nor the installed signal handlers are reset here.
void ResetProcess() {
  words.clear();
  programPath.clear();
  exitProc = nullptr;
  endHooks.clear();
  halting = false;
  haltCode = 0;
  endingCause.clear();
  terminationSignalled = 0;
  endRequested = false;
  endSignal = 0;
}

std::string_view ProgramName() {
  return programName;
}

bool TerminationRequested() {
  // While halting, a signal is dropped and no second Halt can start inside the exit chain.
  if (!terminationSignalled || halting) return false;
  endSignal = terminationSignalled;
  terminationSignalled = 0;
  endRequested = true;
  return true;
}

uint8_t TerminationExitCode() {
  return static_cast<uint8_t>(kSignalExitBase + endSignal);
}

}  // namespace core

void SetCommandLine(int argc, char** argv) {
  programPath = argc > 0 && argv[0] != nullptr ? argv[0] : "";
  // With no slash, rfind gives npos and npos + 1 wraps to 0, so the whole path is kept;
  // "/usr/bin/plover" gives "plover".
  if (!programPath.empty()) programName = programPath.substr(programPath.rfind('/') + 1);
  std::string tail;
  for (int i = 1; i < argc; ++i) {
    // An empty argument adds only a blank, so {"", "x"} yields the single word "x".
    if (i > 1) tail += ' ';
    tail += argv[i];
  }
  words.clear();
  size_t i = 0;
  while (i < tail.size()) {
    while (i < tail.size() && Separates(tail[i])) ++i;
    size_t start = i;
    while (i < tail.size() && !Separates(tail[i])) ++i;
    if (i > start) words.emplace_back(tail.substr(start, i - start));
  }
  CatchTerminationSignals();
}

int ParamCount() {
  return static_cast<int>(words.size());
}

std::string_view ParamStr(int i) {
  if (i == 0) return programPath;
  if (i < 1 || i > ParamCount()) return {};
  return words[static_cast<size_t>(i - 1)];
}

ExitProcedure GetExitProc() {
  return exitProc;
}
void SetExitProc(ExitProcedure procedure) {
  exitProc = procedure;
}

bool EndRequested() {
  return endRequested;
}

void AtProcessEnd(ProcessEndHook hook) {
  for (ProcessEndHook registered : endHooks) {
    if (registered == hook) return;
  }
  endHooks.push_back(hook);
}

void EndOnInterrupt() {
  HandleSignals(OnTerminationSignal, SIGTERM, SIGINT);
  signal(SIGPIPE, SIG_IGN);
}

void NoteEndingCause(std::string_view text) {
  if (endingCause.empty()) endingCause = text;
}

std::string_view EndingCause() {
  return endingCause;
}

uint8_t EndingExitCode() {
  return haltCode;
}

void SetEndingExitCode(uint8_t exitCode) {
  haltCode = exitCode;
}

void Halt(uint8_t exitCode) {
  if (!halting) {
    halting = true;
    haltCode = exitCode;
  }
  // Each procedure is unregistered before it runs; one that puts back its predecessor keeps the
  // loop going, and one that does not ends the chain.
  while (exitProc != nullptr) {
    ExitProcedure procedure = exitProc;
    exitProc = nullptr;
    procedure();
  }
  // Popped before the call, so each hook runs at most once even when it calls Halt itself.
  while (!endHooks.empty()) {
    ProcessEndHook hook = endHooks.back();
    endHooks.pop_back();
    hook();
  }
  if (core::machine.testMode) {
    halting = false;
    // Reports haltCode as an end hook may have changed it through SetEndingExitCode.
    throw test::ProcessEnded{haltCode};
  }
  std::fflush(nullptr);
  std::exit(haltCode);
}

}  // namespace pc
