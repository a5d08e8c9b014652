#include <windows.h>

#include <algorithm>
#include <system_error>

#include "platform/output_file.h"
#include "platform/replace_file.h"
#include "platform/unique_handle_win32.h"

namespace flashdesk {
namespace {

// A device (NUL, a COM port) takes the bytes where it is: a temporary file
// beside it cannot be made, nor renamed over it. False when the
// path is no device (a disk file, or nothing yet).
bool WriteDevice(const std::string& path, std::string_view bytes, OutputWrite& result) {
  UniqueHandle file(CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid() || GetFileType(file.Get()) == FILE_TYPE_DISK) return false;
  bool ok = true;
  while (ok && !bytes.empty()) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 20));
    ok = WriteFile(file.Get(), bytes.data(), chunk, &written, nullptr) != 0 && written > 0;
    if (ok) bytes.remove_prefix(written);
  }
  const DWORD error = ok ? 0 : GetLastError();
  file.Close();
  result.ok = ok;
  result.where = "into the device " + path + " (written in place)";
  if (!ok)
    result.error = path + ": the device took no more (system error " + std::to_string(error) + ")";
  return true;
}

bool IsFolder(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Why the new file could not take the path's name, in the C library's
// words, as the tool has always put it.
std::string RenameRefusal(int error) {
  const auto kind =
      error == ERROR_ACCESS_DENIED ? std::errc::permission_denied : std::errc::io_error;
  return std::make_error_code(kind).message();
}

// Whether the path names a device: opened for nothing but its type.
bool IsDevice(const std::string& path) {
  UniqueHandle file(CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  return file.Valid() && GetFileType(file.Get()) != FILE_TYPE_DISK;
}

}  // namespace

std::string OutputFileProblem(const std::string& path) {
  if (IsDevice(path)) return "";
  if (IsFolder(path))
    return path + ": " + std::make_error_code(std::errc::is_a_directory).message();
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    return path + ": " + std::make_error_code(std::errc::permission_denied).message();
  }
  // The new file the write makes beside the path, made and removed at once.
  const std::string probe = path + ".probe-" + std::to_string(GetCurrentProcessId());
  UniqueHandle file(CreateFileA(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
  if (file.Valid() || GetLastError() == ERROR_FILE_EXISTS) return "";
  const DWORD error = GetLastError();
  const auto kind = error == ERROR_PATH_NOT_FOUND || error == ERROR_FILE_NOT_FOUND
                        ? std::errc::no_such_file_or_directory
                    : error == ERROR_ACCESS_DENIED ? std::errc::permission_denied
                                                   : std::errc::io_error;
  return path + ": " + std::make_error_code(kind).message();
}

// A device is written in place; anything else goes to a temporary file
// beside the path, then renamed over it, without waiting for the disk.
OutputWrite WriteOutputFile(const std::string& path, std::string_view bytes) {
  OutputWrite result;
  if (WriteDevice(path, bytes, result)) return result;
  result.where = "to " + path;
  if (IsFolder(path)) {
    result.error = path + ": " + std::make_error_code(std::errc::is_a_directory).message();
    return result;
  }
  ReplaceOptions options;
  options.durable = false;
  options.temporarySuffix = ".part-";
  options.uniqueTemporary = true;
  const ReplaceResult replaced = ReplaceFileContents(path, bytes, options);
  if (!replaced.ok) {
    result.error = replaced.failedStep == ReplaceStep::PutInPlace
                       ? path + ": " + RenameRefusal(replaced.error)
                       : path + ": cannot be written";
    return result;
  }
  result.ok = true;
  return result;
}

}  // namespace flashdesk
