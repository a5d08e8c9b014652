// The import against independent tools: random images written as HEX by
// srec_cat, imported, and compared with what objcopy extracts from the same
// file, with 0xFF in the gaps. The seed is fixed so a failure reproduces.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "image/hex_file.h"
#include "tests/support/recording_window.h"
#include "tests/support/temp_folder.h"

namespace flashdesk {
namespace {

constexpr uint32_t kWindowBytes = 0x90000;  // nine 64 KiB segments from kFlashBase
constexpr uint32_t kSeed = 20261222;
constexpr int kTrials = 24;

// Covers address up to, but not including, address + bytes.size().
struct Chunk {
  uint32_t address;  // physical
  std::vector<uint8_t> bytes;
};

// Both commands must exit with 0; a tool the shell cannot find gives another status.
bool ToolsPresent() {
  return std::system("srec_cat -version >/dev/null 2>&1") == 0 &&
         std::system("objcopy --version >/dev/null 2>&1") == 0;
}

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

// Up to five chunks that do not overlap, inside the window, plus sometimes
// one in the segment just below or just above it (which the import drops).
std::vector<Chunk> RandomChunks(std::mt19937& rng, bool wholeWindow) {
  // Both ends are included, and low must not be above high.
  auto pick = [&](uint32_t low, uint32_t high) {
    return std::uniform_int_distribution<uint32_t>(low, high)(rng);
  };
  std::vector<uint32_t> starts;
  if (wholeWindow) {
    starts.push_back(0);
  } else {
    const uint32_t count = pick(1, 5);
    for (uint32_t i = 0; i < count; ++i) starts.push_back(pick(0, kWindowBytes - 1));
    std::sort(starts.begin(), starts.end());
    // Two equal starts would leave the first a room of 0, and pick(1, 0) is not a valid range.
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
  }
  std::vector<Chunk> chunks;
  for (size_t i = 0; i < starts.size(); ++i) {
    // Each chunk may reach up to the next start, the last one up to the window's end: starts 0x100
    // and 0x140 give the first a room of 0x40. This is what keeps chunks from overlapping.
    const uint32_t room = (i + 1 < starts.size() ? starts[i + 1] : kWindowBytes) - starts[i];
    // 0x18000 is one and a half segments, so a chunk can cross a 64 KiB boundary.
    const uint32_t size = wholeWindow ? room : pick(1, std::min<uint32_t>(room, 0x18000));
    Chunk chunk{static_cast<uint32_t>(kFlashBase) + starts[i], std::vector<uint8_t>(size)};
    for (auto& byte : chunk.bytes) byte = static_cast<uint8_t>(pick(0, 255));
    chunks.push_back(std::move(chunk));
  }
  switch (pick(0, 2)) {
    case 1:
      chunks.push_back(
          {static_cast<uint32_t>(kFlashBase) - 0x100, std::vector<uint8_t>(0x40, 0x11)});
      break;
    case 2:
      // Starts at 0x1D09FF00 at the latest and holds at most 0xFF bytes, so it stays inside the
      // one segment above the window.
      chunks.push_back({static_cast<uint32_t>(kFlashBase) + kWindowBytes + pick(0, 0xFF00),
                        std::vector<uint8_t>(pick(1, 0xFF), 0x22)});
      break;
  }
  return chunks;
}

TEST(HexOracle, ImportMatchesObjcopyOnFilesWrittenBySrecCat) {
  ASSERT_TRUE(ToolsPresent()) << "srec_cat and objcopy are needed (packages srecord, binutils)";
  // One generator runs through all trials, so the data of a trial depends on every draw before it;
  // running a later trial alone gives other chunks.
  std::mt19937 rng(kSeed);
  for (int trial = 0; trial < kTrials; ++trial) {
    testing::TempFolder folder;
    const std::vector<Chunk> chunks = RandomChunks(rng, trial == 0);
    // 255 is the most a record's two-digit byte count can hold.
    const uint32_t recordLength = std::uniform_int_distribution<uint32_t>(1, 255)(rng);
    std::string command = "srec_cat";
    for (size_t i = 0; i < chunks.size(); ++i) {
      // Pointer and length are passed together because the random bytes may contain zeros.
      const std::string name = folder.Write(
          "chunk" + std::to_string(i) + ".bin",
          {reinterpret_cast<const char*>(chunks[i].bytes.data()), chunks[i].bytes.size()});
      command += " '" + name + "' -binary -offset " + Hex(chunks[i].address);
    }
    const std::string hexFile = folder.File("image.hex");
    const std::string binFile = folder.File("image.bin");
    command += " -o '" + hexFile + "' -intel -obs=" + std::to_string(recordLength);
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const std::string extract =
        "objcopy -I ihex -O binary --gap-fill 0xFF '" + hexFile + "' '" + binFile + "'";
    ASSERT_EQ(std::system(extract.c_str()), 0) << extract;
    const std::string extracted = testing::TempFolder::Read(binFile);

    FlashImage image;
    testing::RecordingWindow window;
    ASSERT_EQ(ImportHexFile(image, hexFile, window), kHexAccepted) << "trial " << trial;

    // objcopy's binary starts at the lowest address in the file, so the dropped chunks count here
    // as well, unlike in windowEnd.
    uint32_t lowest = UINT32_MAX;
    uint32_t windowEnd = 0;
    for (const auto& c : chunks) {
      lowest = std::min(lowest, c.address);
      const uint32_t end = c.address + static_cast<uint32_t>(c.bytes.size());
      if (c.address >= static_cast<uint32_t>(kFlashBase) && end <= kFlashBase + kWindowBytes) {
        windowEnd = std::max(windowEnd, end);
      }
    }
    EXPECT_EQ(static_cast<uint32_t>(image.ImageExtent), windowEnd) << "trial " << trial;
    size_t mismatches = 0;
    // Stops after five mismatches, so an image that is shifted as a whole does not flood the
    // output.
    for (uint32_t offset = 0; offset < kImageElements && mismatches < 5; ++offset) {
      // Index into objcopy's output. Below the lowest address the 64-bit subtraction wraps to a
      // huge number, which fails the size test, so the byte is expected erased: with lowest
      // 0x1D000100, offset 0 gives 2^64 - 0x100.
      const uint64_t at = uint64_t{static_cast<uint32_t>(kFlashBase)} + offset - lowest;
      // The window test is needed because objcopy also extracts the chunk above the window, which
      // the import drops.
      const bool fromFile = offset < kWindowBytes && at < extracted.size();
      const uint8_t expected = fromFile ? static_cast<uint8_t>(extracted[at]) : kErasedByte;
      if (image.ProgramImage[offset] != expected) {
        ++mismatches;
        ADD_FAILURE() << "trial " << trial << " (records of " << recordLength << ") offset "
                      << Hex(offset) << ": " << int{image.ProgramImage[offset]} << " instead of "
                      << int{expected};
      }
    }
  }
}

}  // namespace
}  // namespace flashdesk
