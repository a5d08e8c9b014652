// Unpredictable bytes from the operating system, for secrets such as the
// dashboard's stop token: getrandom() on Linux, BCryptGenRandom on Windows.
#pragma once

#include <cstddef>

namespace flashdesk {

// Fills `size` bytes at `bytes`; false when the system gave none (the
// system's error code is then LastSystemError()).
bool SecureRandomBytes(void* bytes, size_t size);

}  // namespace flashdesk
