#include "pc/prompt_wakeups.h"

#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace pc {
namespace {

// The kernel's sched_attr (sched_setattr(2)); the C library has no wrapper.
struct SchedAttributes {
  uint32_t size;
  uint32_t policy;
  uint64_t flags;
  int32_t nice;
  uint32_t priority;
  uint64_t runtimeNs;  // for the fair scheduler: the slice
  uint64_t deadlineNs;
  uint64_t periodNs;
  uint32_t utilizationMin;
  uint32_t utilizationMax;
};
// A child starts with the default slice.
constexpr uint64_t kResetOnFork = 0x01;

bool GetAttributes(SchedAttributes& attributes) {
  attributes = {};
  return syscall(SYS_sched_getattr, 0, &attributes, sizeof attributes, 0) == 0;
}

}  // namespace

bool AskForPromptWakeups() {
  // The smallest slack there is: 0 would mean the default again.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  SchedAttributes attributes;
  if (!GetAttributes(attributes) || attributes.policy != SCHED_OTHER) return false;
  attributes.size = sizeof attributes;
  attributes.flags = kResetOnFork;
  attributes.runtimeNs = kPromptSliceNs;
  if (syscall(SYS_sched_setattr, 0, &attributes, 0) != 0) return false;
  return SchedulerSliceNs() == kPromptSliceNs;
}

uint64_t SchedulerSliceNs() {
  SchedAttributes attributes;
  return GetAttributes(attributes) ? attributes.runtimeNs : 0;
}

}  // namespace pc
