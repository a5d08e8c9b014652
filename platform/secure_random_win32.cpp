/*
 * Fills the buffer from the system's preferred generator, in pieces whose length fits a ULONG.
 */
#include <windows.h>
// bcrypt.h after windows.h, which it needs.
#include <bcrypt.h>

#include <climits>

#include "platform/secure_random.h"

namespace flashdesk {

bool SecureRandomBytes(void* bytes, size_t size) {
  auto* next = static_cast<unsigned char*>(bytes);
  while (size > 0) {
    const ULONG chunk = size > ULONG_MAX ? ULONG_MAX : static_cast<ULONG>(size);
    const NTSTATUS status = BCryptGenRandom(nullptr, next, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status < 0) {
      // BCrypt returns its status and sets no last error, so it is stored where LastSystemError()
      // reads it.
      SetLastError(static_cast<DWORD>(status));
      return false;
    }
    next += chunk;
    size -= chunk;
  }
  return true;
}

}  // namespace flashdesk
