#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/durable_append.h"
#include "platform/unique_fd.h"

namespace flashdesk {

struct DurableAppend::File {
  UniqueFd fd;
};

namespace {

constexpr mode_t kNewFileMode = 0644;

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

AppendResult DurableAppend::Open(const std::string& path) {
  // Read as well, to see how the file ends; a file the user may only write
  // to is appended to as it is.
  file_->fd.Reset(::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, kNewFileMode));
  if (!file_->fd.Valid() && errno == EACCES)
    file_->fd.Reset(::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
  if (!file_->fd.Valid()) return {AppendResult::Step::Open, errno};
  if (EndsInsideALine(file_->fd.Get())) return AppendLine("");
  return {};
}

AppendResult DurableAppend::AppendLine(std::string_view line) {
  std::string text(line);
  text += '\n';
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t put = ::write(file_->fd.Get(), text.data() + done, text.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      const AppendResult failed{AppendResult::Step::Write, put < 0 ? errno : EIO};
      CutOffPartLine(file_->fd.Get(), done);
      return failed;
    }
    done += static_cast<size_t>(put);
  }
  // A character device (a terminal, /dev/null) cannot be flushed to disk.
  if (::fdatasync(file_->fd.Get()) != 0 && errno != EINVAL && errno != EROFS) {
    return {AppendResult::Step::Flush, errno};
  }
  return {};
}

}  // namespace flashdesk
