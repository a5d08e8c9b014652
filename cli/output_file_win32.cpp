#include <windows.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>

#include "cli/output_file.h"

namespace flashdesk::cli {
namespace {

namespace fs = std::filesystem;

// A new file beside `path` that no other writer uses.
std::string TempBeside(const std::string& path) {
  static std::atomic<unsigned> counter{0};
  for (;;) {
    std::string name = path + ".part-" + std::to_string(counter.fetch_add(1));
    std::error_code ignored;
    if (!fs::exists(name, ignored)) return name;
  }
}

// A device (NUL, a COM port) takes the bytes where it is: a temporary file
// beside it cannot be made, nor renamed over it. False when the
// path is no device (a disk file, or nothing yet).
bool WriteDevice(const std::string& path, std::string_view bytes, OutputWrite& result) {
  const HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  if (GetFileType(file) == FILE_TYPE_DISK) {
    CloseHandle(file);
    return false;
  }
  bool ok = true;
  while (ok && !bytes.empty()) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 20));
    ok = WriteFile(file, bytes.data(), chunk, &written, nullptr) != 0 && written > 0;
    if (ok) bytes.remove_prefix(written);
  }
  const DWORD error = ok ? 0 : GetLastError();
  CloseHandle(file);
  result.ok = ok;
  result.where = "into the device " + path + " (written in place)";
  if (!ok)
    result.error = path + ": the device took no more (system error " + std::to_string(error) + ")";
  return true;
}

}  // namespace

// A device is written in place; anything else goes to a temporary file
// beside the path, then renamed over it.
OutputWrite WriteOutputFile(const std::string& path, std::string_view bytes) {
  OutputWrite result;
  if (WriteDevice(path, bytes, result)) return result;
  result.where = "to " + path;
  const std::string temp = TempBeside(path);
  {
    std::ofstream file(temp, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    file.close();
    if (!file) {
      std::error_code ignored;
      fs::remove(temp, ignored);
      result.error = path + ": cannot be written";
      return result;
    }
  }
  std::error_code error;
  fs::rename(temp, path, error);
  if (error) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    result.error = path + ": " + error.message();
    return result;
  }
  result.ok = true;
  return result;
}

}  // namespace flashdesk::cli
