// A USB serial adapter between the device's line and the host, as the host
// sees it: bytes that reach the adapter from the line wait in its buffer
// until its latency timer runs out or a USB packet is full, and then reach
// the host together. The timer runs out every `holdBackNs` whether or not
// bytes wait, so a reply that crosses the line while the timer runs out
// reaches the host in two parts, a whole period apart. Pure bookkeeping of
// times (nanoseconds on one clock); the device on the pseudo-terminal does
// the writing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <vector>

namespace flashdesk::sim {

class AdapterModel {
 public:
  static constexpr int64_t kNever = std::numeric_limits<int64_t>::max();

  // The timer runs out at origin + k * holdBackNs; packets carry at most
  // packetBytes bytes (62 at USB full speed, 510 at high speed).
  AdapterModel(int64_t holdBackNs, size_t packetBytes, int64_t originNs);

  // A byte from the device that has fully arrived at the adapter at `arrival`.
  // Bytes are held in the order of their arrival times.
  void Hold(uint8_t byte, int64_t arrival);
  // When the next packet goes to the host, or kNever when nothing is held.
  int64_t NextDelivery() const;
  // The next packet, if it is due by `now`: appended to `out`. True if one was.
  bool TakeDue(int64_t now, std::vector<uint8_t>& out);
  // Puts the last `count` bytes taken back at the front (the host's port did
  // not take them); they go out with the next packet.
  void GiveBack(const uint8_t* bytes, size_t count, int64_t at);
  bool Empty() const { return held_.empty(); }

 private:
  struct Held {
    uint8_t byte;
    int64_t arrival;
  };
  int64_t TickAtOrAfter(int64_t time) const;

  const int64_t holdBackNs_;
  const size_t packetBytes_;
  const int64_t originNs_;
  std::deque<Held> held_;
};

}  // namespace flashdesk::sim
