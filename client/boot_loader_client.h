// TavixComms: the boot loader client. The request builders, the size check
// and the procedures that drive the boot loader over the link: write, verify,
// erase, read the version, start the application. They report only through
// the window operations, wait only through the clock and talk to the device
// only through the link.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "client/link.h"
#include "image/program_image.h"
#include "platform/clock.h"
#include "session/window_ops.h"

namespace flashdesk {

// Per-device state: one value per connected device, owned by the caller.
struct TavixDevice {
  int32_t LinkHandle = 0;       // above 0: an open port
  int32_t DeviceFlashSize = 0;  // from the version reply
  uint8_t DeviceId = 0;         // from the version reply
  std::string DeviceName;       // DEVICELIST name of DeviceId
  std::string PortName;         // "COM1".."COM9", or a device path
  int32_t LinkBitRate = 0;      // bits per second
};

// The fixed wait before a verify reads a block's reply, and the length of
// each of its attempts.
inline constexpr uint32_t kReadWaitMs = 300;

// What a procedure that returned false (or an empty version) met, for a
// front end that says more than the window's texts do: which exchange, where,
// and what the link returned while it waited. The procedures fill it only
// when TavixContext::report is set; nothing of it reaches the window.
enum class Failure {
  kNone,
  kImageTooLarge,      // the size check: `expected` image bytes, `got` flash bytes
  kBlockUnanswered,    // a written block: `tries` polls without a reply
  kReadUnanswered,     // a block read back: `tries` attempts without a reply
  kReadTooShort,       // a block read back: a reply of `got` stored bytes, `expected` needed
  kMismatch,           // a byte read back: `address`, `got` read, `expected` in the image
  kConfirmUnanswered,  // the confirmation: `tries` attempts without an answer
  kConfirmRefused,     // the confirmation: refused with the status byte `got`
  kEraseUnanswered,    // the erase: `tries` polls without a reply
  kVersionUnanswered,  // the version: no reply (`lastResult` from SendGetPacket)
  kVersionTooShort,    // the version: a reply of `got` stored bytes, `expected` needed
};

// How the link's results fell while a procedure waited.
struct ResultTally {
  int timeouts = 0;      // nothing came (FRAMELINK_TIMEOUT, or no reply after the attempts)
  int badChecksums = 0;  // a frame failed its sum check
  int overflows = 0;     // a frame too long for the buffer
  int ioErrors = 0;      // the system's read or write failed
  int empty = 0;         // a frame without content
  void Add(int32_t result);
};

struct FailureReport {
  Failure failure = Failure::kNone;
  int32_t block = -1;      // block index, or -1
  uint32_t address = 0;    // the block's virtual address (kMismatch: the byte's)
  int tries = 0;           // polls or attempts made
  int32_t lastResult = 0;  // the last link result
  int32_t got = 0;
  int32_t expected = 0;
  ResultTally tally = {};
};

// One line in words: "no reply to block 3 at 0x9D000600 in 600 polls (600
// time-outs)". Empty for Failure::kNone.
std::string DescribeFailure(const FailureReport& report);

// The steps of a session with a device. Connecting begins kConnect; each
// procedure begins its own (WriteDevice also kVerify and, once the image
// reads back equal, kConfirm).
enum class Step { kConnect, kErase, kWrite, kVerify, kConfirm, kRun, kRead };

class ReplyArrival;  // client/arrival_clock.h

// What a procedure works with for one device.
struct TavixContext {
  Link& link;
  WindowOps& window;
  Clock& clock;
  TavixDevice& device;
  // The fixed wait before each verify attempt reads. Below kReadWaitMs each
  // attempt polls for the reply until its kReadWaitMs are over, and a reply
  // lost on its way is asked for again by the next attempt.
  uint32_t readWaitMs = kReadWaitMs;
  // When set, a procedure that fails says here what it met.
  FailureReport* report = nullptr;
  // When set, every step begun is added here, in order: how far a job came,
  // told by the procedures themselves.
  std::vector<Step>* steps = nullptr;
  // When set (the clock waits by arrival), a shortened read wait takes a
  // block's reply once its bytes are waiting on the port.
  ReplyArrival* arrival = nullptr;
};

// Command codes of the boot loader.
inline constexpr uint8_t kCmdRun = 0x00;
inline constexpr uint8_t kCmdRead = 0x01;
inline constexpr uint8_t kCmdWrite = 0x02;
inline constexpr uint8_t kCmdErase = 0x03;
inline constexpr uint8_t kCmdVerifyOk = 0x08;
inline constexpr uint8_t kCmdVersion = 0x09;
inline constexpr uint8_t kCmdBlankBlock = 0x22;

inline constexpr int32_t kBlockSize = 512;
inline constexpr uint32_t kVirtualBase = 0x9D000000u;
// The common header of every block request and of CmdVerifyOk.
inline constexpr int32_t kRequestHeaderLength = 8;
// Answers of the boot loader that refuse CmdVerifyOk ("E" and "G").
inline constexpr uint8_t kConfirmRefusedE = 0x45;
inline constexpr uint8_t kConfirmRefusedG = 0x47;

// 32-bit little-endian fields.
int32_t ReadLong(const uint8_t* bytes);
void WriteLong(uint8_t* bytes, int32_t value);

// Builds the request for block k of length n at the start of `buffer`:
// CmdRead, or CmdWrite with the block's bytes (CmdBlankBlock when they are
// all 0xFF). Returns the request length (8 or 8 + n).
int32_t BuildReadRequest(uint8_t* buffer, int32_t k, int32_t n);
int32_t BuildWriteRequest(uint8_t* buffer, const FlashImage& image, int32_t k, int32_t n);
// 08 00 01 01 and the image length.
int32_t BuildVerifyOkRequest(uint8_t* buffer, int32_t imageLength);

// The size check made before writing or verifying: false (after its message
// box) when the image length exceeds DeviceFlashSize.
bool CheckImageSize(TavixContext& ctx, const FlashImage& image);

bool WriteDevice(TavixContext& ctx, const FlashImage& image);
bool VerifyDevice(TavixContext& ctx, const FlashImage& image);
bool EraseDevice(TavixContext& ctx);
// "Corvax BL Vmajor.minor", or empty when no valid reply came.
std::string ReadVersion(TavixContext& ctx);
void RunApplication(TavixContext& ctx);

// Reads `length` bytes (a multiple of 4, above 0) of flash from offset 0 into
// `out`, block by block with CmdRead and the verify's attempts and waits.
// Caption "Reading", then "Read SUCCESS", or "Read ERROR" when a block gets
// no complete reply (false).
bool ReadDevice(TavixContext& ctx, int32_t length, std::vector<uint8_t>& out);

// Reads and drops the frames still arriving for requests already answered,
// until the line has been quiet for 50 ms; returns how many it dropped.
// A version reply that came after the link's 5 ms read time-out is asked for
// again and answered twice; left on the line, the spare reply would be taken
// as the answer to the next request and shift every exchange after it by
// one. Connecting calls this once the version is known.
int DiscardLateReplies(TavixContext& ctx);

}  // namespace flashdesk
