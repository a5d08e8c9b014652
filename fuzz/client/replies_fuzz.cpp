// The client's procedures fed with whatever replies the fuzzer makes up:
// every GetPacket and SendGetPacket result and every stored byte comes from
// the input, within what the link can return (at most maximum + 1 bytes).
// No reply may make a procedure read or write outside its buffers or the
// image, nor hang.
#include <cstddef>
#include <cstdint>

#include "client/boot_loader_client.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_link.h"
#include "tests/support/recording_window.h"

namespace {

using flashdesk::testing::Bytes;
using flashdesk::testing::FakeLink;

// Takes replies from the input: a result byte (signed, scaled into the range
// the link can return) and that many stored bytes; silence once it runs out.
class ReplySource {
 public:
  ReplySource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  FakeLink::Reply Next(int32_t maximum) {
    if (pos_ >= size_) return FakeLink::Code(FRAMELINK_TIMEOUT);
    const auto code = static_cast<int8_t>(data_[pos_++]);
    if (code <= 0) return FakeLink::Code(code < -5 ? FRAMELINK_TIMEOUT : code);
    // A positive result: 1 to maximum + 1 bytes, the last input byte scaled.
    const int32_t wanted = code == 127 ? maximum + 1 : code;
    const int32_t result = wanted > maximum + 1 ? maximum + 1 : wanted;
    FakeLink::Reply reply{result, Bytes(static_cast<size_t>(result), 0)};
    for (uint8_t& b : reply.bytes) b = pos_ < size_ ? data_[pos_++] : 0;
    return reply;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace flashdesk;
  if (size < 2) return 0;
  ReplySource source(data + 2, size - 2);
  testing::FakeLink link;
  link.onGet = [&](const Bytes&, int32_t maximum) { return source.Next(maximum); };
  link.onSendGet = [&](const Bytes&, int32_t maximum, int32_t) { return source.Next(maximum); };
  testing::RecordingWindow window;
  window.recordEvents = false;
  window.recordProgress = false;
  testing::FakeClock clock;
  TavixDevice device;
  device.LinkHandle = 1;
  TavixContext ctx{link, window, clock, device};
  ctx.readWaitMs = data[0] & 1 ? kReadWaitMs : 10;

  // Up to four blocks, the last one short; the first byte picks the length.
  FlashImage image;
  image.ImageExtent = kFlashBase + 1 + (data[1] % 4) * kBlockSize + (data[1] >> 2) * 4;
  for (int32_t i = 0; i < ImageLength(image); ++i) image.ProgramImage[i] = static_cast<uint8_t>(i);

  ReadVersion(ctx);
  // Most made-up version replies give a size that refuses every image.
  if (data[0] & 2) device.DeviceFlashSize = 512 * 1024;
  WriteDevice(ctx, image);
  VerifyDevice(ctx, image);
  EraseDevice(ctx);
  return 0;
}
