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

// udev's links as a fake /dev holds them: only those that lead to the
// device are its names, by-id before by-path, each folder in order; a
// dangling link and a link to another device are not.
TEST(StableNames, AreTheLinksUnderDevSerialThatLeadToThePort) {
  namespace fs = std::filesystem;
  flashdesk::testing::TempFolder folder;
  const fs::path dev = folder.Path();
  fs::create_directories(dev / "serial/by-id");
  fs::create_directories(dev / "serial/by-path");
  std::ofstream((dev / "ttyUSB0").string()) << "";
  std::ofstream((dev / "ttyUSB1").string()) << "";
  fs::create_symlink("../../ttyUSB0", dev / "serial/by-id/usb-FTDI_FT232R_FT1234-if00-port0");
  fs::create_symlink("../../ttyUSB1", dev / "serial/by-id/usb-FTDI_FT232R_FT5678-if00-port0");
  fs::create_symlink("../../ttyUSB9", dev / "serial/by-id/usb-gone-if00-port0");
  fs::create_symlink("../../ttyUSB0", dev / "serial/by-path/pci-0000:00:14.0-usbv2-0:2:1.0-port0");
  fs::create_symlink("../../ttyUSB0", dev / "serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0");
  const std::string id = (dev / "serial/by-id").string() + "/";
  const std::string path = (dev / "serial/by-path").string() + "/";
  EXPECT_EQ(StableNamesOf((dev / "ttyUSB0").string(), dev.string()),
            (std::vector<std::string>{id + "usb-FTDI_FT232R_FT1234-if00-port0",
                                      path + "pci-0000:00:14.0-usb-0:2:1.0-port0",
                                      path + "pci-0000:00:14.0-usbv2-0:2:1.0-port0"}));
  // By one of its own names, the device has the same names.
  EXPECT_EQ(StableNamesOf(id + "usb-FTDI_FT232R_FT5678-if00-port0", dev.string()),
            (std::vector<std::string>{id + "usb-FTDI_FT232R_FT5678-if00-port0"}));
  EXPECT_TRUE(StableNamesOf((dev / "ttyUSB9").string(), dev.string()).empty());
  fs::remove_all(dev / "serial");
  EXPECT_TRUE(StableNamesOf((dev / "ttyUSB0").string(), dev.string()).empty());
}

PortListing UsbPort(const std::string& device, const std::string& serial,
                    std::vector<std::string> stableNames = {}) {
  return {device, "", UsbAdapter{"FTDI", "FT232R USB UART", serial, 0x0403, 0x6001},
          std::move(stableNames)};
}

// An adapter's serial number leads to the one port whose adapter has it,
// letter case aside; none, several (one adapter's two ports) and an empty
// number are each said in words.
TEST(AdapterSerial, LeadsToTheOnePortWhoseAdapterHasIt) {
  const std::vector<PortListing> listed = {
      {"/dev/ttyS0", "", std::nullopt, {}},
      UsbPort("/dev/ttyUSB0", "FT1234"),
      UsbPort("/dev/ttyUSB1", "FTDUAL", {"/dev/serial/by-id/dual-if00-port0"}),
      UsbPort("/dev/ttyUSB2", "FTDUAL", {"/dev/serial/by-id/dual-if01-port0"}),
      UsbPort("/dev/ttyACM0", ""),
  };
  const struct {
    const char* serial;
    const char* device;  // nullptr: none
    const char* problem;
  } cases[] = {
      {"FT1234", "/dev/ttyUSB0", ""},
      {"ft1234", "/dev/ttyUSB0", ""},
      {"FT123", nullptr,
       "no adapter with serial number FT123 is plugged in ('flashdesk-cli ports' lists the "
       "adapters and their serial numbers)"},
      {"FTDUAL", nullptr,
       "2 ports have an adapter with serial number FTDUAL: /dev/serial/by-id/dual-if00-port0, "
       "/dev/serial/by-id/dual-if01-port0; name one of them instead"},
      {"", nullptr, "no serial number after usb-serial:"},
  };
  for (const auto& c : cases) {
    const AdapterLookup found = FindAdapterPort(listed, c.serial);
    EXPECT_EQ(found.device.value_or("(none)"), c.device ? c.device : "(none)") << c.serial;
    EXPECT_EQ(found.problem, c.problem) << c.serial;
  }
  EXPECT_EQ(AdapterSerialIn("usb-serial:FT1234"), std::optional<std::string>("FT1234"));
  EXPECT_EQ(AdapterSerialIn("/dev/usb-serial:FT1234"), std::nullopt);
  EXPECT_EQ(AdapterSerialIn("COM3"), std::nullopt);
}

}  // namespace
}  // namespace flashdesk::ports
