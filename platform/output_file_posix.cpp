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

// Where the bytes of `path` go, and what stands in the way before any of
// them is written.
struct OutputPlace {
  std::string target;             // the path, or the file its links lead to
  bool viaLink = false;           // the path is a link
  const char* inPlace = nullptr;  // the kind of node written in place; nullptr: a file replaced
  std::string error;              // empty while the output can go ahead
};

OutputPlace PlaceOf(const std::string& path) {
  OutputPlace place;
  int error = 0;
  place.target = FollowLinks(path, error);
  if (place.target.empty()) {
    place.error = SystemError(path, error);
    return place;
  }
  place.viaLink = place.target != fs::path(path).lexically_normal();
  struct stat st {};
  bool exists = ::stat(place.target.c_str(), &st) == 0;
  if (!exists && ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    // The links of /dev/stdout and /proc/self/fd/N name a pipe or a socket
    // as "pipe:[N]", which is no path, though the system opens the node
    // through the link itself: such an output is written through its own
    // name.
    place.target = path;
    exists = true;
  }
  if (exists && S_ISDIR(st.st_mode)) {
    place.error = place.target + ": is a folder";
  } else if (exists && !S_ISREG(st.st_mode)) {
    const char* kind = KindOf(st.st_mode);
    place.inPlace = kind ? kind : "file";
  } else if (exists && ::faccessat(AT_FDCWD, place.target.c_str(), W_OK, AT_EACCESS) != 0) {
    // Replacing goes through the folder, which would take a file the user
    // has made read-only (or may not write) as readily as any other:
    // refused as writing into it would be.
    place.error =
        SystemError(place.target, errno) + " (the file may not be written; it is left as it was)";
  }
  return place;
}

}  // namespace

OutputWrite WriteOutputFile(const std::string& path, std::string_view bytes) {
  OutputWrite result;
  const OutputPlace place = PlaceOf(path);
  if (!place.error.empty()) {
    result.error = place.error;
    return result;
  }
  if (place.inPlace) return WriteInPlace(place.target, place.inPlace, bytes);
  int error = 0;
  result.ok = ReplaceFile(place.target, bytes, error);
  result.where = place.viaLink ? "to " + place.target + " (the target of the link " + path + ")"
                               : "to " + path;
  if (!result.ok) result.error = SystemError(place.target, error);
  return result;
}

std::string OutputFileProblem(const std::string& path) {
  const OutputPlace place = PlaceOf(path);
  if (!place.error.empty() || place.inPlace) return place.error;
  // The new file the write makes beside the target, made and removed.
  const std::string probe = place.target + ".probe-" + std::to_string(::getpid());
  UniqueFd fd(::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  // A name already there (left by a crash) was made there all the same.
  if (!fd.Valid()) return errno == EEXIST ? "" : SystemError(place.target, errno);
  fd.Close();
  ::unlink(probe.c_str());
  return "";
}

}  // namespace flashdesk
