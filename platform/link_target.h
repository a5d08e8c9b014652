// The file a path names once its symbolic links are followed, link after
// link, so that a caller who replaces a file by renaming a new one over it
// replaces the file the links lead to (and keeps the links) instead of the
// first link. The file itself need not exist yet (a link to a file still to
// be made). On Windows, where a symbolic link is rare (it needs a right of
// its own to make), the path is taken as it is named.
#pragma once

#include <string>

namespace flashdesk {

// The path itself when it is no link. Empty, with the system's error code,
// when a link cannot be read or the chain is longer than the system allows.
std::string FollowLinks(const std::string& path, int& error);

}  // namespace flashdesk
