// The port threads' scheduling: raised to the lowest real-time priority
// only from the default one, and only where the system allows it.
#include "platform/port_thread.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <thread>

namespace flashdesk {
namespace {

// Effective root passes whatever the limit; another user needs a soft RLIMIT_RTPRIO of at least 1.
bool RealTimeAllowed() {
  rlimit limit{};
  return geteuid() == 0 || (getrlimit(RLIMIT_RTPRIO, &limit) == 0 && limit.rlim_cur >= 1);
}

TEST(PortThread, RaisedOnlyFromTheDefaultScheduling) {
  struct Case {
    const char* name;
    int policy;
    int nice;
    bool raised;
  };
  const Case cases[] = {
      {"default", SCHED_OTHER, 0, true},
      {"niced", SCHED_OTHER, 5, false},
      {"batch", SCHED_BATCH, 0, false},
      {"idle", SCHED_IDLE, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the raised case needs the privilege; the others expect no raise either way, so they run
    // for every user.
    if (c.raised && !RealTimeAllowed()) continue;
    // A thread of its own for each case keeps its policy and nice value off the test's thread. A
    // failed ASSERT leaves only this lambda, so the join still happens.
    std::thread port([&] {
      sched_param none{};
      ASSERT_EQ(pthread_setschedparam(pthread_self(), c.policy, &none), 0);
      // On Linux, 0 here means the calling thread, not the whole process.
      ASSERT_EQ(setpriority(PRIO_PROCESS, 0, c.nice), 0);
      EXPECT_EQ(RaisePortThread(), c.raised);
      int policy = 0;
      sched_param param{};
      ASSERT_EQ(pthread_getschedparam(pthread_self(), &policy, &param), 0);
      EXPECT_EQ(policy, c.raised ? SCHED_FIFO : c.policy);
      EXPECT_EQ(param.sched_priority, c.raised ? sched_get_priority_min(SCHED_FIFO) : 0);
    });
    port.join();
  }
}

}  // namespace
}  // namespace flashdesk
