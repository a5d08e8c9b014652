// The production log over the platform's durable append: the log's own
// words for what failed.
#include "production/production_log.h"

#include "platform/system_error.h"

namespace flashdesk {

namespace {

// A path that is no regular file is described by its kind, without a system error text. Steps
// other than Open and Flush keep the wording for a failed write.
std::string Reason(const AppendResult& result, const std::string& path) {
  if (result.failed == AppendResult::Step::NotAFile) {
    return "the production log " + path + " is " + result.kind + ", not a regular file";
  }
  const char* what = "cannot write the production log ";
  if (result.failed == AppendResult::Step::Open) what = "cannot open the production log ";
  if (result.failed == AppendResult::Step::Flush) what = "cannot flush the production log ";
  return what + path + ": " + SystemErrorText(result.error);
}

}  // namespace

std::string ProductionLog::Open(const std::string& path) {
  path_ = path;
  std::lock_guard lock(mutex_);
  const AppendResult opened = file_.Open(path);
  return opened.Ok() ? "" : Reason(opened, path);
}

bool ProductionLog::Append(const std::string& line, std::string& failure, bool* reopened) {
  // Held through the write and the flush, so lines from several threads go in one after another
  // and reopened_ stays in step with them.
  std::lock_guard lock(mutex_);
  const AppendResult appended = file_.AppendLine(line);
  // Counted before success is looked at, since an append can reopen the log and still fail.
  if (appended.reopened) ++reopened_;
  if (reopened) *reopened = appended.reopened;
  if (!appended.Ok()) failure = Reason(appended, path_);
  return appended.Ok();
}

int ProductionLog::Reopened() const {
  std::lock_guard lock(mutex_);
  return reopened_;
}

}  // namespace flashdesk
