/*
 * Moves the calling thread to SCHED_FIFO at that policy's lowest priority; false means the system
 * refused.
 */
#include <pthread.h>
#include <sched.h>

#include "cli/port_thread.h"

namespace flashdesk::cli {

bool RaisePortThread() {
  sched_param param{};
  param.sched_priority = sched_get_priority_min(SCHED_FIFO);
  if (param.sched_priority < 0) return false;
  return pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
}

}  // namespace flashdesk::cli
