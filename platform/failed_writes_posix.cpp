/*
 * Sets both signals to ignored for the whole process.
 */
#include <signal.h>

#include "platform/failed_writes.h"

namespace flashdesk {

void TakeFailedWritesAsErrors() {
  ::signal(SIGXFSZ, SIG_IGN);
  ::signal(SIGPIPE, SIG_IGN);
}

}  // namespace flashdesk
