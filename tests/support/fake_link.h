// A scripted Link for tests: no port, no library, no time. Each function
// answers from its own queue of canned results (then from a default), or
// from a handler that computes the answer; every call and every request sent
// is recorded, so a test compares the whole exchange with the expected one.
//
// GetPacket and SendGetPacket behave like the real ones towards the buffer:
// they store the scripted bytes from position 0 and never more than
// maximum + 1 of them; a longer scripted reply stores maximum + 1 bytes and
// returns FRAMELINK_OVERFLOW, as the link does for a frame too long.
//
// FakeLink::Frame(payload) builds the reply the link returns for a good frame:
// the payload and its checksum byte stored, the result payload length + 1.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "client/link.h"
#include "link/framelink.h"
#include "tests/support/fake_clock.h"

namespace flashdesk::testing {

using Bytes = std::vector<uint8_t>;

class FakeLink : public Link {
 public:
  // What GetPacket or SendGetPacket returns and the bytes it stores.
  struct Reply {
    int32_t result = FRAMELINK_TIMEOUT;
    Bytes bytes;
  };

  // One recorded call. `bytes` holds the payload sent (SendPacket,
  // SendGetPacket), the port name (OpenTavix) or nothing; `maximum` the
  // maximum passed (GetPacket, SendGetPacket) or the bit rate (OpenTavix);
  // `attempts` the attempts of SendGetPacket.
  struct Call {
    std::string function;
    int32_t handle = 0;
    Bytes bytes;
    int32_t maximum = 0;
    int32_t attempts = 0;
    int32_t result = 0;
  };

  // The reply of a good frame carrying `payload`: payload and checksum stored.
  static Reply Frame(const Bytes& payload) {
    Reply reply;
    reply.bytes = payload;
    uint8_t sum = 0;
    for (uint8_t b : payload) sum = static_cast<uint8_t>(sum + b);
    reply.bytes.push_back(static_cast<uint8_t>(0 - sum));
    reply.result = static_cast<int32_t>(reply.bytes.size());
    return reply;
  }
  // A result without stored bytes (a time-out, a sum error, ...).
  static Reply Code(int32_t result) { return Reply{result, {}}; }

  // --- The script -------------------------------------------------------
  std::deque<int32_t> openResults;
  int32_t openDefault = 7;
  std::deque<int32_t> closeResults;
  int32_t closeDefault = 1;
  // SyncTavix: the result and the byte it leaves (0x55 when nothing came).
  std::deque<int32_t> syncResults;
  int32_t syncDefault = 1;
  uint8_t syncAnswer = 0x55;
  std::deque<Reply> getReplies;
  Reply getDefault = Code(FRAMELINK_TIMEOUT);
  std::deque<Reply> sendGetReplies;
  Reply sendGetDefault = Code(FRAMELINK_NO_REPLY);
  // What SendPacket returns; unset: the payload length, as a good send does.
  std::optional<int32_t> sendResult;

  // Handlers take precedence over the queues when set. They see the last
  // payload sent on the link (empty before the first send).
  std::function<Reply(const Bytes& lastRequest, int32_t maximum)> onGet;
  std::function<Reply(const Bytes& request, int32_t maximum, int32_t attempts)> onSendGet;
  // Runs after every call is recorded, e.g. to advance a fake clock.
  std::function<void(const Call&)> onCall;
  // When set, a GetPacket that times out moves this clock on by the link's
  // 5 ms read time-out, as waiting on a silent line does.
  FakeClock* clock = nullptr;

  // --- The record -------------------------------------------------------
  std::vector<Call> calls;
  // Payloads sent with SendPacket and SendGetPacket, in order.
  std::vector<Bytes> requests;

  // Number of recorded calls of `function`.
  size_t Count(const std::string& function) const {
    return static_cast<size_t>(std::count_if(
        calls.begin(), calls.end(), [&](const Call& c) { return c.function == function; }));
  }
  // The names of the functions called, in order.
  std::vector<std::string> CallNames() const {
    std::vector<std::string> names;
    for (const Call& c : calls) names.push_back(c.function);
    return names;
  }

  // --- Link -------------------------------------------------------------
  int32_t OpenTavix(const char* portName, int32_t bitRate, int32_t unused) override {
    Call call{
        "OpenTavix", 0,      Bytes(portName, portName + std::char_traits<char>::length(portName)),
        bitRate,     unused, Take(openResults, openDefault)};
    return Record(std::move(call));
  }
  int32_t CloseTavix(int32_t handle) override {
    return Record(Call{"CloseTavix", handle, {}, 0, 0, Take(closeResults, closeDefault)});
  }
  int32_t SendPacket(int32_t handle, uint8_t* payload, int32_t length) override {
    Bytes sent(payload, payload + length);
    requests.push_back(sent);
    const int32_t result = sendResult.value_or(length);
    return Record(Call{"SendPacket", handle, std::move(sent), 0, 0, result});
  }
  int32_t GetPacket(int32_t handle, uint8_t* buffer, int32_t maximum) override {
    const Bytes last = requests.empty() ? Bytes() : requests.back();
    const Reply reply = onGet ? onGet(last, maximum) : Take(getReplies, getDefault);
    const int32_t result = Store(reply, buffer, maximum);
    if (clock != nullptr && result == FRAMELINK_TIMEOUT) clock->now += 5;
    return Record(Call{"GetPacket", handle, {}, maximum, 0, result});
  }
  int32_t SendGetPacket(int32_t handle, uint8_t* buffer, int32_t requestLength, int32_t maximum,
                        int32_t attempts) override {
    Bytes sent(buffer, buffer + requestLength);
    requests.push_back(sent);
    const Reply reply =
        onSendGet ? onSendGet(sent, maximum, attempts) : Take(sendGetReplies, sendGetDefault);
    const int32_t result = Store(reply, buffer, maximum);
    return Record(Call{"SendGetPacket", handle, std::move(sent), maximum, attempts, result});
  }
  int32_t SyncTavix(int32_t handle, uint8_t* byte) override {
    const int32_t result = Take(syncResults, syncDefault);
    *byte = result > 0 ? syncAnswer : 0x55;
    return Record(Call{"SyncTavix", handle, {}, 0, 0, result});
  }

