#include "platform/port_thread.h"

namespace flashdesk {

// Sleep(0) already gives the core only to threads of the same or a higher
// priority, and a thread that wakes from a wait for its port is boosted
// above a busy program: nothing to ask for.
bool RaisePortThread() { return false; }

}  // namespace flashdesk
