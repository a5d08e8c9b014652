// A stop asked for by other means than the operator's keys, such as the
// dashboard's stop action: the boards in progress finish and the station
// ends, as after the first Ctrl-C; a Ctrl-C after it interrupts them, as a
// second one does. Made by the caller and given to RunStation; any thread
// may ask, at any time.
#pragma once

#include <functional>
#include <mutex>

namespace flashdesk {

class StationStop {
 public:
  // Stops the running station, or the station as soon as it runs.
  void Request();

  // The running station's own side: `stop` is what a request does until
  // Disconnect; a request made before is done at once.
  void Connect(std::function<void()> stop);
  void Disconnect();

 private:
  std::mutex mutex_;
  std::function<void()> stop_;
  bool requested_ = false;
};

}  // namespace flashdesk
