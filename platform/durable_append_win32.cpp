#include <windows.h>

#include "platform/durable_append.h"
#include "platform/unique_handle_win32.h"

namespace flashdesk {

namespace {

AppendResult Failed(AppendResult::Step step, int error) {
  AppendResult result;
  result.failed = step;
  result.error = error;
  return result;
}

}  // namespace

// Shared for reading and writing but not for deleting: while the file is
// open it can be neither removed nor renamed, so its name keeps naming it.
struct DurableAppend::File {
  std::string path;
  UniqueHandle handle;
};

DurableAppend::DurableAppend() : file_(std::make_unique<File>()) {}
DurableAppend::~DurableAppend() = default;

// FILE_APPEND_DATA: every write lands at the end, whoever else appends. A
// new file takes its folder's access rights; POSIX modes have no meaning.
AppendResult DurableAppend::Open(const std::string& path, std::optional<unsigned>) {
  file_->path = path;
  file_->handle.Reset(CreateFileA(path.c_str(), FILE_APPEND_DATA,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file_->handle.Valid())
    return Failed(AppendResult::Step::Open, static_cast<int>(GetLastError()));
  // NUL, CON or a COM port is no log.
  if (GetFileType(file_->handle.Get()) != FILE_TYPE_DISK) {
    file_->handle.Close();
    AppendResult refused = Failed(AppendResult::Step::NotAFile, 0);
    refused.kind = "a device";
    return refused;
  }
  return {};
}

AppendResult DurableAppend::AppendLine(std::string_view line) { return Write(line); }

AppendResult DurableAppend::Write(std::string_view line) {
  std::string text(line);
  text += "\r\n";
  DWORD written = 0;
  if (!WriteFile(file_->handle.Get(), text.data(), static_cast<DWORD>(text.size()), &written,
                 nullptr) ||
      written != text.size()) {
    return Failed(AppendResult::Step::Write, static_cast<int>(GetLastError()));
  }
  if (!FlushFileBuffers(file_->handle.Get())) {
    return Failed(AppendResult::Step::Flush, static_cast<int>(GetLastError()));
  }
  return {};
}

}  // namespace flashdesk
