// Runs a check as another user, the way a second operator of a shared
// folder meets the files the first one made: in a child process that, when
// the test runs as root, takes the user and group nobody (65534) and the
// given extra group. Returns what the check returned (0 to 125), or -1 when
// the child could not become that user or did not end normally.
#pragma once

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace flashdesk::testing {

inline constexpr uid_t kNobody = 65534;

// Whether the test runs as root, so that RunAsOtherUser changes the user.
inline bool CanActAsOtherUser() { return ::geteuid() == 0; }

inline int RunAsOtherUser(const std::function<int()>& check, gid_t extraGroup = kNobody) {
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    const gid_t groups[] = {extraGroup};
    const bool became =
        ::setgroups(1, groups) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0;
    ::_exit(became ? check() : 126);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  const int code = WEXITSTATUS(status);
  return code == 126 ? -1 : code;
}

}  // namespace flashdesk::testing
