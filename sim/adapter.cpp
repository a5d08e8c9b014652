/*
 * Works out when bytes held by the adapter reach the host, purely from times the caller passes in.
 * Hold queues bytes, and Next derives the coming delivery from the queue afresh, so a byte added
 * after NextDelivery may change what TakeDue then hands over. The queue is the only state that
 * changes, and it has no lock of its own.
 */
#include "sim/adapter.h"

#include <algorithm>

namespace flashdesk::sim {

namespace {

// A run of packets bridged together is not delayed beyond this: noise that
// never stops must still reach the host.
constexpr int64_t kLongestBridgeNs = 100'000'000;

}  // namespace

// The lower limit of 1 keeps TickAtOrAfter from dividing by zero and a packet from having no room.
AdapterModel::AdapterModel(int64_t holdBackNs, size_t packetBytes, int64_t originNs,
                           int64_t bridgeNs)
    : holdBackNs_(std::max<int64_t>(holdBackNs, 1)),
      packetBytes_(std::max<size_t>(packetBytes, 1)),
      originNs_(originNs),
      bridgeNs_(bridgeNs) {}

void AdapterModel::Hold(uint8_t byte, int64_t arrival) {
  // A byte stamped 480 after one at 500 is held as 500, because PacketFrom stops counting at the
  // first later byte.
  if (!held_.empty()) arrival = std::max(arrival, held_.back().arrival);
  held_.push_back({byte, arrival});
}

int64_t AdapterModel::TickAtOrAfter(int64_t time) const {
  if (time <= originNs_) return originNs_;
  // Rounds up to a whole period: with origin 0 and period 16, time 16 gives 16 and time 17 gives
  // 32.
  const int64_t periods = (time - originNs_ + holdBackNs_ - 1) / holdBackNs_;
  return originNs_ + periods * holdBackNs_;
}

AdapterModel::Delivery AdapterModel::PacketFrom(size_t from) const {
  const size_t left = held_.size() - from;
  const int64_t timer = TickAtOrAfter(held_[from].arrival);
  const int64_t full = left >= packetBytes_ ? held_[from + packetBytes_ - 1].arrival : kNever;
  // The earlier event wins. With period 16, origin 0 and two-byte packets, arrivals 3 and 5 go at
  // 5 as a full packet; arrivals 3 and 20 send one byte at 16.
  const int64_t at = std::min(timer, full);
  size_t count = 0;
  while (count < left && count < packetBytes_ && held_[from + count].arrival <= at) ++count;
  return {at, count};
}

AdapterModel::Delivery AdapterModel::Next() const {
  if (held_.empty()) return {kNever, 0};
  Delivery delivery = PacketFrom(0);
  const int64_t first = delivery.at;
  while (delivery.count < held_.size()) {
    const Delivery next = PacketFrom(delivery.count);
    // The gap is measured from the last packet joined, the overall limit from the first. With a
    // bridge of 20, packets at 16 and 32 both go at 32.
    if (next.at - delivery.at >= bridgeNs_ || next.at - first > kLongestBridgeNs) break;
    delivery = {next.at, delivery.count + next.count};
  }
  return delivery;
}

int64_t AdapterModel::NextDelivery() const { return Next().at; }

bool AdapterModel::TakeDue(int64_t now, std::vector<uint8_t>& out) {
  const Delivery delivery = Next();
  if (delivery.at > now) return false;
  for (size_t i = 0; i < delivery.count; ++i) {
    out.push_back(held_.front().byte);
    held_.pop_front();
  }
  return true;
}

void AdapterModel::GiveBack(const uint8_t* bytes, size_t count, int64_t at) {
  // Pushing to the front from the last byte backwards restores the original order.
  for (size_t i = count; i > 0; --i) held_.push_front({bytes[i - 1], at});
}

}  // namespace flashdesk::sim
