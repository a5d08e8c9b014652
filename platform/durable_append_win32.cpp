#include <windows.h>

#include "platform/durable_append.h"
#include "platform/unique_handle_win32.h"

namespace flashdesk {

struct DurableAppend::File {
  UniqueHandle handle;
};

DurableAppend::DurableAppend() : file_(std::make_unique<File>()) {}
DurableAppend::~DurableAppend() = default;

// FILE_APPEND_DATA: every write lands at the end, whoever else appends.
AppendResult DurableAppend::Open(const std::string& path) {
  file_->handle.Reset(CreateFileA(path.c_str(), FILE_APPEND_DATA,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file_->handle.Valid()) return {AppendResult::Step::Open, static_cast<int>(GetLastError())};
  return {};
}

AppendResult DurableAppend::AppendLine(std::string_view line) {
  std::string text(line);
  text += "\r\n";
  DWORD written = 0;
  if (!WriteFile(file_->handle.Get(), text.data(), static_cast<DWORD>(text.size()), &written,
                 nullptr) ||
      written != text.size()) {
    return {AppendResult::Step::Write, static_cast<int>(GetLastError())};
  }
  if (!FlushFileBuffers(file_->handle.Get())) {
    return {AppendResult::Step::Flush, static_cast<int>(GetLastError())};
  }
  return {};
}

}  // namespace flashdesk
