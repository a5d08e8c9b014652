// The boot loader simulator: a substitute for the device, so that everything
// runs and is tested without hardware. `BootLoader` is the protocol engine
// (bytes in, bytes out, no I/O); `PtyDevice` serves it on a pseudo-terminal
// from a thread of its own, paced at a bit rate if asked.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/frame.h"

namespace flashdesk::sim {

// Faults the simulator can be told to make. Request and reply numbers count
// boot loader requests from 1 (synchronisation bytes are not requests).
struct Faults {
  bool noSync = false;           // never answer a synchronisation byte
  int dropReplyTo = 0;           // no reply to request k (0: never)
  int badChecksumOn = 0;         // a wrong checksum on reply k (0: never)
  bool noise = false;            // noise bytes before every reply's start bytes
  int64_t wrongByteAt = -1;      // image offset that reads back wrong (-1: none)
  uint8_t confirmStatus = 0x08;  // first byte of the confirmation answer (0x45, 0x47 refuse)
  uint32_t eraseMs = 20;         // time the erase takes before its reply
  int closeAfterRequest = 0;     // close the port after request k (0: never)
  int versionBytes = 7;          // the version reply holds only its first n bytes (0 to 7)
  // The board is taken off the line as request k reaches it, unanswered
  // (0: never); the next board comes after the swap's silence.
  int pullAtRequest = 0;
  // Close the port after the k-th read request (0: never): a moment in a
  // verify or a read that repeated version requests or synchronisation do
  // not move.
  int closeAfterRead = 0;
  // What the noise fault sends before a reply's start bytes. None of them is
  // a start, end or escape byte, so a host that drops bytes before the start
  // byte takes the reply unharmed.
  std::vector<uint8_t> noiseBytes = {0x00, 0xA7, 0x3C};
};

// Board swaps, as on a production line: the board on the line is taken off
// (the line goes silent), and a new blank board with the next device id is
// put on, `count` times.
struct BoardSwap {
  int count = 0;  // boards put on after the first (0: no swaps)
  // A board leaves once its application starts, or this long after it came
  // if that is sooner (0: no time limit).
  uint32_t afterMs = 0;
  uint32_t awayMs = 1000;  // the line stays silent this long between two boards
  int faultyBoard = 0;     // the faults apply to this board alone (1: the first); 0: to every board
  // Called from the serving thread with each board's number (from 1) and
  // flash as it leaves the line.
  std::function<void(int board, const std::vector<uint8_t>& flash)> onLeave;
};

// A USB serial adapter between the device and the host (see sim/adapter.h):
// the bytes the device sends are held back by its latency timer and reach
// the host in packets; and it can be unplugged, which closes the port as a
// vanished adapter does (the host's reads and writes fail).
struct Adapter {
  uint32_t holdBackMs = 0;        // the latency timer; 0: no adapter
  uint32_t packetBytes = 62;      // most bytes in one packet (62 full speed, 510 high speed)
  int64_t unplugAfterBytes = -1;  // unplugged once this many bytes came from the host
  int64_t unplugAfterMs = -1;     // unplugged this long after the host's first byte
};

struct Config {
  int32_t flashSize = 512 * 1024;  // flash size in the version reply
  uint8_t major = 1;
  uint8_t minor = 2;
  uint8_t deviceId = 42;
  uint32_t bitRate = 0;  // pacing in bit/s at 10 bits per byte; 0: unpaced
  Faults faults;
  BoardSwap swap;
  Adapter adapter;
};

// The boards of a swap run, one after another on one line: which board is
// on, when it leaves, when the next one comes. Time in nanoseconds on the
// server's monotonic clock. Not thread-safe; PtyDevice guards it.
class BoardLine {
 public:
  static constexpr int64_t kNever = INT64_MAX;
  BoardLine(const Config& config, int64_t now);
  // The configuration of board `board` (from 1): the next device id for each
  // new board, the faults only where they apply.
  Config BoardConfig(int board) const;
  // The board on the line now (from 1); 0 between two boards.
  int Board() const { return present_ ? board_ : 0; }
  // The engine has just started the application (with the "after run" swap).
  void ApplicationStarted(int64_t now);
  // The board on the line is pulled off it now, whichever board it is.
  void TakeOff(int64_t now);
  // When the line next changes, or kNever.
  int64_t NextChange() const;
  // What happened when the line was moved on to `now`.
  enum class Change { None, Left, Came };
  Change Advance(int64_t now);

