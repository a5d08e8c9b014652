#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

#include <cerrno>

#include "platform/port_thread.h"

namespace flashdesk {

bool RaisePortThread() {
  // A thread that was given a policy or a lower priority on purpose (chrt,
  // nice) keeps it: only the default scheduling is raised.
  int policy = 0;
  sched_param current{};
  if (pthread_getschedparam(pthread_self(), &policy, &current) != 0 || policy != SCHED_OTHER) {
    return false;
  }
  errno = 0;
  const int nice = getpriority(PRIO_PROCESS, 0);  // this thread's, on Linux
  if (nice > 0 || (nice == -1 && errno != 0)) return false;
  sched_param param{};
  param.sched_priority = sched_get_priority_min(SCHED_FIFO);
  if (param.sched_priority < 0) return false;
  return pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
}

}  // namespace flashdesk
