#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "platform/link_target.h"
#include "platform/output_file.h"
#include "platform/replace_file.h"
#include "platform/system_error.h"
#include "platform/unique_fd.h"

namespace flashdesk {
namespace {

namespace fs = std::filesystem;

std::string SystemError(const std::string& path, int error) {
  return path + ": " + SystemErrorText(error);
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

// A new file beside the target takes its place in one step; the tool does
// not wait for it to reach the disk, no more than objcopy does.
bool ReplaceFile(const std::string& target, std::string_view bytes, int& error) {
  ReplaceOptions options;
  options.durable = false;
  options.temporarySuffix = ".part-";
  options.uniqueTemporary = true;
  const ReplaceResult result = ReplaceFileContents(target, bytes, options);
  if (!result.ok) error = result.error;
  return result.ok;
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
  const std::string target = FollowLinks(path, error);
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
  result.ok = ReplaceFile(target, bytes, error);
  result.where = viaLink ? "to " + target + " (the target of the link " + path + ")" : "to " + path;
  if (!result.ok) result.error = SystemError(target, error);
  return result;
}

}  // namespace flashdesk
