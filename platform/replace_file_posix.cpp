#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "platform/replace_file.h"
#include "platform/unique_fd.h"

namespace flashdesk {
namespace {

// Tries at a unique temporary name before giving up.
constexpr int kUniqueNameTries = 16;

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

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return path.substr(0, slash == 0 ? 1 : slash);
}

// The temporary is always a new file (O_EXCL, which also refuses a link
// at the name), so no link planted there can lead the bytes, or the old
// file's permissions, to another file. A fixed name left by a crash is
// removed first (a link is removed itself, never what it leads to); the
// caller holds a lock, so no other writer uses that name at the same time.
// A unique name is made only where nothing is.
constexpr int kTemporaryFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;

UniqueFd MakeTemporary(const std::string& target, const ReplaceOptions& options, std::string& name,
                       int& error) {
  const auto mode = static_cast<mode_t>(options.newFileMode);
  if (!options.uniqueTemporary) {
    name = target + options.temporarySuffix;
    UniqueFd fd(::open(name.c_str(), kTemporaryFlags, mode));
    if (!fd.Valid() && errno == EEXIST && ::unlink(name.c_str()) == 0) {
      fd.Reset(::open(name.c_str(), kTemporaryFlags, mode));
    }
    if (!fd.Valid()) error = errno;
    return fd;
  }
  static std::atomic<unsigned> count{0};
  for (int attempt = 0; attempt < kUniqueNameTries; ++attempt) {
    name = target + options.temporarySuffix + std::to_string(::getpid()) + "." +
           std::to_string(count.fetch_add(1));
    UniqueFd fd(::open(name.c_str(), kTemporaryFlags, mode));
    if (fd.Valid() || errno != EEXIST) {
      if (!fd.Valid()) error = errno;
      return fd;
    }
  }
  error = EEXIST;
  return UniqueFd();
}

// The new file takes the old one's permissions and, where this user may
// give it, its group: a file a group of users shares stays theirs.
bool TakeOwnersOf(int fd, const struct stat& old, int& error) {
  if (::fchmod(fd, old.st_mode & 07777) != 0) {
    error = errno;
    return false;
  }
  struct stat made {};
  if (::fstat(fd, &made) == 0 && made.st_gid != old.st_gid &&
      ::fchown(fd, static_cast<uid_t>(-1), old.st_gid) == 0) {
    // Changing the group clears the set-group bit; put it back.
    (void)::fchmod(fd, old.st_mode & 07777);
  }
  return true;
}

enum class Placed { Failed, Renamed, TemporaryLeft };

// The new file takes the old one's name. Without waiting for the disk an
// old file is swapped out and then removed rather than renamed over: on
// ext4 a rename over a file also starts writing the new file's data out
// (its guard for programs that never flush), which costs more than writing
// a whole image. Where the file system cannot swap two names, a plain
// rename replaces the file.
Placed PutInPlace(const std::string& temp, const std::string& target, bool replacingFile,
                  const ReplaceOptions& options, int& error) {
  if (options.keepExisting) {
    // A hard link, unlike a rename, never replaces a file another program
    // made in the meantime. A file system without hard links gets a
    // rename, where nothing is there yet.
    if (::link(temp.c_str(), target.c_str()) == 0 || errno == EEXIST) return Placed::TemporaryLeft;
    error = errno;
    struct stat st {};
    if ((error != EPERM && error != ENOTSUP) || ::lstat(target.c_str(), &st) == 0) {
      return Placed::Failed;
    }
  } else if (!options.durable && replacingFile &&
             ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
    return Placed::TemporaryLeft;  // holding the old file now
  }
  if (::rename(temp.c_str(), target.c_str()) == 0) return Placed::Renamed;
  error = errno;
  return Placed::Failed;
}

bool FlushFolder(const std::string& target, int& error) {
  const UniqueFd folder(::open(FolderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.Valid() && ::fsync(folder.Get()) == 0) return true;
  error = errno;
  return false;
}

}  // namespace

ReplaceResult ReplaceFileContents(const std::string& target, std::string_view bytes,
                                  const ReplaceOptions& options) {
  ReplaceResult result;
  UniqueFd fd = MakeTemporary(target, options, result.temporary, result.error);
  if (!fd.Valid()) return result;
  const auto fail = [&](ReplaceStep step, int error) {
    result.failedStep = step;
    result.error = error;
    ::unlink(result.temporary.c_str());
    return result;
  };
  struct stat old {};
  const bool existing = !options.keepExisting && ::stat(target.c_str(), &old) == 0;
  int error = 0;
  if (existing && !TakeOwnersOf(fd.Get(), old, error)) {
    return fail(ReplaceStep::WriteTemporary, error);
  }
  if (!WriteAll(fd.Get(), bytes, error)) return fail(ReplaceStep::WriteTemporary, error);
  if (options.durable && ::fsync(fd.Get()) != 0) return fail(ReplaceStep::WriteTemporary, errno);
  if (!fd.Close()) return fail(ReplaceStep::WriteTemporary, errno);
  const bool replacingFile = existing && S_ISREG(old.st_mode);
  const Placed placed = PutInPlace(result.temporary, target, replacingFile, options, error);
  if (placed == Placed::Failed) return fail(ReplaceStep::PutInPlace, error);
  if (placed == Placed::TemporaryLeft) ::unlink(result.temporary.c_str());
  if (options.durable && !FlushFolder(target, error)) {
    result.failedStep = ReplaceStep::FlushFolder;
    result.error = error;
    return result;
  }
  result.ok = true;
  return result;
}

ReplaceResult CheckReplaceable(const std::string& target, const ReplaceOptions& options) {
  ReplaceResult result;
  UniqueFd fd = MakeTemporary(target, options, result.temporary, result.error);
  if (!fd.Valid()) return result;
  fd.Reset();
  ::unlink(result.temporary.c_str());
  result.ok = true;
  return result;
}

}  // namespace flashdesk
