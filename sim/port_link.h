// The symbolic link through which flashdesk-sim publishes its port, so a
// user or a test points the host at a fixed path. It replaces only a link
// that it could have made itself (one to a pseudo-terminal under /dev/pts,
// left behind by an earlier run) and removes the link on destruction if it
// still leads to this port.
#pragma once

#include <string>

namespace flashdesk::sim {

class PortLink {
 public:
  PortLink() = default;
  ~PortLink();
  PortLink(PortLink&& other) noexcept;
  PortLink& operator=(PortLink&& other) noexcept;
  PortLink(const PortLink&) = delete;
  PortLink& operator=(const PortLink&) = delete;

  // Makes `linkPath` a symbolic link to `portPath`. On failure returns an
  // empty PortLink and sets `error` to a description.
  static PortLink Create(const std::string& linkPath, const std::string& portPath,
                         std::string& error);
  bool Valid() const { return !linkPath_.empty(); }
  // Removes the link now (if it still leads to the port).
  void Remove();

 private:
  PortLink(std::string linkPath, std::string portPath)
      : linkPath_(std::move(linkPath)), portPath_(std::move(portPath)) {}
  std::string linkPath_;
  std::string portPath_;
};

// True for a path this program could have linked to: /dev/pts/ and digits.
bool IsPseudoTerminalPath(const std::string& path);

}  // namespace flashdesk::sim
