// Ctrl-C, Ctrl-Break and closing the console, through a console control
// handler, which the system calls on a thread of its own. The system ends
// a process a few seconds after its console closed, whatever the handler
// says: closing the console lets only what finishes in that time finish.
#include <windows.h>

#include <atomic>
#include <mutex>

#include "platform/stop_requests.h"

namespace flashdesk {
namespace {

std::mutex gMutex;
std::function<void(StopStage)>* gOnRequest = nullptr;  // guarded by gMutex
std::atomic<int> gCount{0};

BOOL WINAPI OnControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
    return FALSE;
  }
  std::lock_guard lock(gMutex);
  if (!gOnRequest) return FALSE;
  // Closing the console is the hang-up: it asks as the first Ctrl-C does.
  if (event == CTRL_CLOSE_EVENT) {
    if (gCount == 0) gCount = 1;
    (*gOnRequest)(StopStage::Finishing);
    return TRUE;
  }
  (*gOnRequest)(++gCount == 1 ? StopStage::Finishing : StopStage::Interrupting);
  return TRUE;
}

}  // namespace

struct StopRequests::Impl {
  std::function<void(StopStage)> onRequest;
};

StopRequests::StopRequests(std::function<void(StopStage)> onRequest)
    : impl_(std::make_unique<Impl>()) {
  impl_->onRequest = std::move(onRequest);
  {
    std::lock_guard lock(gMutex);
    gOnRequest = &impl_->onRequest;
    gCount = 0;
  }
  SetConsoleCtrlHandler(OnControl, TRUE);
}

StopRequests::~StopRequests() {
  SetConsoleCtrlHandler(OnControl, FALSE);
  std::lock_guard lock(gMutex);
  gOnRequest = nullptr;
}

}  // namespace flashdesk