 private:
  template <typename T>
  static T Take(std::deque<T>& queue, const T& fallback) {
    if (queue.empty()) return fallback;
    T value = queue.front();
    queue.pop_front();
    return value;
  }
  // Stores the reply's bytes as the link would: at most maximum + 1 of them.
  static int32_t Store(const Reply& reply, uint8_t* buffer, int32_t maximum) {
    const size_t room = static_cast<size_t>(maximum) + 1;
    std::copy_n(reply.bytes.begin(), std::min(room, reply.bytes.size()), buffer);
    return reply.bytes.size() > room ? FRAMELINK_OVERFLOW : reply.result;
  }
  int32_t Record(Call call) {
    calls.push_back(std::move(call));
    if (onCall) onCall(calls.back());
    return calls.back().result;
  }
};

// A device behind a FakeLink, for tests that need a boot loader that answers
// sensibly rather than a script: it keeps a flash image, stores CmdWrite and
// CmdBlankBlock blocks, answers CmdRead from its flash, CmdErase by clearing
// it, CmdVersion with its size, version and id, and CmdVerifyOk with
// `confirmStatus`. Like a device on a line, it answers each request once,
// and answers wait on the line in the order sent until they are read: a
// GetPacket with nothing waiting times out.
struct FakeDevice {
  Bytes flash = Bytes(512 * 1024, 0xFF);
  uint8_t major = 1;
  uint8_t minor = 2;
  uint8_t deviceId = 42;
  uint8_t confirmStatus = 0x08;

  // Makes `link` answer as this device. The device must outlive the link's use.
  void Attach(FakeLink& link) {
    link.onGet = [this, &link](const Bytes& request, int32_t) {
      if (link.requests.size() > answered_) {
        answered_ = link.requests.size();
        line.push_back(Answer(request));
      }
      return TakeFromLine();
    };
    link.onSendGet = [this, &link](const Bytes& request, int32_t, int32_t) {
      answered_ = link.requests.size();
      line.push_back(Answer(request));
      return TakeFromLine();
    };
  }

  // Answers sent and not yet read, oldest first. A test adds one to play a
  // spare answer, e.g. to a request that was sent twice.
  std::deque<FakeLink::Reply> line;

  FakeLink::Reply Answer(const Bytes& request) {
    if (request.empty()) return FakeLink::Code(FRAMELINK_TIMEOUT);
    const size_t words = request.size() >= 4 ? (request[2] | (request[3] << 8)) : 0;
    const size_t offset =
        request.size() >= 8 ? (request[4] | (request[5] << 8) | (request[6] << 16)) : 0;
    const size_t n = words * 4;
    switch (request[0]) {
      case 0x01: {  // CmdRead: header, then the flash bytes
        Bytes reply(request.begin(), request.begin() + 8);
        for (size_t i = 0; i < n; ++i)
          reply.push_back(offset + i < flash.size() ? flash[offset + i] : 0xFF);
        return FakeLink::Frame(reply);
      }
      case 0x02:  // CmdWrite
        for (size_t i = 0; i < n && 8 + i < request.size() && offset + i < flash.size(); ++i)
          flash[offset + i] = request[8 + i];
        return FakeLink::Frame({0x02});
      case 0x22:  // CmdBlankBlock
        for (size_t i = 0; i < n && offset + i < flash.size(); ++i) flash[offset + i] = 0xFF;
        return FakeLink::Frame({0x22});
      case 0x03:  // CmdErase
        std::fill(flash.begin(), flash.end(), 0xFF);
        return FakeLink::Frame({0x03});
      case 0x08:  // CmdVerifyOk
        return FakeLink::Frame({confirmStatus});
      case 0x09: {  // CmdVersion
        const auto size = static_cast<uint32_t>(flash.size());
        return FakeLink::Frame({static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8),
                                static_cast<uint8_t>(size >> 16), static_cast<uint8_t>(size >> 24),
                                major, minor, deviceId});
      }
      default:
        return FakeLink::Code(FRAMELINK_TIMEOUT);
    }
  }

 private:
  FakeLink::Reply TakeFromLine() {
    if (line.empty()) return FakeLink::Code(FRAMELINK_TIMEOUT);
    FakeLink::Reply reply = line.front();
    line.pop_front();
    return reply;
  }

  // Requests answered so far.
  size_t answered_ = 0;
};

}  // namespace flashdesk::testing
