// The listening socket's options, which the systems name differently: the
// port may be taken again at once after the station ends (its old
// connections still closing), but never by two live listeners, so a second
// station on the same port is refused instead of sharing it.
#pragma once

#include <cstdint>

namespace flashdesk::dashboard {

// `socket`: the system's socket (a descriptor, a SOCKET).
void SetListenSocketOptions(std::uintptr_t socket);

}  // namespace flashdesk::dashboard
