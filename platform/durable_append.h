// A text file that lines are appended to, each one flushed to disk before
// the call returns, so a file whose writer stops (a crash, a power loss)
// ends with the last line it reported. Each line and its line end (the
// platform's: LF, or CR LF on Windows) go out in one write. On POSIX a line
// the file could take only in part (a full disk, a file size limit) is cut
// off again, and a file that ends inside a line (cut short by a power loss)
// gets a line end when it is opened, so every later line stays a line of
// its own. Not safe for several threads at once: the owner serialises.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace flashdesk {

struct AppendResult {
  enum class Step { None, Open, Write, Flush };
  // The step that failed (None: all went well) and the system's error code.
  Step failed = Step::None;
  int error = 0;
  bool Ok() const { return failed == Step::None; }
};

class DurableAppend {
 public:
  DurableAppend();
  ~DurableAppend();
  DurableAppend(const DurableAppend&) = delete;
  DurableAppend& operator=(const DurableAppend&) = delete;

  // Opens the file for appending, making it if it is missing.
  AppendResult Open(const std::string& path);
  // Appends `line` and a line end, then flushes the file to disk.
  AppendResult AppendLine(std::string_view line);

 private:
  struct File;  // the platform's open file
  std::unique_ptr<File> file_;
};

}  // namespace flashdesk
