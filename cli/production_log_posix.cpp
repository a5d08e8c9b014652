#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cli/production_log.h"
#include "common/unique_fd.h"

namespace flashdesk::cli {

struct ProductionLog::File {
  UniqueFd fd;
};

ProductionLog::ProductionLog() : file_(std::make_unique<File>()) {}
ProductionLog::~ProductionLog() = default;

std::string ProductionLog::Open(const std::string& path) {
  path_ = path;
  file_->fd.Reset(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
  if (file_->fd.Get() < 0)
    return "cannot open the production log " + path + ": " + std::strerror(errno);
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
