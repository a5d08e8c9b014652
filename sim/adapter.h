// A USB serial adapter between the device's line and the host, as the host
// sees it: bytes that reach the adapter from the line wait in its buffer
// until its latency timer runs out or a USB packet is full, and then reach
// the host together. The timer runs out every `holdBackNs` whether or not
// bytes wait, so a reply that crosses the line while the timer runs out
// reaches the host in two parts, a whole period apart. Pure bookkeeping of
// times (nanoseconds on one clock); the device on the pseudo-terminal does
// the writing.
//
// A real adapter keeps its times to the microsecond; the thread that plays
// it may be held up on a loaded machine, and a gap between two packets that
// the host's read time-out bridges would then grow past it. Packets that
// follow each other closer than `bridgeNs` are therefore handed over
// together, at the later one's time: the host reads the same bytes, whole,
// at most that much later than their first could have come.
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
  AdapterModel(int64_t holdBackNs, size_t packetBytes, int64_t originNs, int64_t bridgeNs = 0);

  // A byte from the device that has fully arrived at the adapter at `arrival`.
  // Bytes are held in the order of their arrival times.
  void Hold(uint8_t byte, int64_t arrival);
  // When the next packet goes to the host, or kNever when nothing is held.
  int64_t NextDelivery() const;
  // The next delivery, if it is due by `now`: appended to `out`. True if one was.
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
  struct Delivery {
    int64_t at;
    size_t count;
  };
  // The packet that would go next if the bytes from held_[from] on were all.
  Delivery PacketFrom(size_t from) const;
  // The next delivery: a packet and those that follow it within the bridge.
  Delivery Next() const;
  int64_t TickAtOrAfter(int64_t time) const;

  const int64_t holdBackNs_;
  const size_t packetBytes_;
  const int64_t originNs_;
  const int64_t bridgeNs_;
  std::deque<Held> held_;
};

}  // namespace flashdesk::sim
