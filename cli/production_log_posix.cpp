// The production log on POSIX: O_APPEND, each line one write, then
// fdatasync. A line the file could take only in part (a full disk, a file
// size limit) is cut off again, and a log that ends in the middle of a line
// (cut short by a power loss) gets a line end first, so every later line
// stays a line of its own.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cli/production_log.h"
#include "common/unique_fd.h"

namespace flashdesk::cli {

struct ProductionLog::File {
  UniqueFd fd;
};

namespace {

// Takes the `written` bytes of a line that failed back off the end of the
// log, unless someone else has appended since (the file then ends elsewhere).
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

}  // namespace

ProductionLog::ProductionLog() : file_(std::make_unique<File>()) {}
ProductionLog::~ProductionLog() = default;

std::string ProductionLog::Open(const std::string& path) {
  path_ = path;
  // Read as well, to see how the log ends; a log the user may only write to
  // is appended to as it is.
  file_->fd.Reset(::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
  if (file_->fd.Get() < 0 && errno == EACCES)
    file_->fd.Reset(::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
  if (file_->fd.Get() < 0)
    return "cannot open the production log " + path + ": " + std::strerror(errno);
  struct stat info {};
  char last = '\n';
  if (::fstat(file_->fd.Get(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0 &&
      ::pread(file_->fd.Get(), &last, 1, info.st_size - 1) == 1 && last != '\n') {
    std::string failure;
    if (!Append("", failure)) return failure;
  }
  return "";
}

bool ProductionLog::Append(const std::string& line, std::string& failure) {
  const std::string text = line + "\n";
  std::lock_guard lock(mutex_);
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t put = ::write(file_->fd.Get(), text.data() + done, text.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      failure =
          "cannot write the production log " + path_ + ": " + std::strerror(put < 0 ? errno : EIO);
      CutOffPartLine(file_->fd.Get(), done);
      return false;
    }
    done += static_cast<size_t>(put);
  }
  // A character device (a terminal, /dev/null) cannot be flushed to disk.
  if (::fdatasync(file_->fd.Get()) != 0 && errno != EINVAL && errno != EROFS) {
    failure = "cannot flush the production log " + path_ + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace flashdesk::cli
