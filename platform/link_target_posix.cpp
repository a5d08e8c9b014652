/*
 * Walks a chain of symbolic links by hand, one hop at a time.
 */
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "platform/link_target.h"

namespace flashdesk {
namespace {

namespace fs = std::filesystem;

// The kernel's own limit on links followed in one path.
constexpr int kMaxLinkHops = 40;

}  // namespace

std::string FollowLinks(const std::string& path, int& error) {
  fs::path at = path;
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    struct stat st {};
    // A failed lstat also ends the walk, which lets a link lead to a missing file.
    if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at.lexically_normal();
    std::error_code failed;
    const fs::path next = fs::read_symlink(at, failed);
    if (failed) {
      error = failed.value();
      return {};
    }
    // A relative target counts from the link's own folder: /a/l holding b/f leads to /a/b/f.
    at = next.is_absolute() ? next : at.parent_path() / next;
  }
  error = ELOOP;
  return {};
}

}  // namespace flashdesk
