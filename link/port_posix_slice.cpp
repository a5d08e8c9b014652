#include "link/port_posix_slice.h"

#include <sched.h>
#include <unistd.h>

#include <cstdint>

#ifdef __linux__
#include <sys/syscall.h>
#endif

namespace framelink {
namespace {

#if defined(__linux__) && defined(SYS_sched_setattr) && defined(SYS_sched_getattr)

// The kernel's struct sched_attr, first version: its size is part of the
// call, so later kernels read exactly these fields.
struct SchedAttr {
  uint32_t size;
  uint32_t policy;
  uint64_t flags;
  int32_t nice;
  uint32_t priority;
  uint64_t runtime;  // for the fair policies: the slice asked for, in ns
  uint64_t deadline;
  uint64_t period;
};

constexpr uint32_t kSchedAttrSize = 48;
static_assert(sizeof(SchedAttr) == kSchedAttrSize);

// The shortest slice the fair scheduler grants; a longer one would let a
// CPU-bound task keep the core longer after each yield.
constexpr uint64_t kShortSliceNs = 100'000;
// The one flag that the call may carry back unchanged.
constexpr uint64_t kResetOnFork = 0x01;

#endif

}  // namespace

void AskForShortTimeSlices() {
#if defined(__linux__) && defined(SYS_sched_setattr) && defined(SYS_sched_getattr)
  SchedAttr attr{};
  if (::syscall(SYS_sched_getattr, 0, &attr, kSchedAttrSize, 0) != 0) return;
  // Only the two fair policies take a slice; a real-time or idle thread is
  // left as its owner set it.
  if (attr.policy != SCHED_OTHER && attr.policy != SCHED_BATCH) return;
  if (attr.runtime != 0 && attr.runtime <= kShortSliceNs) return;
  attr.size = kSchedAttrSize;
  attr.flags &= kResetOnFork;
  attr.runtime = kShortSliceNs;
  ::syscall(SYS_sched_setattr, 0, &attr, 0);
#endif
}

}  // namespace framelink
