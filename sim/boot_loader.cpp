// The boot loader's protocol engine: frames in, the command set served on a
// flash vector, reply frames out, with the configured faults.
#include <algorithm>

#include "sim/sim.h"

namespace flashdesk::sim {
namespace {

// Command codes.
constexpr uint8_t kCmdRun = 0x00;
constexpr uint8_t kCmdRead = 0x01;
constexpr uint8_t kCmdWrite = 0x02;
constexpr uint8_t kCmdErase = 0x03;
constexpr uint8_t kCmdVerifyOk = 0x08;
constexpr uint8_t kCmdVersion = 0x09;
constexpr uint8_t kCmdBlankBlock = 0x22;

// Request layout: code, 0, 16-bit count, 32-bit address or value.
constexpr size_t kCountField = 2;
constexpr size_t kAddressField = 4;
constexpr size_t kHeaderBytes = 8;
constexpr size_t kWordBytes = 4;

// Requests carry the virtual address of a flash byte.
constexpr uint32_t kFlashVirtualBase = 0x9D000000;
// Image offsets stay below 2^24, so no flash is larger; a larger size is
// still reported in the version reply but not backed by memory.
constexpr int64_t kMaxFlashBytes = int64_t{1} << 24;

constexpr uint8_t kErasedByte = 0xFF;

uint32_t ReadLe(const std::vector<uint8_t>& bytes, size_t at, size_t width) {
  uint32_t value = 0;
  for (size_t i = 0; i < width; ++i) value |= uint32_t{bytes[at + i]} << (8 * i);
  return value;
}

void AppendLe32(uint32_t value, std::vector<uint8_t>& out) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

std::vector<uint8_t> Header(const std::vector<uint8_t>& request, size_t length) {
  return {request.begin(), request.begin() + static_cast<std::ptrdiff_t>(length)};
}

}  // namespace

struct BootLoader::Command {
  uint8_t code;
  size_t length;  // the exact request length; for CmdWrite the header's
  bool withData;  // CmdWrite: the header's word count of data bytes follows
  Reply (BootLoader::*handler)(const std::vector<uint8_t>&);
};

// Unknown command codes find no entry and are ignored: no reply, nothing
// changed, as a boot loader that does not know a request stays silent.
const BootLoader::Command* BootLoader::FindCommand(uint8_t code) {
  static const Command kCommands[] = {
      {kCmdRun, 6, false, &BootLoader::Run},
      {kCmdRead, kHeaderBytes, false, &BootLoader::Read},
      {kCmdWrite, kHeaderBytes, true, &BootLoader::Write},
      {kCmdErase, 4, false, &BootLoader::Erase},
      {kCmdVerifyOk, kHeaderBytes, false, &BootLoader::VerifyOk},
      {kCmdVersion, 4, false, &BootLoader::Version},
      {kCmdBlankBlock, kHeaderBytes, false, &BootLoader::BlankBlock},
  };
  for (const Command& command : kCommands) {
    if (command.code == code) return &command;
  }
  return nullptr;
}

BootLoader::BootLoader(Config config)
    : config_(std::move(config)),
      flash_(static_cast<size_t>(std::clamp<int64_t>(config_.flashSize, 0, kMaxFlashBytes)),
             kErasedByte) {}

void BootLoader::Receive(uint8_t byte, std::vector<uint8_t>& out) {
  if (running_) return;  // the application has the line now
  const FrameReceiver::Event event = receiver_.Take(byte);
  if (event == FrameReceiver::Event::Start) {
    syncPending_ = true;
    if (++startRun_ > kStartBytesPerFrame) AnswerSync(out);
    return;
  }
  syncPending_ = false;
  startRun_ = 0;
  if (event == FrameReceiver::Event::Frame) HandleFrame(receiver_.Payload(), out);
}

void BootLoader::LineQuiet(std::vector<uint8_t>& out) {
  if (syncPending_ && !running_) AnswerSync(out);
  startRun_ = 0;
}

void BootLoader::AnswerSync(std::vector<uint8_t>& out) {
  syncPending_ = false;
  if (!config_.faults.noSync) out.push_back(kStartByte);
}

uint32_t BootLoader::TakeReplyDelay() {
  const uint32_t delay = replyDelayMs_;
  replyDelayMs_ = 0;
  return delay;
}

void BootLoader::HandleFrame(const std::vector<uint8_t>& payload, std::vector<uint8_t>& out) {
  requests_.push_back(payload);
  const int number = static_cast<int>(requests_.size());
  Reply reply;
  const Command* command = payload.empty() ? nullptr : FindCommand(payload[0]);
  if (command) {
    size_t length = command->length;
    if (command->withData && payload.size() >= kHeaderBytes) {
      length += kWordBytes * ReadLe(payload, kCountField, 2);
    }
    if (payload.size() == length) reply = (this->*command->handler)(payload);
  }
  const Faults& faults = config_.faults;
  const bool read = command && command->code == kCmdRead;
  if (read) ++reads_;
  if (faults.closeAfterRequest == number || (read && faults.closeAfterRead == reads_)) {
    // The port goes away before the answer: the request was acted on, its
    // reply is lost with the line.
    wantsClose_ = true;
    replyDelayMs_ = 0;
    return;
  }
  if (!reply || faults.dropReplyTo == number) {
    replyDelayMs_ = 0;
    return;
  }
  AppendReply(*reply, out);
}

void BootLoader::AppendReply(const std::vector<uint8_t>& payload, std::vector<uint8_t>& out) {
  ++replies_;
  const Faults& faults = config_.faults;
  if (faults.noise) out.insert(out.end(), faults.noiseBytes.begin(), faults.noiseBytes.end());
  AppendFrame(payload, out, faults.badChecksumOn == replies_ ? 1 : 0);
}

// The flash bytes a block request names: its word count of words from its
// address. False when they do not all lie inside the flash.
bool BootLoader::FlashRange(const std::vector<uint8_t>& request, size_t& offset,
                            size_t& length) const {
  const uint32_t address = ReadLe(request, kAddressField, 4);
  if (address < kFlashVirtualBase) return false;
  offset = address - kFlashVirtualBase;
  length = kWordBytes * ReadLe(request, kCountField, 2);
  return offset <= flash_.size() && length <= flash_.size() - offset;
}

BootLoader::Reply BootLoader::Run(const std::vector<uint8_t>&) {
  running_ = true;
  syncPending_ = false;
  return std::nullopt;  // the boot loader hands over without a word
}

BootLoader::Reply BootLoader::Read(const std::vector<uint8_t>& request) {
  size_t offset = 0;
  size_t length = 0;
  if (!FlashRange(request, offset, length)) return std::nullopt;
  std::vector<uint8_t> reply = Header(request, kHeaderBytes);
  const auto first = flash_.begin() + static_cast<std::ptrdiff_t>(offset);
  reply.insert(reply.end(), first, first + static_cast<std::ptrdiff_t>(length));
  const int64_t wrong = config_.faults.wrongByteAt;
  if (wrong >= 0 && static_cast<uint64_t>(wrong) >= offset &&
      static_cast<uint64_t>(wrong) < offset + length) {
    // The cell holds the right value but reads back with every bit flipped.
    uint8_t& byte = reply[kHeaderBytes + static_cast<size_t>(wrong) - offset];
    byte = static_cast<uint8_t>(~byte);
  }
  return reply;
}

// Programming flash can only clear bits: each cell keeps the bits that are
// 0 in both what it held and what is written, so a write over flash that
// was not erased leaves other bytes than the image's, and the read-back
// finds them, as it would on a device.
BootLoader::Reply BootLoader::Write(const std::vector<uint8_t>& request) {
  size_t offset = 0;
  size_t length = 0;
  if (!FlashRange(request, offset, length)) return std::nullopt;
  std::transform(
      request.begin() + kHeaderBytes, request.end(),
      flash_.begin() + static_cast<std::ptrdiff_t>(offset),
      flash_.begin() + static_cast<std::ptrdiff_t>(offset),
      [](uint8_t written, uint8_t held) { return static_cast<uint8_t>(written & held); });
  return Header(request, kHeaderBytes);
}

// A blank block is one the host found all 0xFF: there is nothing to
// program, and programming 0xFF would change no bit, so the cells keep
// what they hold (0xFF only where they were erased).
BootLoader::Reply BootLoader::BlankBlock(const std::vector<uint8_t>& request) {
  size_t offset = 0;
  size_t length = 0;
  if (!FlashRange(request, offset, length)) return std::nullopt;
  return Header(request, kHeaderBytes);
}

BootLoader::Reply BootLoader::Erase(const std::vector<uint8_t>& request) {
  std::fill(flash_.begin(), flash_.end(), kErasedByte);
  replyDelayMs_ = config_.faults.eraseMs;
  return Header(request, request.size());
}

BootLoader::Reply BootLoader::VerifyOk(const std::vector<uint8_t>&) {
  return std::vector<uint8_t>{config_.faults.confirmStatus};
}

BootLoader::Reply BootLoader::Version(const std::vector<uint8_t>&) {
  std::vector<uint8_t> reply;
  AppendLe32(static_cast<uint32_t>(config_.flashSize), reply);
  reply.push_back(config_.major);
  reply.push_back(config_.minor);
  reply.push_back(config_.deviceId);
  reply.resize(
      std::min(reply.size(), static_cast<size_t>(std::max(config_.faults.versionBytes, 0))));
  return reply;
}

}  // namespace flashdesk::sim
