// The port functions that read what the system keeps about a port.
#include "link/ports.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/temp_folder.h"

namespace flashdesk::ports {
namespace {

TEST(AdapterHoldBack, ReadsTheLatencyTimerOfTheAdapterBehindThePort) {
  namespace fs = std::filesystem;
  flashdesk::testing::TempFolder folder;
  const fs::path root = folder.Path();
  const fs::path device = root / "ttyUSB7";
  const fs::path classes = root / "class";
  const fs::path timer = classes / "ttyUSB7" / "device" / "latency_timer";
  std::ofstream(device.string()) << "";
  fs::create_symlink(device, root / "COM3-link");
  fs::create_directories(timer.parent_path());
  std::ofstream(timer.string()) << "16\n";
  EXPECT_EQ(AdapterHoldBackMs(device.string(), classes.string()), 16u);
  EXPECT_EQ(AdapterHoldBackMs((root / "COM3-link").string(), classes.string()), 16u);
  EXPECT_EQ(AdapterHoldBackMs((root / "missing").string(), classes.string()), 0u);
  fs::remove(timer);
  EXPECT_EQ(AdapterHoldBackMs(device.string(), classes.string()), 0u);
}

}  // namespace
}  // namespace flashdesk::ports
