#include <winsock2.h>

#include "dashboard/listen_socket.h"

namespace flashdesk::dashboard {

// SO_EXCLUSIVEADDRUSE: no other socket binds the port while this one has it
// (Windows' SO_REUSEADDR would let another take it over).
void SetListenSocketOptions(std::uintptr_t socket) {
  const BOOL yes = TRUE;
  setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
             reinterpret_cast<const char*>(&yes), sizeof(yes));
}

}  // namespace flashdesk::dashboard
