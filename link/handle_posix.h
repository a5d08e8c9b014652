// What a link handle is on POSIX: the open port's file descriptor, carried
// as the 32-bit handle of the link's calls. The backend (port_posix.cpp)
// and the port functions (ports_posix.cpp) turn one into the other here and
// nowhere else; above link/ a handle is only a number above 0.
#pragma once

#include <cstdint>

namespace framelink {

inline int DescriptorOf(int32_t handle) { return static_cast<int>(handle); }

inline int32_t HandleOf(int descriptor) { return static_cast<int32_t>(descriptor); }

}  // namespace framelink
