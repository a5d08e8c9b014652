/*
 * Patches only the rate in the terminal's current settings, so the raw mode PortOpen has already
 * applied survives; without termios2 every request fails.
 */
#include "link/port_posix_rate.h"

#if defined(__linux__)
#include <asm/termbits.h>
#include <sys/ioctl.h>
#endif

namespace framelink {

#if defined(__linux__) && defined(BOTHER) && defined(TCGETS2)

bool SetArbitraryRate(int fd, uint32_t bitRate) {
  struct termios2 settings {};
  if (::ioctl(fd, TCGETS2, &settings) != 0) {
    return false;
  }
  // The rate code sits in c_cflag twice, output and, shifted by IBSHIFT, input; old bits left in
  // either would mix with BOTHER.
  settings.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
  settings.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
  settings.c_ispeed = bitRate;
  settings.c_ospeed = bitRate;
  return ::ioctl(fd, TCSETS2, &settings) == 0;
}

#else

bool SetArbitraryRate(int /*fd*/, uint32_t /*bitRate*/) { return false; }

#endif

}  // namespace framelink
