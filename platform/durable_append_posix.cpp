#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/durable_append.h"
#include "platform/unique_fd.h"

namespace flashdesk {

struct DurableAppend::File {
  std::string path;
  UniqueFd fd;
  dev_t device = 0;  // which file is open, to tell whether the name still names it
  ino_t inode = 0;
  std::optional<unsigned> newFileMode;  // a new file's permissions, when given
};

namespace {

// A new file, before the umask.
constexpr mode_t kNewFileMode = 0666;
// Rounds of "open it, else make it": another process may make the file
// between the two.
constexpr int kOpenRounds = 8;
// O_NONBLOCK keeps a named pipe from holding the open up until its type is
// seen (it is then refused); a regular file ignores it.
constexpr int kAppendFlags = O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

AppendResult Failed(AppendResult::Step step, int error) {
  AppendResult result;
  result.failed = step;
  result.error = error;
  return result;
}

const char* KindOf(mode_t mode) {
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

// Read as well, to see how the file ends; a file the user may only write
// to is appended to as it is. A missing one is made new, never through a
// link: a link to nothing is refused rather than followed to make a file
// wherever it points.
UniqueFd OpenForAppending(const std::string& path, std::optional<unsigned> newFileMode,
                          AppendResult& result) {
  for (int round = 0; round < kOpenRounds; ++round) {
    UniqueFd fd(::open(path.c_str(), O_RDWR | kAppendFlags));
    if (!fd.Valid() && errno == EACCES) fd.Reset(::open(path.c_str(), O_WRONLY | kAppendFlags));
    if (fd.Valid()) return fd;
    if (errno != ENOENT) break;
    const mode_t mode = static_cast<mode_t>(newFileMode.value_or(kNewFileMode)) & 0777;
    fd.Reset(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | kAppendFlags, mode));
    if (fd.Valid()) {
      // The umask is not to narrow a mode given on purpose.
      if (newFileMode) (void)::fchmod(fd.Get(), mode);
      return fd;
    }
    if (errno != EEXIST) break;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      result.failed = AppendResult::Step::NotAFile;
      result.kind = "a symbolic link to nothing";
      return UniqueFd();
    }
  }
  result.failed = AppendResult::Step::Open;
  result.error = errno;
  return UniqueFd();
}

// Takes the `written` bytes of a line that failed back off the end of the
// file, unless someone else has appended since (the file then ends elsewhere).
void CutOffPartLine(int fd, size_t written) {
  if (written == 0) return;
  struct stat info {};
  const off_t end = ::lseek(fd, 0, SEEK_CUR);
  if (end < static_cast<off_t>(written) || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
      info.st_size != end) {
    return;
  }
  (void)::ftruncate(fd, end - static_cast<off_t>(written));
}

bool EndsInsideALine(int fd) {
  struct stat info {};
  char last = '\n';
  return ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0 &&
         ::pread(fd, &last, 1, info.st_size - 1) == 1 && last != '\n';
}

}  // namespace

DurableAppend::DurableAppend() : file_(std::make_unique<File>()) {}
DurableAppend::~DurableAppend() = default;

AppendResult DurableAppend::Open(const std::string& path, std::optional<unsigned> newFileMode) {
  AppendResult result;
  file_->path = path;
  file_->newFileMode = newFileMode;
  file_->fd.Reset();
  // Looked at before the open too, so that no device is opened at all.
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
    result.failed = AppendResult::Step::NotAFile;
    result.kind = KindOf(info.st_mode);
    return result;
  }
  UniqueFd fd = OpenForAppending(path, newFileMode, result);
  if (!fd.Valid()) return result;
  if (::fstat(fd.Get(), &info) != 0) return Failed(AppendResult::Step::Open, errno);
  if (!S_ISREG(info.st_mode)) {
    result.failed = AppendResult::Step::NotAFile;
    result.kind = KindOf(info.st_mode);
    return result;
  }
  file_->fd = std::move(fd);
  file_->device = info.st_dev;
  file_->inode = info.st_ino;
  if (EndsInsideALine(file_->fd.Get())) return Write("");
  return result;
}

AppendResult DurableAppend::AppendLine(std::string_view line) {
  struct stat named {};
  const bool stillNamed = file_->fd.Valid() && ::stat(file_->path.c_str(), &named) == 0 &&
                          named.st_dev == file_->device && named.st_ino == file_->inode;
  if (stillNamed) return Write(line);
  AppendResult reopened = Open(file_->path, file_->newFileMode);
  if (reopened.Ok()) reopened = Write(line);
  reopened.reopened = true;
  return reopened;
}

AppendResult DurableAppend::Write(std::string_view line) {
  std::string text(line);
  text += '\n';
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t put = ::write(file_->fd.Get(), text.data() + done, text.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      const AppendResult failed = Failed(AppendResult::Step::Write, put < 0 ? errno : EIO);
      CutOffPartLine(file_->fd.Get(), done);
      return failed;
    }
    done += static_cast<size_t>(put);
  }
  if (::fdatasync(file_->fd.Get()) != 0) return Failed(AppendResult::Step::Flush, errno);
  return {};
}

}  // namespace flashdesk
