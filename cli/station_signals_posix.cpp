// SIGINT and SIGTERM, taken by a thread of their own: they are blocked in
// every other thread (the port threads start after this), so no system call
// of the link is cut short by them.
#include <signal.h>

#include <atomic>
#include <ctime>
#include <thread>

#include "cli/station_signals.h"

namespace flashdesk::cli {
namespace {

// How often the watcher looks whether it should end.
constexpr timespec kWatchTick{0, 100'000'000};

}  // namespace

struct StopRequests::Impl {
  std::function<void(StopStage)> onRequest;
  sigset_t signals{};
  sigset_t previous{};
  std::atomic<bool> done{false};
  std::thread watcher;

  void Watch() {
    int count = 0;
    while (!done) {
      if (sigtimedwait(&signals, nullptr, &kWatchTick) < 0) continue;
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
  pthread_sigmask(SIG_BLOCK, &impl_->signals, &impl_->previous);
  impl_->watcher = std::thread([impl = impl_.get()] { impl->Watch(); });
}

StopRequests::~StopRequests() {
  impl_->done = true;
  impl_->watcher.join();
  pthread_sigmask(SIG_SETMASK, &impl_->previous, nullptr);
}

}  // namespace flashdesk::cli
