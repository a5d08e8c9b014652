// The operator's stop requests to the station: Ctrl-C or SIGTERM (on
// Windows Ctrl-C or Ctrl-Break). The first lets the boards in progress
// finish, the second interrupts them. A hang-up (SIGHUP:
// the terminal or the ssh session closed; on Windows closing the console)
// asks as the first does, never more: nobody is left to ask twice, and the
// boards in progress still finish and are recorded.
#pragma once

#include <functional>
#include <memory>

namespace flashdesk {

enum class StopStage { Finishing, Interrupting };

// Takes the requests for as long as it lives; `onRequest` is called on a
// thread of its own with each one. Create it before the threads that must
// not be interrupted; on POSIX the signals stay blocked once it is gone, so
// a late one cannot end the program before its last words.
class StopRequests {
 public:
  explicit StopRequests(std::function<void(StopStage)> onRequest);
  ~StopRequests();
  StopRequests(const StopRequests&) = delete;
  StopRequests& operator=(const StopRequests&) = delete;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace flashdesk
