// SIGINT, SIGTERM and SIGHUP, taken by a thread of their own: they are blocked in
// every other thread (the port threads start after this), so no system call
// of the link is cut short by them.
#include <signal.h>

#include <atomic>
#include <ctime>
#include <thread>

#include "platform/stop_requests.h"

namespace flashdesk {
namespace {

// How often the watcher looks whether it should end.
constexpr timespec kWatchTick{0, 100'000'000};

}  // namespace

struct StopRequests::Impl {
  std::function<void(StopStage)> onRequest;
  sigset_t signals{};
  std::atomic<bool> done{false};
  std::thread watcher;

  void Watch() {
    int count = 0;
    while (!done) {
      const int signal = sigtimedwait(&signals, nullptr, &kWatchTick);
      if (signal < 0) continue;
      if (signal == SIGHUP) {
        // Counts as the first request, so a Ctrl-C after it interrupts.
        count = count == 0 ? 1 : count;
        onRequest(StopStage::Finishing);
        continue;
      }
      onRequest(++count == 1 ? StopStage::Finishing : StopStage::Interrupting);
    }
  }
};

StopRequests::StopRequests(std::function<void(StopStage)> onRequest)
    : impl_(std::make_unique<Impl>()) {
  impl_->onRequest = std::move(onRequest);
  sigemptyset(&impl_->signals);
  sigaddset(&impl_->signals, SIGINT);
  sigaddset(&impl_->signals, SIGTERM);
  sigaddset(&impl_->signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &impl_->signals, nullptr);
  impl_->watcher = std::thread([impl = impl_.get()] { impl->Watch(); });
}

// The signals stay blocked: one that comes once the watcher has stopped
// must not end the program before it has said how the station ended (it
// ends right after).
StopRequests::~StopRequests() {
  impl_->done = true;
  impl_->watcher.join();
}

}  // namespace flashdesk
