// The progress block of the console on a terminal: however many devices
// report progress, the block is drawn again at most once per interval, and
// the last line of every device is shown once something draws it.
#include "cli/console.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace flashdesk::cli {
namespace {

// Back over the block and clear: once per erasing of the block.
constexpr const char* kErase = "\r\x1b[J";

std::string Contents(std::FILE* file) {
  std::fflush(file);
  std::rewind(file);
  std::string text;
  char chunk[4096];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) text.append(chunk, n);
  return text;
}

size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

TEST(Console, ManyDevicesDoNotRedrawTheBlockAtEveryStep) {
  std::FILE* text = std::tmpfile();
  ASSERT_NE(text, nullptr);
  const auto start = std::chrono::steady_clock::now();
  {
    Console console(text, stderr, true);
    for (int step = 0; step < 100; ++step) {
      for (int slot = 0; slot < 64; ++slot) {
        console.Progress(slot, "dev" + std::to_string(slot) + " step " + std::to_string(step));
      }
    }
    // A text line draws the block with the latest line of every device.
    console.Line("done");
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;
  const std::string out = Contents(text);
  std::fclose(text);
  // One erasing per interval that passed, the text line's and the end's.
  const auto intervals = static_cast<size_t>(elapsed / Console::kBlockRedrawInterval);
  EXPECT_LE(Count(out, kErase), intervals + 2) << out.size() << " bytes written";
  EXPECT_NE(out.find("dev63 step 99\n"), std::string::npos);
  EXPECT_NE(out.find("dev0 step 99\n"), std::string::npos);
}

}  // namespace
}  // namespace flashdesk::cli
