// Reads the device's program flash back block by block with CmdRead, built
// with the client's request builder. Reports like the verify: the caption
// "Reading", a progress maximum in blocks, the value of the block just read.
#pragma once

#include <cstdint>
#include <vector>

#include "client/tavix_comms.h"

namespace flashdesk::cli {

// Attempts per block, and how long each lasts, as the verify makes them.
inline constexpr int kReadAttempts = 3;

// Reads `length` bytes (a multiple of 4, above 0) from flash offset 0 into
// `out`. Each attempt waits ctx.readWaitMs (at least the reply's time on the
// line at LinkBitRate), then polls for the reply until its kReadWaitMs are
// over. False when a block gets no complete reply; the
// caption then reads "Read ERROR".
bool ReadDeviceFlash(TavixContext& ctx, int32_t length, std::vector<uint8_t>& out);

}  // namespace flashdesk::cli
