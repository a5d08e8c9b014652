#include <sys/socket.h>

#include "dashboard/listen_socket.h"

namespace flashdesk::dashboard {

// SO_REUSEADDR alone: a port in TIME_WAIT is taken again, one that a live
// socket listens on is not (SO_REUSEPORT would let both listen).
void SetListenSocketOptions(std::uintptr_t socket) {
  const int yes = 1;
  setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
}

}  // namespace flashdesk::dashboard
