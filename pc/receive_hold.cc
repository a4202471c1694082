#include "pc/receive_hold.h"

#include <algorithm>

namespace pc {

void ReceiveHold::AfterRead(size_t count, uint64_t nowNs) {
  bool busy = untilNs != 0;
  if (count == 0) {
    untilNs = 0;
    return;
  }
  if (!busy) {
    // Woken by the line: soon after its last bytes the hold was too short
    // for its pace.
    bool recent = holdNs != 0 && nowNs - lastBytesNs <= kSilenceNs;
    holdNs = recent ? std::min(holdNs * 2, kMaxHoldNs) : kMinHoldNs;
  } else if (count < kTargetBytes) {
    holdNs = std::min(holdNs * 2, kMaxHoldNs);
  } else if (count >= 2 * kTargetBytes) {
    holdNs = std::max(holdNs / 2, kMinHoldNs);
  }
  lastBytesNs = nowNs;
  untilNs = nowNs + holdNs;
}

}  // namespace pc
