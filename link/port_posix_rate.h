// Bit rates that termios has no name for. Kept apart from port_posix.cpp
// because the kernel's termios2 header cannot share a file with <termios.h>.
#pragma once

#include <cstdint>

namespace framelink {

// Sets the input and output rate of the open terminal to bitRate exactly.
// False where the device refuses it or the platform has no such call.
bool SetArbitraryRate(int fd, uint32_t bitRate);

}  // namespace framelink
