// The counter file on Windows: read with ReadFile, a disk file only.
#include <windows.h>

#include "platform/unique_handle_win32.h"
#include "production/serial_counter_file.h"
#include "production/serial_number.h"

namespace flashdesk::counter_file {

const char kLineEnd[] = "\r\n";

std::optional<uint64_t> Read(const std::string& path, std::string& failure) {
  // Sharing read, write and delete lets other processes go on using the file during the read, even
  // one that renames a new file over it.
  constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  UniqueHandle file(CreateFileA(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid()) {
    // Kept before the text is built, which could itself change the thread's last error.
    const DWORD error = GetLastError();
    failure = Reason("cannot read the serial counter", path, static_cast<int>(error));
    if (error == ERROR_FILE_NOT_FOUND) {
      failure += " (create it holding the first number, for example 1000)";
    }
    return std::nullopt;
  }
  // A device (NUL, a COM port) or a pipe is no counter.
  if (GetFileType(file.Get()) != FILE_TYPE_DISK) {
    failure = "the serial counter " + path + " is a device, not a regular file";
    return std::nullopt;
  }
  // One byte longer than a counter may be, so that a file too long shows itself: 64 bytes give got
  // = 64 and are parsed, 65 or more give got = 65 and are refused unparsed.
  char text[kMostCounterBytes + 1];
  DWORD got = 0;
  if (!ReadFile(file.Get(), text, sizeof text, &got, nullptr)) {
    failure = Reason("cannot read the serial counter", path, static_cast<int>(GetLastError()));
    return std::nullopt;
  }
  const auto value = got <= kMostCounterBytes ? ParseCounter(std::string(text, got)) : std::nullopt;
  if (!value) failure = "the serial counter " + path + " does not hold a plain decimal number";
  return value;
}

}  // namespace flashdesk::counter_file
