// The base of the Link decorators: what a decorator does not override must
// reach the inner link with every argument as given and come back with the
// inner link's result, and the bytes it stores, unchanged.
#include "client/forwarding_link.h"

#include <gtest/gtest.h>

#include "tests/support/fake_link.h"

namespace flashdesk::testing {
namespace {

// The inner link is scripted with results that differ from function to function, and each call
// gets a handle of its own, so a mixed-up argument or a result from the wrong function fails a
// comparison. Results and filled buffers are checked first, then the calls the inner link
// recorded.
TEST(ForwardingLink, PassesEveryArgumentAndResultOfTheSixFunctions) {
  FakeLink inner;
  inner.openDefault = 11;
  inner.closeDefault = 12;
  inner.sendResult = 13;
  inner.getReplies = {FakeLink::Frame({0xA1, 0xA2})};
  inner.sendGetReplies = {FakeLink::Frame({0xB1, 0xB2, 0xB3})};
  inner.syncResults = {1};
  inner.syncAnswer = 0x5A;
  ForwardingLink link(inner);

  uint8_t payload[] = {0x02, 0x00, 0x80};
  uint8_t got[8] = {};
  // Request and reply share this buffer: the two request bytes are overwritten by the reply, so
  // the request is checked later from the recorded call.
  uint8_t sendGet[8] = {0x09, 0x07};
  uint8_t byte = 0;
  EXPECT_EQ(link.OpenTavix("PORT", 115200, 5), 11);
  EXPECT_EQ(link.CloseTavix(21), 12);
  EXPECT_EQ(link.SendPacket(22, payload, 3), 13);
  // The result counts the payload and one checksum byte: two bytes give 3 here, three give 4 in
  // the next call.
  EXPECT_EQ(link.GetPacket(23, got, 6), 3);
  EXPECT_EQ(link.SendGetPacket(24, sendGet, 2, 7, 4), 4);
  EXPECT_EQ(link.SyncTavix(25, &byte), 1);

  EXPECT_EQ(Bytes(got, got + 3), FakeLink::Frame({0xA1, 0xA2}).bytes);
  EXPECT_EQ(Bytes(sendGet, sendGet + 4), FakeLink::Frame({0xB1, 0xB2, 0xB3}).bytes);
  EXPECT_EQ(byte, 0x5A);

  struct Expected {
    const char* function;
    int32_t handle;
    Bytes bytes;
    int32_t maximum;
    int32_t attempts;
  };
  const Expected expected[] = {
      {"OpenTavix", 0, {'P', 'O', 'R', 'T'}, 115200, 5}, {"CloseTavix", 21, {}, 0, 0},
      {"SendPacket", 22, {0x02, 0x00, 0x80}, 0, 0},      {"GetPacket", 23, {}, 6, 0},
      {"SendGetPacket", 24, {0x09, 0x07}, 7, 4},         {"SyncTavix", 25, {}, 0, 0},
  };
  // Stops the test on a mismatch, because the loop indexes the recorded calls by position.
  ASSERT_EQ(inner.calls.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    const FakeLink::Call& call = inner.calls[i];
    SCOPED_TRACE(expected[i].function);
    EXPECT_EQ(call.function, expected[i].function);
    EXPECT_EQ(call.handle, expected[i].handle);
    EXPECT_EQ(call.bytes, expected[i].bytes);
    EXPECT_EQ(call.maximum, expected[i].maximum);
    EXPECT_EQ(call.attempts, expected[i].attempts);
  }
}

}  // namespace
}  // namespace flashdesk::testing
