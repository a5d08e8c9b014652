// The one failure that the system raises: a missing library or export, a
// saved value that does not convert, an index with no menu entry. It carries
// a description and is caught only where a guard is armed (connecting,
// start-up, the HEX check).
#pragma once

#include <stdexcept>
#include <string>

namespace flashdesk {

class CoreError : public std::runtime_error {
 public:
  explicit CoreError(const std::string& description) : std::runtime_error(description) {}
};

}  // namespace flashdesk
