// The symbolic link through which flashdesk-sim publishes its port, so a
// user or a test points the host at a fixed path. It replaces only a link
// that it could have made itself (one to a pseudo-terminal under /dev/pts,
// left behind by an earlier run) and removes the link on destruction if it
// still leads to this port.
//
// A simulator that is still serving at the path keeps its link: each one
// holds an exclusive lock on a file beside the link (the link's path and
// ".lock") for as long as it serves, and a second one that cannot take the
// lock refuses the path. The lock goes with its process, so a simulator
// that was killed leaves a link and a lock file that the next one takes
// over.
#pragma once

#include <string>

#include "platform/unique_fd.h"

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
  // Removes the link now (if it still leads to the port) and gives up the lock.
  void Remove();

 private:
  // The link alone, under a lock already taken.
  static PortLink MakeLink(const std::string& linkPath, const std::string& portPath,
                           std::string& error);
  PortLink(std::string linkPath, std::string portPath, UniqueFd lock)
      : linkPath_(std::move(linkPath)), portPath_(std::move(portPath)), lock_(std::move(lock)) {}
  std::string linkPath_;
  std::string portPath_;
  UniqueFd lock_;
};

// The lock file of a link path.
std::string LockPathOf(const std::string& linkPath);

// True for a path this program could have linked to: /dev/pts/ and digits.
bool IsPseudoTerminalPath(const std::string& path);

}  // namespace flashdesk::sim
