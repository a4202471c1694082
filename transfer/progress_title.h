// Progress of the running transfer in the terminal's title.
//
// Principles of operation. While a transfer runs, the terminal's title
// (console/title.h) shows the file name, the share of the file the
// receiving end has acknowledged, the bytes a second since the data began
// and the time left at that rate: "REPORT.TXT 42% 11022 B/s 0:12 left".
// Only acknowledged bytes count, at both ends: the sending end counts a
// block when its ACK arrives, the receiving end when it sends the ACK, so
// the two titles agree and a block sent again is not counted twice. The
// title changes at most twice a second, and at once when everything is
// acknowledged. EndTransferProgress puts the terminal's own title back.
#pragma once
#include <cstdint>
#include <string_view>

#include "dos/text.h"

namespace transfer {

struct ProgressState {
  bool running = false;       // a transfer's progress is in the title
  bool clockStarted = false;  // the data have begun
  uint64_t startMs = 0;       // when they began
  uint64_t shownMs = 0;       // when the title last changed
  pc::Text<32> fileName;
  // No transfer running, the clock not started.
  void Reset();
};
extern ProgressState progress;

// A transfer of the named file begins (the size is not known yet at the
// receiving end).
void BeginTransferProgress(std::string_view fileName);
// The receiving end has acknowledged this many bytes of fileSize; the first
// call (with 0, when the data begin) starts the clock.
void NoteAcknowledgedBytes(uint32_t bytes);
// The transfer has ended, however it ended.
void EndTransferProgress();

// The title for done of total bytes after elapsedMs: name, share, and once
// there is a rate, bytes a second and the time left.
pc::Text<80> ProgressTitle(std::string_view fileName, uint32_t done, uint32_t total,
                           uint64_t elapsedMs);

}  // namespace transfer
