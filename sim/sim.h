// The boot loader simulator: a substitute for the device, so that everything
// runs and is tested without hardware. `BootLoader` is the protocol engine
// (bytes in, bytes out, no I/O); `PtyDevice` serves it on a pseudo-terminal
// from a thread of its own, paced at a bit rate if asked.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace flashdesk::sim {

// Faults the simulator can be told to make. Request and reply numbers count
// boot loader requests from 1 (synchronisation bytes are not requests).
struct Faults {
  bool noSync = false;             // never answer a synchronisation byte
  int dropReplyTo = 0;             // no reply to request k (0: never)
  int badChecksumOn = 0;           // a wrong checksum on reply k (0: never)
  bool noise = false;              // noise bytes before every reply's start bytes
  int64_t wrongByteAt = -1;        // image offset that reads back wrong (-1: none)
  uint8_t confirmStatus = 0x08;    // first byte of the confirmation answer (0x45, 0x47 refuse)
  uint32_t eraseMs = 20;           // time the erase takes before its reply
  int closeAfterRequest = 0;       // close the port after request k (0: never)
};

struct Config {
  int32_t flashSize = 512 * 1024;  // flash size in the version reply
  uint8_t major = 1;
  uint8_t minor = 2;
  uint8_t deviceId = 42;
  uint32_t bitRate = 0;            // pacing in bit/s at 10 bits per byte; 0: unpaced
  Faults faults;
};

// The protocol engine. Not thread-safe; PtyDevice guards it.
class BootLoader {
 public:
  explicit BootLoader(Config config);
  // Takes one byte from the line and appends what the device sends back to
  // `out` (a whole reply frame, a sync answer, or nothing).
  void Receive(uint8_t byte, std::vector<uint8_t>& out);

  const Config& GetConfig() const { return config_; }
  // The device's program flash, indexed by offset from the flash base.
  const std::vector<uint8_t>& Flash() const { return flash_; }
  std::vector<uint8_t>& Flash() { return flash_; }
  // Payloads of the requests received so far, in order.
  const std::vector<std::vector<uint8_t>>& Requests() const { return requests_; }
  // True once CmdRun was received: the boot loader protocol is no longer answered.
  bool Running() const { return running_; }
  // True when the configured close-after-request fault has fired.
  bool WantsClose() const { return wantsClose_; }
  // Milliseconds the engine asks the server to hold the next reply back
  // (the erase time); reset by the server once honoured.
  uint32_t TakeReplyDelay();

 private:
  void HandleFrame(const std::vector<uint8_t>& payload, std::vector<uint8_t>& out);
  void AppendReply(const std::vector<uint8_t>& payload, std::vector<uint8_t>& out);

  Config config_;
  std::vector<uint8_t> flash_;
  std::vector<std::vector<uint8_t>> requests_;
  std::vector<uint8_t> frame_;
  int receiverState_ = 0;
  uint8_t sum_ = 0;
  int replies_ = 0;
  bool running_ = false;
  bool wantsClose_ = false;
  uint32_t replyDelayMs_ = 0;
};

// A simulated device on a pseudo-terminal, served by its own thread until
// destroyed or stopped.
class PtyDevice {
 public:
  explicit PtyDevice(Config config = {});
  ~PtyDevice();
  PtyDevice(const PtyDevice&) = delete;
  PtyDevice& operator=(const PtyDevice&) = delete;

  // The path of the device's port, for OpenTavix.
  const std::string& Path() const;
  // Snapshots, safe while the device runs.
  std::vector<uint8_t> Flash() const;
  std::vector<std::vector<uint8_t>> Requests() const;
  bool Running() const;
  // Stops serving and closes the port.
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace flashdesk::sim
