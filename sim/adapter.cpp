#include "sim/adapter.h"

#include <algorithm>

namespace flashdesk::sim {

AdapterModel::AdapterModel(int64_t holdBackNs, size_t packetBytes, int64_t originNs)
    : holdBackNs_(std::max<int64_t>(holdBackNs, 1)),
      packetBytes_(std::max<size_t>(packetBytes, 1)),
      originNs_(originNs) {}

void AdapterModel::Hold(uint8_t byte, int64_t arrival) {
  if (!held_.empty()) arrival = std::max(arrival, held_.back().arrival);
  held_.push_back({byte, arrival});
}

int64_t AdapterModel::TickAtOrAfter(int64_t time) const {
  if (time <= originNs_) return originNs_;
  const int64_t periods = (time - originNs_ + holdBackNs_ - 1) / holdBackNs_;
  return originNs_ + periods * holdBackNs_;
}

int64_t AdapterModel::NextDelivery() const {
  if (held_.empty()) return kNever;
  const int64_t timer = TickAtOrAfter(held_.front().arrival);
  const int64_t full = held_.size() >= packetBytes_ ? held_[packetBytes_ - 1].arrival : kNever;
  return std::min(timer, full);
}

bool AdapterModel::TakeDue(int64_t now, std::vector<uint8_t>& out) {
  const int64_t at = NextDelivery();
  if (at > now) return false;
  size_t count = 0;
  while (!held_.empty() && count < packetBytes_ && held_.front().arrival <= at) {
    out.push_back(held_.front().byte);
    held_.pop_front();
    ++count;
  }
  return true;
}

void AdapterModel::GiveBack(const uint8_t* bytes, size_t count, int64_t at) {
  for (size_t i = count; i > 0; --i) held_.push_front({bytes[i - 1], at});
}

}  // namespace flashdesk::sim
