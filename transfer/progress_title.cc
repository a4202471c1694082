/*
 * Builds and shows the progress title. BeginTransferProgress clears the shared progress state and
 * stores the trimmed name; only then do NoteAcknowledgedBytes calls have any effect. The first of
 * them starts the clock, later ones redraw the title through ProgressTitle at most every 500 ms,
 * and EndTransferProgress stops them and restores the terminal's title.
 */
#include "transfer/progress_title.h"

#include "console/title.h"
#include "pc/clock.h"
#include "transfer/status_line.h"

namespace transfer {

ProgressState progress;

void ProgressState::Reset() {
  *this = ProgressState();
}

namespace {

constexpr uint64_t kTitleEveryMs = 500;
constexpr int kSecondsPerMinute = 60;
constexpr uint64_t kMsPerSecond = 1000;
constexpr uint64_t kWholePercent = 100;

// Digits are collected lowest first and appended in reverse; minimumDigits pads with leading
// zeros, so 4 seconds with 2 gives "04". Twenty places hold the largest uint64_t.
template <int Capacity>
void AppendNumber(pc::Text<Capacity>& text, uint64_t value, int minimumDigits = 1) {
  char digits[20];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0 || count < minimumDigits);
  while (count > 0) text.Append(digits[--count]);
}

}  // namespace

pc::Text<80> ProgressTitle(std::string_view fileName, uint32_t done, uint32_t total,
                           uint64_t elapsedMs) {
  pc::Text<80> title;
  title.Assign(fileName);
  title.Append(' ');
  // An empty file reads 100% at once; done * 100 is computed in 64 bits, so a done near 4294967295
  // cannot overflow.
  AppendNumber(title, total == 0 ? kWholePercent : uint64_t{done} * kWholePercent / total);
  title.Append('%');
  if (done == 0 || elapsedMs == 0) return title;
  uint64_t bytesPerSecond = uint64_t{done} * kMsPerSecond / elapsedMs;
  // Rounds up: 1000 of 3500 bytes after 1500 ms gives 2500 * 1500 = 3750000 over 1000000, i.e.
  // 3.75, shown as 0:04.
  uint64_t secondsLeft = (uint64_t{total - done} * elapsedMs + uint64_t{done} * kMsPerSecond - 1) /
                         (uint64_t{done} * kMsPerSecond);
  title.Append(' ');
  AppendNumber(title, bytesPerSecond);
  title.Append(" B/s ");
  AppendNumber(title, secondsLeft / kSecondsPerMinute);
  title.Append(':');
  AppendNumber(title, secondsLeft % kSecondsPerMinute, 2);
  title.Append(" left");
  return title;
}

void BeginTransferProgress(std::string_view fileName) {
  progress.Reset();
  progress.running = true;
  size_t first = fileName.find_first_not_of(' ');
  size_t last = fileName.find_last_not_of(' ');
  // A name of blanks only has no non-blank position (npos), so it becomes the empty name.
  progress.fileName.Assign(first == std::string_view::npos
                               ? std::string_view()
                               : fileName.substr(first, last - first + 1));
}

void NoteAcknowledgedBytes(uint32_t bytes) {
  if (!progress.running) return;
  uint64_t now = pc::NowMs();
  if (!progress.clockStarted) {
    progress.clockStarted = true;
    progress.startMs = now;
  } else if (now - progress.shownMs < kTitleEveryMs && bytes < statusLine.fileSize) {
    return;
  }
  progress.shownMs = now;
  // Clamped so the share never passes 100% when bytes exceeds fileSize.
  uint32_t done = bytes < statusLine.fileSize ? bytes : statusLine.fileSize;
  console::ShowTitle(
      ProgressTitle(progress.fileName.view(), done, statusLine.fileSize, now - progress.startMs)
          .view());
}

void EndTransferProgress() {
  // A second call does nothing, so the title is put back only once.
  if (!progress.running) return;
  progress.running = false;
  console::PutBackTitle();
}

}  // namespace transfer
