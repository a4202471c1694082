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
    // Woken by the line. After a silence, or with a burst, it stays
    // watched; soon after its last bytes, the hold was too short for its
    // pace (or there was none yet).
    bool recent = lastBytesNs != 0 && nowNs - lastBytesNs <= kSilenceNs;
    lastBytesNs = nowNs;
    if (!recent) holdNs = 0;
    if (!recent || count >= 2 * kTargetBytes) return;
    holdNs = holdNs != 0 ? std::min(holdNs * 2, kMaxHoldNs) : kMinHoldNs;
  } else if (count < kTargetBytes) {
    holdNs = std::min(holdNs * 2, kMaxHoldNs);
  } else if (count >= 2 * kTargetBytes) {
    holdNs = std::max(holdNs / 2, kMinHoldNs);
  }
  lastBytesNs = nowNs;
  untilNs = nowNs + holdNs;
}

}  // namespace pc
