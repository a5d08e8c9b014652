// make-sample-firmware: writes a small, deterministic firmware image as an
// Intel HEX file for the demo, the tests and the benchmarks.
//
//   make-sample-firmware OUT.hex [LENGTH] [SEED]
//
// The file's image length (the bytes that writing and verifying cover) is
// LENGTH, a multiple of 4 (default 4096): data fills program flash from its
// base up to LENGTH - 4, except one 512-byte block left erased so that the
// write shows its blank-block request.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "image/hex_writer.h"
#include "platform/output_file.h"

namespace {

constexpr uint32_t kFlashBase = 0x1D000000u;
constexpr long kDefaultLength = 4096;
constexpr long kLargestLength = 512 * 1024;
constexpr size_t kBlock = 512;
constexpr size_t kBlankBlock = 5;  // block index left erased, when the image has it
constexpr uint8_t kErased = 0xFF;
constexpr char kBanner[] = "flashdesk sample firmware";

// xorshift32: the same bytes for the same seed on every machine.
uint32_t Next(uint32_t& state) {
  state ^= state << 13;
  state ^= state >> 17;
  state ^= state << 5;
  return state;
}

std::vector<uint8_t> MakeImage(size_t dataLength, uint32_t seed) {
  std::vector<uint8_t> bytes(dataLength);
  uint32_t state = seed != 0 ? seed : 1;
  for (auto& byte : bytes) byte = static_cast<uint8_t>(Next(state));
  for (size_t i = 0; i < sizeof kBanner - 1 && i < dataLength; ++i) bytes[i] = kBanner[i];
  const size_t blankStart = kBlankBlock * kBlock;
  if (blankStart + kBlock < dataLength) {
    std::fill(bytes.begin() + blankStart, bytes.begin() + blankStart + kBlock, kErased);
  }
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr, "usage: make-sample-firmware OUT.hex [LENGTH] [SEED]\n");
    return 2;
  }
  const long length = argc > 2 ? std::strtol(argv[2], nullptr, 0) : kDefaultLength;
  const unsigned long seed = argc > 3 ? std::strtoul(argv[3], nullptr, 0) : 0x5EED;
  if (length < 8 || length > kLargestLength || length % 4 != 0) {
    std::fprintf(stderr, "make-sample-firmware: LENGTH must be a multiple of 4, 8 to %ld\n",
                 kLargestLength);
    return 2;
  }
  // The import's extent ends at the last data byte; the image length adds
  // one word beyond it.
  const auto image = MakeImage(static_cast<size_t>(length - 4), static_cast<uint32_t>(seed));
  const auto written =
      flashdesk::WriteOutputFile(argv[1], flashdesk::FormatIntelHex(image, kFlashBase));
  if (!written.ok) {
    std::fprintf(stderr, "make-sample-firmware: cannot write %s\n", written.error.c_str());
    return 1;
  }
  return 0;
}
