// The USB adapter model: when the bytes that reach it from the line go on to
// the host, and in what packets.
#include "sim/adapter.h"

#include <gtest/gtest.h>

namespace flashdesk::sim {
namespace {

// Times are in nanoseconds, so this is one millisecond.
constexpr int64_t kMs = 1'000'000;
// Timer deliveries in the cases fall on multiples of this, not a period after the arrival: a byte
// that comes at 20 ms goes at 32, not 36.
constexpr int64_t kHoldBack = 16 * kMs;

struct Packet {
  int64_t at;
  size_t bytes;
  bool operator==(const Packet&) const = default;
};

// GoogleTest finds this by its name and parameter type and uses it to show packets in failure
// messages.
void PrintTo(const Packet& p, std::ostream* os) {
  *os << p.bytes << " bytes at " << static_cast<double>(p.at) / kMs << " ms";
}

// Hands over all arrivals first, then steps from one delivery time to the next until none is left.
std::vector<Packet> Deliveries(size_t packetBytes, int64_t bridge,
                               const std::vector<int64_t>& arrivals) {
  AdapterModel adapter(kHoldBack, packetBytes, 0, bridge);
  for (const int64_t at : arrivals) adapter.Hold(0xA5, at);
  std::vector<Packet> packets;
  for (int64_t at = adapter.NextDelivery(); at != AdapterModel::kNever;
       at = adapter.NextDelivery()) {
    std::vector<uint8_t> out;
    // One nanosecond early nothing may be taken, which proves that NextDelivery names the exact
    // moment.
    EXPECT_FALSE(adapter.TakeDue(at - 1, out));
    EXPECT_TRUE(adapter.TakeDue(at, out));
    packets.push_back({at, out.size()});
  }
  return packets;
}

// In the last case packets of two are full at 2 and 4 ms. They are 2 ms apart, less than the
// bridge of 5, so all four bytes go at 4 ms.
TEST(AdapterModel, HoldsBytesUntilTheTimerOrAFullPacket) {
  const struct {
    const char* name;
    size_t packetBytes;
    int64_t bridge;
    std::vector<int64_t> arrivals;
    std::vector<Packet> packets;
  } cases[] = {
      {"bytes between two runs of the timer wait for the next",
       62,
       0,
       {1 * kMs, 2 * kMs, 3 * kMs},
       {{16 * kMs, 3}}},
      {"a reply that crosses the line as the timer runs out comes a period apart",
       62,
       5 * kMs,
       {15 * kMs, 15 * kMs + kMs / 2, 16 * kMs, 16 * kMs + kMs / 2, 17 * kMs},
       {{16 * kMs, 3}, {32 * kMs, 2}}},
      {"a full packet goes as its last byte arrives",
       4,
       5 * kMs,
       {1 * kMs, 2 * kMs, 3 * kMs, 4 * kMs, 5 * kMs},
       {{4 * kMs, 4}, {16 * kMs, 1}}},
      {"more than a packet waiting goes in packets at once",
       2,
       0,
       {1 * kMs, 1 * kMs, 1 * kMs, 1 * kMs, 1 * kMs},
       {{1 * kMs, 2}, {1 * kMs, 2}, {16 * kMs, 1}}},
      {"packets closer than the bridge go together at the later one's time",
       2,
       5 * kMs,
       {1 * kMs, 2 * kMs, 3 * kMs, 4 * kMs, 20 * kMs},
       {{4 * kMs, 4}, {32 * kMs, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Deliveries(c.packetBytes, c.bridge, c.arrivals), c.packets);
  }
}

}  // namespace
}  // namespace flashdesk::sim
