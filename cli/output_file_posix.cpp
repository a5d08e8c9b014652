#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "cli/output_file.h"
#include "common/unique_fd.h"

namespace flashdesk::cli {
namespace {

namespace fs = std::filesystem;

// The kernel's own limit on links followed in one path.
constexpr int kMaxLinkHops = 40;

std::string SystemError(const std::string& path, int error) {
  return path + ": " + std::strerror(error);
}

// The file a link leads to, following link after link; it need not exist
// yet (a link to a file still to be made). Empty when the chain is too long
// or a link cannot be read.
std::string LinkTarget(const std::string& path, int& error) {
  fs::path at = path;
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at.lexically_normal();
    std::error_code failed;
    const fs::path next = fs::read_symlink(at, failed);
    if (failed) {
      error = failed.value();
      return {};
    }
    at = next.is_absolute() ? next : at.parent_path() / next;
  }
  error = ELOOP;
  return {};
}

bool WriteAll(int fd, std::string_view bytes, int& error) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? errno : EIO;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// A device or a named pipe takes the bytes where it is: opened for writing
// without creating or truncating anything.
OutputWrite WriteInPlace(const std::string& path, const std::string& kind, std::string_view bytes) {
  OutputWrite result;
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
  int error = errno;
  if (fd.Get() >= 0 && WriteAll(fd.Get(), bytes, error)) {
    error = fd.Close() ? 0 : errno;
    result.ok = error == 0;
  }
  result.where = "into the " + kind + " " + path + " (written in place)";
  if (!result.ok) result.error = SystemError(path, error);
  return result;
}

// A new file beside `target` that no one else has open, with the mode a
// newly made file gets (or that of the file it replaces, set by the caller).
UniqueFd CreateTempBeside(const std::string& target, std::string& name, int& error) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 16; ++attempt) {
    name =
        target + ".part-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return UniqueFd(fd);
    if (errno != EEXIST) break;
  }
  error = errno;
  return UniqueFd(-1);
}

// The new file takes the old one's name in one step: readers see the old
// file or the new one, never a part. An old file is swapped out and then
// removed rather than renamed over: on ext4 a rename over a file also starts
// writing the new file's data out to the disk (its guard for programs that
// never flush), which costs more than the whole import. The tool does not
// wait for its output to reach the disk, no more than objcopy does. Where
// the file system cannot swap two names, a plain rename replaces the file.
bool PutInPlace(const std::string& temp, const std::string& target, bool replacing) {
  if (replacing &&
      ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
    ::unlink(temp.c_str());  // now the old file
    return true;
  }
  return ::rename(temp.c_str(), target.c_str()) == 0;
}

bool ReplaceFile(const std::string& target, const struct stat* old, std::string_view bytes,
                 int& error) {
  std::string temp;
  UniqueFd fd = CreateTempBeside(target, temp, error);
  if (fd.Get() < 0) return false;
  bool ok = old == nullptr || ::fchmod(fd.Get(), old->st_mode & 07777) == 0;
  if (!ok) error = errno;
  ok = ok && WriteAll(fd.Get(), bytes, error);
  if (!fd.Close() && ok) {
    error = errno;
    ok = false;
  }
  if (ok && !PutInPlace(temp, target, old != nullptr)) {
    error = errno;
    ok = false;
  }
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

const char* KindOf(mode_t mode) {
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "device";
  if (S_ISFIFO(mode)) return "named pipe";
  if (S_ISSOCK(mode)) return "socket";
  if (S_ISDIR(mode)) return "folder";
  return nullptr;
}

}  // namespace

OutputWrite WriteOutputFile(const std::string& path, std::string_view bytes) {
  OutputWrite result;
  int error = 0;
  const std::string target = LinkTarget(path, error);
  if (target.empty()) {
    result.error = SystemError(path, error);
    return result;
  }
  const bool viaLink = target != fs::path(path).lexically_normal();
  struct stat st {};
  const bool exists = ::stat(target.c_str(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode)) {
    const char* kind = KindOf(st.st_mode);
    if (S_ISDIR(st.st_mode)) {
      result.error = target + ": is a folder";
      return result;
    }
    return WriteInPlace(target, kind ? kind : "file", bytes);
  }
  // Replacing goes through the folder, which would take a file the user
  // has made read-only (or may not write) as readily as any other: refused
  // as writing into it would be.
  if (exists && ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
    result.error =
        SystemError(target, errno) + " (the file may not be written; it is left as it was)";
    return result;
  }
  result.ok = ReplaceFile(target, exists ? &st : nullptr, bytes, error);
  result.where = viaLink ? "to " + target + " (the target of the link " + path + ")" : "to " + path;
  if (!result.ok) result.error = SystemError(target, error);
  return result;
}

}  // namespace flashdesk::cli