 private:
  Config config_;
  int board_ = 1;
  bool present_ = true;
  int64_t leaveAt_ = kNever;
  int64_t comeAt_ = kNever;
};

// The protocol engine. Not thread-safe; PtyDevice guards it.
//
// Synchronisation. The host synchronises by sending lone 0x55 bytes, and a
// frame also opens with 0x55 bytes, so a 0x55 alone cannot tell the two
// apart. The rule: a 0x55 that is not followed by a data byte is a sync byte
// pending an answer. It is answered (with one 0x55) when the line then stays
// quiet: the server calls LineQuiet() once no byte has begun for the quiet
// gap after it (kQuietGapNs, 1 ms). Any other byte cancels the pending
// answer, so the four start bytes of a frame are not answered. A run of more
// than four 0x55 is never a frame's opening, so the fifth and later ones are
// answered at once: at low bit rates the host's sync bytes follow each other
// back to back on the line and there is never a quiet gap. The answer is
// itself a start byte, and the device never puts it inside one of its own
// frames, so a late or unexpected answer reaches the host only as an extra
// start byte between frames, which a frame receiver discards: it can never
// corrupt the reception of a reply.
//
// Requests. Only well-formed requests are served: a good frame whose length
// fits its command exactly and whose addresses lie inside the flash.
// Anything else (an unknown command code, a wrong length, an address outside
// the flash, a frame that fails its sum check) is ignored without a reply,
// as a boot loader that does not understand a request stays silent; the host
// sees a missing reply.
//
// Flash. The flash behaves as flash does: it starts erased (0xFF), an erase
// sets every bit again, and a write can only clear bits (a cell keeps the
// bits that are 0 in what it held or in what is written). A blank block
// programs nothing. So a write over flash that was not erased reads back
// other bytes than it sent, as on a device.
class BootLoader {
 public:
  explicit BootLoader(Config config = {});
  // Takes one byte from the line and appends what the device sends back to
  // `out` (a whole reply frame, a sync answer, or nothing).
  void Receive(uint8_t byte, std::vector<uint8_t>& out);
  // The line has stayed quiet for the quiet gap since the last byte: answers
  // a pending sync byte (appends 0x55 to `out`), if there is one.
  void LineQuiet(std::vector<uint8_t>& out);
  // True while a received 0x55 waits to be judged a sync byte.
  bool SyncPending() const { return syncPending_; }
  // The quiet gap after which a held 0x55 is answered. Paced, it is measured
  // from the end of the byte to the start of the next one on the line.
  static constexpr int64_t kQuietGapNs = 1'000'000;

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
  // Reply frames sent so far (sync answers are not replies).
  int RepliesSent() const { return replies_; }

 private:
  struct Command;
  static const Command* FindCommand(uint8_t code);
  void HandleFrame(const std::vector<uint8_t>& payload, std::vector<uint8_t>& out);
  void AppendReply(const std::vector<uint8_t>& payload, std::vector<uint8_t>& out);
  void AnswerSync(std::vector<uint8_t>& out);
  bool FlashRange(const std::vector<uint8_t>& request, size_t& offset, size_t& length) const;
  // Command handlers: the reply payload, or nothing when there is no reply.
  using Reply = std::optional<std::vector<uint8_t>>;
  Reply Run(const std::vector<uint8_t>& request);
  Reply Read(const std::vector<uint8_t>& request);
  Reply Write(const std::vector<uint8_t>& request);
  Reply BlankBlock(const std::vector<uint8_t>& request);
  Reply Erase(const std::vector<uint8_t>& request);
  Reply VerifyOk(const std::vector<uint8_t>& request);
  Reply Version(const std::vector<uint8_t>& request);

  Config config_;
  std::vector<uint8_t> flash_;
  std::vector<std::vector<uint8_t>> requests_;
  FrameReceiver receiver_;
  int startRun_ = 0;
  bool syncPending_ = false;
  int replies_ = 0;
  int reads_ = 0;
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
  // True once the port was closed, by Stop(), the close fault or an unplug.
  bool Closed() const;
  // Copies `bytes` into the flash from offset 0, the rest staying as it is.
  // False (nothing copied) when they do not fit.
  bool LoadFlash(const std::vector<uint8_t>& bytes);
  // The board on the line (from 1), 0 between two boards of a swap run.
  int Board() const;
  // Takes the board on the line off now (see BoardLine::TakeOff); safe from
  // any thread.
  void TakeOff();
  // Waits until `done` holds for the engine, or the deadline passes; `done`
  // is tested under the device's lock after every change. True when it held.
  bool WaitUntil(const std::function<bool(const BootLoader&)>& done,
                 std::chrono::milliseconds deadline) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace flashdesk::sim
