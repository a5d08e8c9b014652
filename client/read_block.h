// Reading one block back with CmdRead, shared by the verify and the
// read-back: the request, then up to three attempts to collect the reply
// (with a shortened wait, each attempt after a lost reply asks again).
#pragma once

#include <cstdint>

#include "client/boot_loader_client.h"

namespace flashdesk::detail {

inline constexpr int kReadAttempts = 3;
inline constexpr int32_t kReadReplyMaximum = 5000;
// A CmdRead reply as GetPacket stores it: the echoed header, the n flash
// bytes, and the checksum byte.
inline constexpr int32_t kReadReplyOverhead = kRequestHeaderLength + 1;

// Sends CmdRead for block k of length n and collects the reply into
// `buffer` (kBlockBufferSize bytes). Returns the last GetPacket result; a
// reply that holds all n flash bytes is at least n + kReadReplyOverhead.
// When that falls short, says so in ctx.report (no reply in the attempts,
// or a reply too short).
int32_t ReadBlock(TavixContext& ctx, uint8_t* buffer, int32_t k, int32_t n);

// How long the request and the reply of an n-byte block take on the line at
// the device's bit rate (0 when it is not known).
uint32_t ReadExchangeLineTimeMs(const TavixDevice& device, int32_t n);

}  // namespace flashdesk::detail
