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
#include "common/clock.h"
#include "common/window_ops.h"
#include "image/program_image.h"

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

// What a procedure works with for one device.
struct TavixContext {
  Link& link;
  WindowOps& window;
  Clock& clock;
  TavixDevice& device;
  // The fixed wait before each verify attempt reads. Below kReadWaitMs each
  // attempt polls for the reply until its kReadWaitMs are over.
  uint32_t readWaitMs = kReadWaitMs;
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
