// A POSIX file descriptor, owned: closed when it goes.
#pragma once

#include <unistd.h>

#include "platform/owned_handle.h"

namespace flashdesk {

struct FdTraits {
  using Value = int;
  static constexpr int None() { return -1; }
  static bool Valid(int fd) { return fd >= 0; }
  static bool Close(int fd) { return ::close(fd) == 0; }
};

using UniqueFd = OwnedHandle<FdTraits>;

}  // namespace flashdesk
