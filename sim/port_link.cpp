#include "sim/port_link.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

namespace flashdesk::sim {
namespace {

constexpr char kPtsFolder[] = "/dev/pts/";

std::optional<std::string> LinkTarget(const std::string& path) {
  char target[4096];
  const ssize_t length = ::readlink(path.c_str(), target, sizeof target - 1);
  if (length < 0) return std::nullopt;
  return std::string(target, static_cast<size_t>(length));
}

std::string SystemError(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace

bool IsPseudoTerminalPath(const std::string& path) {
  const std::string folder = kPtsFolder;
  if (path.size() <= folder.size() || path.compare(0, folder.size(), folder) != 0) return false;
  return path.find_first_not_of("0123456789", folder.size()) == std::string::npos;
}

PortLink PortLink::Create(const std::string& linkPath, const std::string& portPath,
                          std::string& error) {
  struct stat status {};
  if (::lstat(linkPath.c_str(), &status) == 0) {
    const auto target = S_ISLNK(status.st_mode) ? LinkTarget(linkPath) : std::nullopt;
    if (!target || !IsPseudoTerminalPath(*target)) {
      error = "will not replace " + linkPath + ": it is not a link to a pseudo-terminal";
      return {};
    }
    if (::unlink(linkPath.c_str()) < 0 && errno != ENOENT) {
      error = SystemError("cannot remove the old link " + linkPath);
      return {};
    }
  } else if (errno != ENOENT) {
    error = SystemError("cannot examine " + linkPath);
    return {};
  }
  // symlink() never replaces: whatever appeared since the check is kept.
  if (::symlink(portPath.c_str(), linkPath.c_str()) < 0) {
    error = SystemError("cannot make the link " + linkPath);
    return {};
  }
  return PortLink(linkPath, portPath);
}

PortLink::~PortLink() { Remove(); }

PortLink::PortLink(PortLink&& other) noexcept
    : linkPath_(std::move(other.linkPath_)), portPath_(std::move(other.portPath_)) {
  other.linkPath_.clear();
}

PortLink& PortLink::operator=(PortLink&& other) noexcept {
  if (this != &other) {
    Remove();
    linkPath_ = std::move(other.linkPath_);
    portPath_ = std::move(other.portPath_);
    other.linkPath_.clear();
  }
  return *this;
}

void PortLink::Remove() {
  if (linkPath_.empty()) return;
  if (LinkTarget(linkPath_) == portPath_) ::unlink(linkPath_.c_str());
  linkPath_.clear();
}

}  // namespace flashdesk::sim
