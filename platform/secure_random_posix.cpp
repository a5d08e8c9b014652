/*
 * Fills the buffer from getrandom, in a loop because one call may return fewer bytes than asked.
 */
#include <sys/random.h>

#include <cerrno>

#include "platform/secure_random.h"

namespace flashdesk {

bool SecureRandomBytes(void* bytes, size_t size) {
  auto* next = static_cast<unsigned char*>(bytes);
  while (size > 0) {
    const ssize_t got = getrandom(next, size, 0);
    if (got < 0) {
      // A signal came before any byte was written, so the same request is repeated.
      if (errno == EINTR) continue;
      return false;
    }
    next += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

}  // namespace flashdesk
