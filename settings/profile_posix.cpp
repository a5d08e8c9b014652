// The profile layer on POSIX systems: our own INI reader and writer with the
// behaviour of the Windows profile functions that the settings rely on. A
// write changes only the one line it must (or adds the key or section) and
// keeps every other byte of the file; it replaces the file atomically, so a
// failure at any step leaves the old file whole. The read, the change and
// the replace are made under the lock on FILE.lock, so writers at the same
// moment (two programs saving a choice each) both keep their value.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "platform/file_lock.h"
#include "platform/replace_file.h"
#include "platform/unique_fd.h"
#include "settings/ini_text.h"
#include "settings/profile.h"

namespace flashdesk {
namespace {

enum class ReadOutcome { Read, Missing, Failed };

constexpr const char* kLockSuffix = ".lock";

// Only a regular file (or a link to one) is read: a named pipe or a device
// such as /dev/zero would leave the read waiting or going on for ever. The
// type is looked at before opening, so no device is opened (a serial port
// would move its modem lines), and again on the open descriptor.
ReadOutcome ReadWholeFile(const std::string& path, std::string& text) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return errno == ENOENT ? ReadOutcome::Missing : ReadOutcome::Failed;
  if (!S_ISREG(st.st_mode)) return ReadOutcome::Failed;
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.Get() < 0) return errno == ENOENT ? ReadOutcome::Missing : ReadOutcome::Failed;
  if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return ReadOutcome::Failed;
  char chunk[8192];
  for (;;) {
    const ssize_t n = ::read(fd.Get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return ReadOutcome::Failed;
    if (n == 0) return ReadOutcome::Read;
    text.append(chunk, static_cast<size_t>(n));
  }
}

// The file a write replaces: the target of a symbolic link, so the link stays.
std::string ReplacedPath(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  char resolved[PATH_MAX];
  return ::realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

// The new contents replace the file in one step, flushed to disk. A folder
// that could not be flushed leaves the new file in place all the same.
bool ReplaceAtomically(const std::string& replaced, std::string_view content) {
  ReplaceOptions options;
  options.temporarySuffix = ".tmp.";
  options.uniqueTemporary = true;
  const ReplaceResult result = ReplaceFileContents(replaced, content, options);
  return result.ok || result.failedStep == ReplaceStep::FlushFolder;
}

// The lock beside the file that is replaced, made with that file's
// permissions, so that whoever may change the file may take it.
std::optional<unsigned> ModeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return st.st_mode & 0666;
}

// The style of line end the file already uses; LF for a new file.
std::string LineEndOf(std::string_view text) {
  const size_t lf = text.find('\n');
  return (lf != std::string_view::npos && lf > 0 && text[lf - 1] == '\r') ? "\r\n" : "\n";
}

bool HasLineBreak(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos;
}

std::string WithValue(const std::string& text, const std::string& section, const std::string& key,
                      const std::string& value) {
  const auto lines = ini::SplitLines(text);
  const ini::Location where = ini::Find(text, lines, section, key);
  const std::string eol = LineEndOf(text);
  std::string result = text;
  if (where.keyLine) {
    // Replace the old value in place, keeping the key as it was written.
    const ini::Line& line = lines[*where.keyLine];
    const size_t from = line.begin + where.valueBegin;
    result.replace(from, line.contentEnd - from, value);
  } else if (where.sectionFound) {
    const ini::Line& after = lines[where.insertAfter];
    result.insert(after.next, (after.terminated ? "" : eol) + key + "=" + value + eol);
  } else {
    if (!result.empty() && result.back() != '\n') result += eol;
    if (!result.empty()) result += eol;
    result += "[" + section + "]" + eol + key + "=" + value + eol;
  }
  return result;
}

}  // namespace

uint32_t ProfileReadString(const std::string& section, const std::string& key,
                           const std::string& defaultValue, char* buffer, uint32_t bufferSize,
                           const std::string& path) {
  if (buffer == nullptr || bufferSize == 0) return 0;
  std::string text;
  std::string_view value = defaultValue;
  if (ReadWholeFile(path, text) == ReadOutcome::Read) {
    const ini::Location where = ini::Find(text, ini::SplitLines(text), section, key);
    if (where.keyLine) value = ini::Unquote(where.value);
  }
  const size_t copied = std::min<size_t>(value.size(), bufferSize - 1);
  std::memcpy(buffer, value.data(), copied);
  buffer[copied] = '\0';
  return static_cast<uint32_t>(copied);
}

int32_t ProfileWriteString(const std::string& section, const std::string& key,
                           const std::string& value, const std::string& path) {
  // A line break in any of them would write lines the caller never meant.
  if (section.empty() || key.empty() || HasLineBreak(section) || HasLineBreak(key) ||
      HasLineBreak(value)) {
    return 0;
  }
  const std::string replaced = ReplacedPath(path);
  const FileLock lock(replaced + kLockSuffix, ModeOf(replaced));
  if (!lock.Held()) return 0;
  std::string text;
  if (ReadWholeFile(path, text) == ReadOutcome::Failed) return 0;
  try {
    return ReplaceAtomically(replaced, WithValue(text, section, key, value)) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

}  // namespace flashdesk
