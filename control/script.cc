#include "control/script.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "cli/command_run.h"
#include "console/console.h"
#include "control/form.h"
#include "control/launch.h"
#include "control/startup.h"
#include "control/transfer_window.h"
#include "link/link_messages.h"
#include "link/protocol.h"
#include "link/serial_port.h"
#include "pc/ascii.h"
#include "pc/clock.h"
#include "pc/process.h"
#include "transfer/status_line.h"

namespace control {

namespace {

struct ScriptTexts {
  std::string_view lead;
  std::string_view complete;
  std::string_view keptExisting;
  std::string_view notStarted;
  std::string_view stoppedBy;
  std::string_view left;
  std::string_view otherEndQuit;
  std::string_view signalled;
};
constexpr ScriptTexts kText = {
    .lead = "plover: ",
    .complete = "complete",
    .keptExisting = "exists, kept (--overwrite replaces it)",
    .notStarted = "not started",
    .stoppedBy = "stopped by ",
    .left = " left",
    .otherEndQuit = "the other end quit before the last file",
    .signalled = "ended by ",
};

constexpr char kQuitAnswer = 'Q';
constexpr int kRows = 3;
constexpr int kFormKeyCapacity = 512;

// Timing of the scripted user.
constexpr uint64_t kRelayWaitMs = 8000;     // for the other end's last status
constexpr uint64_t kProgressEveryMs = 200;  // progress line refresh
constexpr uint64_t kAnswerAfterMs = 300;    // question read, line quiet
constexpr uint32_t kBlockBytes = 1024;

// Where the status area's values stand on the screen (inner window
// positions of the status line unit, made screen positions).
constexpr int ScreenColumn(int innerColumn) {
  return kInnerLeft + innerColumn - 1;
}
constexpr int ScreenRow(int innerRow) {
  return kInnerTop + innerRow - 1;
}

enum class Phase : uint8_t { kBeforeWindow, kBetweenFiles, kInTransfer, kSettling, kLeaving };

struct Typist {
  Phase phase;
  int current;            // the file in hand
  int next;               // the next file to start
  bool questionStanding;  // the overwrite question is on the status line
  bool questionAnswered;
  bool keptExisting;  // N was the answer: the file at the other end stays
  bool relaySeen;
  bool resultPending;  // the file in hand has no result line yet
  uint64_t startedMs;
  uint64_t endedMs;
  uint64_t lastProgressMs;
  uint64_t questionShownMs;
  uint64_t lineBusyMs;    // when bytes last came into the receive ring
  uint16_t lastRingHead;  // the ring's head when last looked at
};
Typist typist;

// Form positions 1..30 of a row as the form holds them now.
std::string_view RowNow(int row) {
  const FieldText& text = row == form.currentRow ? form.editLine : FieldOfRow(row);
  int length = text.length < kFormPositions ? text.length : kFormPositions;
  return std::string_view(text.chars, static_cast<size_t>(length));
}

// Positions 1..n up to the last one that is not blank.
int UsedLength(std::string_view text) {
  int used = static_cast<int>(text.size());
  while (used > 0 && text[static_cast<size_t>(used) - 1] == ' ') --used;
  return used;
}

struct KeyBuffer {
  uint8_t* keys;
  int capacity;
  int count;
  void Add(uint8_t key) {
    if (count < capacity) keys[count++] = key;
  }
  void Extended(uint8_t scan) {
    Add(kExtendedPrefix);
    Add(scan);
  }
};

std::string_view StatusOnScreen(std::string& row) {
  row = console::ScreenRow(ScreenRow(transfer::kStatusRow));
  std::string_view text(row);
  text = text.substr(ScreenColumn(transfer::kValueColumn) - 1,
                     kInnerRight - ScreenColumn(transfer::kValueColumn) + 1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// A number the status area shows (file size, block number); 0 when blank.
uint32_t NumberOnScreen(int innerRow) {
  std::string row = console::ScreenRow(ScreenRow(innerRow));
  uint32_t value = 0;
  for (size_t at = ScreenColumn(transfer::kValueColumn) - 1; at < row.size(); ++at) {
    char c = row[at];
    if (c == ' ' && value == 0) continue;
    if (c < '0' || c > '9') break;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  return value;
}

uint32_t BytesSoFar() {
  uint32_t size = NumberOnScreen(transfer::kSizeRow);
  uint32_t block = NumberOnScreen(transfer::kCountRow);
  uint32_t moved = block > 0 ? (block - 1) * kBlockBytes : 0;
  return moved < size ? moved : size;
}

void ShowProgressLine() {
  if (!pc::ProgressShown()) return;
  uint64_t now = pc::NowMs();
  if (now - typist.lastProgressMs < kProgressEveryMs) return;
  typist.lastProgressMs = now;
  const ScriptFile& file = scriptPlan.files[typist.current];
  uint32_t size = NumberOnScreen(transfer::kSizeRow);
  uint32_t block = NumberOnScreen(transfer::kCountRow);
  uint32_t moved = block * kBlockBytes < size ? block * kBlockBytes : size;
  uint64_t elapsed = now - typist.startedMs;
  uint64_t rate = RatePerSecond(moved, elapsed);
  char line[160];
  if (size == 0 || rate == 0) {
    std::snprintf(line, sizeof line, "%.*s  waiting", static_cast<int>(file.name.length),
                  file.name.chars);
  } else {
    uint64_t left = (size - moved) / rate;
    std::snprintf(line, sizeof line, "%.*s  %3u%%  %llu bytes/s  %llu:%02llu%.*s",
                  static_cast<int>(file.name.length), file.name.chars,
                  static_cast<unsigned>(static_cast<uint64_t>(moved) * 100 / size),
                  static_cast<unsigned long long>(rate), static_cast<unsigned long long>(left / 60),
                  static_cast<unsigned long long>(left % 60), static_cast<int>(kText.left.size()),
                  kText.left.data());
  }
  pc::ShowProgress(line);
}

void WriteResult(ScriptFile& file, std::string_view outcome) {
  pc::Text<255> line;
  FormatResultLine(file, outcome, line);
  pc::ClearProgress();
  pc::WriteOutputLine(line.view());
}

void StartFile(int index) {
  const ScriptFile& file = scriptPlan.files[index];
  uint8_t keys[kFormKeyCapacity];
  int count =
      FormFillKeys(file.name.view(), scriptPlan.hostPath.view(), file.remotePath.view(),
                   scriptPlan.direction == ScriptDirection::kSend, keys, kFormKeyCapacity - 2);
  keys[count++] = kExtendedPrefix;
  keys[count++] = kAltS;
  typist.current = index;
  typist.next = index + 1;
  typist.phase = Phase::kInTransfer;
  typist.questionStanding = false;
  typist.keptExisting = false;
  typist.resultPending = true;
  typist.startedMs = pc::NowMs();
  typist.lastProgressMs = 0;
  console::QueueKeys(std::string_view(reinterpret_cast<const char*>(keys), count));
}

void Leave() {
  typist.phase = Phase::kLeaving;
  const char keys[] = {static_cast<char>(pc::kEscape), kQuitAnswer};
  console::QueueKeys(std::string_view(keys, sizeof keys));
}

void ActBetweenFiles() {
  if (typist.next >= scriptPlan.fileCount) {
    Leave();
  } else {
    StartFile(typist.next);
  }
}

// Inside the transfer command (its ALT S has been read): the keys a person
// watching the status line would press.
void ActDuringTransfer() {
  uint64_t now = pc::NowMs();
  // lineBusyMs (NoteLineActivity) says when the other end last talked: the
  // ten overwrite marks, for one, which a key typed too soon would leave for
  // the sending engine to take for a second question.
  std::string row;
  std::string_view status = StatusOnScreen(row);
  std::string_view question = transfer::StatusText(serial::kStatusFileExists);
  while (!question.empty() && question.back() == ' ') question.remove_suffix(1);
  if (status == question) {
    if (!typist.questionStanding) {
      typist.questionStanding = true;
      typist.questionAnswered = false;
      typist.questionShownMs = now;
    }
    bool read =
        now - typist.questionShownMs >= kAnswerAfterMs && now - typist.lineBusyMs >= kAnswerAfterMs;
    if (read && !typist.questionAnswered) {
      typist.questionAnswered = true;
      typist.keptExisting = !scriptPlan.overwrite;
      console::QueueKeys(scriptPlan.overwrite ? "Y" : "N");
    }
    return;
  }
  typist.questionStanding = false;
  ShowProgressLine();
}

// After the transfer command: a completed transfer is done at once.
// Otherwise the other end may still be in its cancel exchange, which would
// take typed keys for its answers: wait for its status relay, its last word.
bool Settled() {
  // Keys typed while the other end still finishes its transfer command are
  // lost there, and the two forms then differ: a person waits until the
  // line has been quiet for a moment, whatever the outcome.
  uint64_t now = pc::NowMs();
  if (now - typist.lineBusyMs < kAnswerAfterMs || now - typist.endedMs < kAnswerAfterMs) {
    return false;
  }
  std::string row;
  if (StatusOnScreen(row) == transfer::StatusText(serial::kStatusComplete)) return true;
  if (typist.relaySeen) return true;
  return now - typist.endedMs >= kRelayWaitMs;
}

void FinishFile() {
  std::string row;
  std::string_view status = StatusOnScreen(row);
  ScriptFile& file = scriptPlan.files[typist.current];
  file.complete = status == transfer::StatusText(serial::kStatusComplete);
  file.milliseconds = typist.endedMs - typist.startedMs;
  file.bytes = file.complete ? transfer::statusLine.fileSize : BytesSoFar();
  typist.resultPending = false;
  // Declining the question ends the transfer as aborted; what the user
  // needs to read is why, and how to have it replaced.
  std::string_view outcome = status;
  if (file.complete) {
    outcome = kText.complete;
  } else if (typist.keptExisting) {
    outcome = kText.keptExisting;
  }
  WriteResult(file, outcome);
}

void NoteRelay() {
  typist.relaySeen = true;
}

// Why a run ended before its plan did, as one line on standard error, in
// the program's own words where it has them: without a window nobody sees
// the message that ended it ("Carrier Lost", "CTS is false, ..."). The
// messages of a start-up that failed before the window came reached
// standard error as they were written and are not repeated.
void ReportEndingCause(bool windowReached, bool allComplete) {
  uint8_t code = pc::EndingExitCode();
  std::string cause(pc::EndingCause());
  if (!cause.empty()) {
    // noted by the code that ended the run
  } else if (pc::EndRequested()) {
    cause = std::string(kText.signalled) + EndingSignalName();
  } else if (code == pc::kExitCodes.lineLost) {
    cause = LastStatusText();
  } else if (code == pc::kExitCodes.quit && windowReached && !allComplete &&
             typist.phase != Phase::kLeaving) {
    cause = kText.otherEndQuit;
  }
  if (cause.empty()) return;
  pc::WriteErrorLine(std::string(kText.lead) + cause);
}

// At the end of the process, however it ends: the lines still owed, the
// cause of an early end, and the exit code.
void ReportAtEnd() {
  pc::ClearProgress();
  bool windowReached = typist.phase != Phase::kBeforeWindow;
  if (windowReached) {
    if (typist.resultPending) {
      ScriptFile& file = scriptPlan.files[typist.current];
      file.complete = false;
      file.milliseconds = pc::NowMs() - typist.startedMs;
      file.bytes = BytesSoFar();
      WriteResult(file, pc::EndRequested() ? std::string(kText.stoppedBy) + EndingSignalName()
                                           : LastStatusText());
      typist.resultPending = false;
    }
    for (; typist.next < scriptPlan.fileCount; ++typist.next) {
      WriteResult(scriptPlan.files[typist.next], kText.notStarted);
    }
  }
  bool allComplete = true;
  for (int i = 0; i < scriptPlan.fileCount; ++i)
    allComplete = allComplete && scriptPlan.files[i].complete;
  ReportEndingCause(windowReached, allComplete);
  pc::SetEndingExitCode(ScriptExitCode(windowReached, allComplete, pc::EndingExitCode()));
}

}  // namespace

void ResetScript() {
  scriptPlan.Reset();
  scriptMessage.Assign("");
  typist = Typist();
}

int FormFillKeys(std::string_view name, std::string_view hostPath, std::string_view remotePath,
                 bool toHost, uint8_t* keys, int capacity) {
  KeyBuffer out{keys, capacity, 0};
  const std::string_view wanted[kRows] = {name, hostPath, remotePath};
  int row = form.currentRow;
  for (int target = 1; target <= kRows; ++target) {
    std::string_view now = RowNow(target);
    std::string_view want = wanted[target - 1];
    int used = UsedLength(now);
    if (now.substr(0, static_cast<size_t>(used)) == want) continue;
    while (row != target) {
      out.Extended(kDown);
      row = row == kRows ? 1 : row + 1;
    }
    out.Extended(kHome);
    for (int i = 0; i < used; ++i) out.Extended(kDelete);
    for (char c : want) out.Add(static_cast<uint8_t>(c));
  }
  if (serial::linkState.remoteToHost != toHost) out.Extended(kAltD);
  return out.count;
}

namespace {

// Bytes arriving from the other end: it is still talking.
void NoteLineActivity() {
  if (serial::serialPort.ringHead != typist.lastRingHead ||
      serial::serialPort.ringHead != serial::serialPort.ringTail) {
    typist.lastRingHead = serial::serialPort.ringHead;
    typist.lineBusyMs = pc::NowMs();
  }
}

}  // namespace

void WatchKeyboard() {
  NoteLineActivity();
  switch (typist.phase) {
    case Phase::kBeforeWindow:
    case Phase::kLeaving:
      return;
    case Phase::kBetweenFiles:
      ActBetweenFiles();
      return;
    case Phase::kInTransfer:
      ActDuringTransfer();
      return;
    case Phase::kSettling:
      if (!Settled()) return;
      FinishFile();
      typist.phase = Phase::kBetweenFiles;
      ActBetweenFiles();
      return;
  }
}

void AfterKeyStep() {
  // The step that read the planned ALT S (the last key queued) returns
  // when the transfer command has ended.
  if (typist.phase != Phase::kInTransfer || console::KeysQueued() > 0) return;
  typist.phase = Phase::kSettling;
  typist.endedMs = pc::NowMs();
  typist.relaySeen = false;
}

void RunScript(int argc, char** argv) {
  if (!PrepareScript(argc, argv)) {
    pc::WriteErrorLine(scriptMessage.view());
    pc::Halt(pc::kExitCodes.startFailed);
  }
  RunPreparedScript();
}

void RunPreparedScript() {
  typist = Typist{};
  typist.phase = Phase::kBeforeWindow;
  static char programWord[] = "plover";
  static char portWord[] = "1";
  portWord[0] = scriptPlan.portWord;
  static char* words[] = {programWord, portWord, nullptr};
  pc::SetCommandLine(2, words);
  // SIGINT and SIGTERM end the run at once, as SIGTERM ends plover in its
  // window: the other end is told to leave, a file being received here is
  // removed (the HOST removes its own when told, or when the line drops),
  // and the lines still owed are written.
  pc::EndOnInterrupt();
  console::KeepScreenInMemory();
  pc::AtProcessEnd(ReportAtEnd);
  StartPlover();
  LaunchHost();
  linkStatusWatch.seen = NoteRelay;
  typist.phase = Phase::kBetweenFiles;
  console::SetKeyboardWatcher(WatchKeyboard);
  OpenTransferWindow();
  for (;;) {
    KeyLoopStep();
    AfterKeyStep();
  }
}

}  // namespace control
