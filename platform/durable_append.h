// A text file that lines are appended to, each one flushed to disk before
// the call returns, so a file whose writer stops (a crash, a power loss)
// ends with the last line it reported. Each line and its line end (the
// platform's: LF, or CR LF on Windows) go out in one write. On POSIX a line
// the file could take only in part (a full disk, a file size limit) is cut
// off again, and a file that ends inside a line (cut short by a power loss)
// gets a line end when it is opened, so every later line stays a line of
// its own. Not safe for several threads at once: the owner serialises.
//
// Only a regular file is appended to (also through a symbolic link that
// leads to one): a named pipe, a device, a folder or a link to nothing at
// the name is refused when it is opened. A missing file is made new
// (O_CREAT|O_EXCL, never through a link). Before each line the file's name
// is looked at again: when it no longer names the open file (the file was
// removed, or renamed away and another put there), the name is opened anew,
// made again if need be, and the line goes there. On Windows the open file
// can be neither removed nor renamed, so its name always names it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace flashdesk {

struct AppendResult {
  enum class Step { None, Open, NotAFile, Write, Flush };
  // The step that failed (None: all went well) and the system's error code.
  Step failed = Step::None;
  int error = 0;
  // NotAFile: what is at the name instead ("a named pipe", "a device", "a
  // folder", "a socket", "a symbolic link to nothing").
  std::string kind;
  // The file's name named another file, or none, and was opened anew.
  bool reopened = false;
  bool Ok() const { return failed == Step::None; }
};

class DurableAppend {
 public:
  DurableAppend();
  ~DurableAppend();
  DurableAppend(const DurableAppend&) = delete;
  DurableAppend& operator=(const DurableAppend&) = delete;

  // Opens the file for appending, making it if it is missing. A new file
  // gets `newFileMode` exactly (POSIX permissions: those of a file shared by
  // a group of operators, whatever the umask), or without one 0666 less the
  // umask; one made again after a removal gets the same.
  AppendResult Open(const std::string& path, std::optional<unsigned> newFileMode = std::nullopt);
  // Appends `line` and a line end, then flushes the file to disk; first
  // opens the name anew when it no longer names the open file.
  AppendResult AppendLine(std::string_view line);

 private:
  // Appends to the open file as it is.
  AppendResult Write(std::string_view line);

  struct File;  // the platform's open file and its name
  std::unique_ptr<File> file_;
};

}  // namespace flashdesk
