// The production log: one JSON line per board and attempt, appended to a
// file and flushed to disk before the station goes on, so the log of a
// station that stops (a crash, a power loss) ends with the last attempt it
// reported. A line is in the log whole or not at all. Only a regular file
// (or a link to one) is a log. When its name no longer names the file open
// (the log was removed, or renamed away by a rotation), the next line goes
// to the file the name names, made again if need be. Safe to append from
// several threads.
#pragma once

#include <mutex>
#include <string>

#include "platform/durable_append.h"

namespace flashdesk {

class ProductionLog {
 public:
  ProductionLog() = default;
  ProductionLog(const ProductionLog&) = delete;
  ProductionLog& operator=(const ProductionLog&) = delete;

  // Opens the file for appending, making it if it is missing. Empty text on
  // success, else the reason.
  std::string Open(const std::string& path);
  const std::string& Path() const { return path_; }
  // Appends `line` and a line end in one write, then flushes the file to
  // disk. False, with the reason, when either fails. `reopened`, when
  // given, says whether the log had to be opened anew by its name first.
  bool Append(const std::string& line, std::string& failure, bool* reopened = nullptr);
  // How many times the log was opened anew by its name.
  int Reopened() const;

 private:
  std::string path_;
  DurableAppend file_;
  int reopened_ = 0;
  mutable std::mutex mutex_;
};

}  // namespace flashdesk
