// The production log on Windows: appended with FILE_APPEND_DATA, each line
// one WriteFile, then FlushFileBuffers.
#include <windows.h>

#include "cli/production_log.h"
#include "cli/system_text_win32.h"

namespace flashdesk::cli {

struct ProductionLog::File {
  HANDLE handle = INVALID_HANDLE_VALUE;
  // Runs when file_ is destroyed with its ProductionLog; a failed open leaves INVALID_HANDLE_VALUE
  // here, which must not be closed.
  ~File() {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
};

ProductionLog::ProductionLog() : file_(std::make_unique<File>()) {}
ProductionLog::~ProductionLog() = default;

std::string ProductionLog::Open(const std::string& path) {
  path_ = path;
  // FILE_APPEND_DATA without FILE_WRITE_DATA makes each write land at the current end of the file,
  // even while another process appends to it. OPEN_ALWAYS keeps an existing log's lines.
  file_->handle = CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file_->handle == INVALID_HANDLE_VALUE) {
    return "cannot open the production log " + path + ": " + SystemErrorText(GetLastError());
  }
  return "";
}

bool ProductionLog::Append(const std::string& line, std::string& failure) {
  const std::string text = line + "\r\n";
  // Held through the flush, so threads sharing this log write and flush one line at a time.
  std::lock_guard lock(mutex_);
  DWORD written = 0;
  if (!WriteFile(file_->handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
      written != text.size()) {
    failure = "cannot write the production log " + path_ + ": " + SystemErrorText(GetLastError());
    return false;
  }
  // A failure here returns false although the line may already be in the file.
  if (!FlushFileBuffers(file_->handle)) {
    failure = "cannot flush the production log " + path_ + ": " + SystemErrorText(GetLastError());
    return false;
  }
  return true;
}

}  // namespace flashdesk::cli
