// Notices a port that vanished under a job (a USB adapter unplugged, its
// cable pulled). The link's calls then fail at once, but the procedures go
// on polling as they must (600 polls 10 ms apart for a written block, three
// 300 ms attempts for a block read back), each poll failing at once. Once
// the system says the port is gone, the job's clock stops sleeping for
// them: the procedures make the same calls and reach the same results in
// no time, and the job can name the system's error.
#pragma once

#include <cstdint>
#include <string>

#include "client/forwarding_link.h"
#include "platform/clock.h"

namespace flashdesk {

class PortWatch {
 public:
  // A call on `handle` failed (or a sync try brought nothing): asks the
  // system whether the port is gone. Once lost, it stays lost.
  void CallFailed(int32_t handle);
  bool Lost() const { return lost_; }
  // The system's word for it, e.g. "Input/output error".
  const std::string& Error() const { return error_; }

 private:
  bool lost_ = false;
  std::string error_;
};

// Passes every call on unchanged and tells the watch about the failed ones.
class WatchedLink final : public ForwardingLink {
 public:
  WatchedLink(Link& inner, PortWatch& watch) : ForwardingLink(inner), watch_(watch) {}

  int32_t SendPacket(int32_t handle, uint8_t* payload, int32_t length) override;
  int32_t GetPacket(int32_t handle, uint8_t* buffer, int32_t maximum) override;
  int32_t SendGetPacket(int32_t handle, uint8_t* buffer, int32_t requestLength, int32_t maximum,
                        int32_t attempts) override;
  int32_t SyncTavix(int32_t handle, uint8_t* byte) override;

 private:
  int32_t Watch(int32_t handle, int32_t result);

  PortWatch& watch_;
};

// The job's clock: the real one until the port is lost; from then on a
// sleep returns at once and the tick counter moves on by the time asked
// for, so a wait measured on the counter also ends at once.
class WatchedClock final : public Clock {
 public:
  WatchedClock(Clock& inner, const PortWatch& watch) : inner_(inner), watch_(watch) {}
  uint32_t TickCount() override { return inner_.TickCount() + skipped_; }
  void Sleep(uint32_t milliseconds) override;

 private:
  Clock& inner_;
  const PortWatch& watch_;
  uint32_t skipped_ = 0;
};

}  // namespace flashdesk
