// flashdesk-cli's ports by their names, on a Linux system of the test's own
// making (tests/support/fake_system_tree.h): a few USB serial adapters, one
// with a simulated device behind it. `ports` lists each port with its
// adapter and its stable names, --port takes an adapter's serial number,
// and the station's log says which adapter each board was on.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <sstream>

#include "client/link.h"
#include "session/tool_version.h"
#include "tests/cli/cli_rig.h"
#include "tests/support/fake_system_tree.h"

namespace flashdesk::clitest {
namespace {

using testing::FakeSystemTree;
using testing::FakeUsbPort;

constexpr int kExitOk = 0;
constexpr int kExitUsage = 2;

const std::string kSingleById = "usb-FTDI_FT232R_USB_UART_FT1234-if00-port0";
const std::string kSingleByPath = "pci-0000:00:14.0-usb-0:2:1.0-port0";
const std::string kDualById0 = "usb-FTDI_Dual_RS232-HS_FTDUAL-if00-port0";
const std::string kDualById1 = "usb-FTDI_Dual_RS232-HS_FTDUAL-if01-port0";

std::string Diagnostics(const Outcome& outcome) {
  return "status " + std::to_string(outcome.status) + "\n--- stdout\n" + outcome.out +
         "--- stderr\n" + outcome.err;
}

// The machine as the tests see it: /dev/ttyUSB0 on an FT232R (serial number
// FT1234) leads to `device`; /dev/ttyUSB1 and /dev/ttyUSB2 are the two ports
// of an FT2232H, which share the number FTDUAL; /dev/ttyACM0 is a board
// whose USB port has no serial number, and has no device node here. A copy of flashdesk-cli of its
// own maps COM3 to /dev/ttyUSB0 in its settings.
class FakeMachine {
 public:
  FakeMachine(const TempFolder& folder, const std::string& device)
      : tree_(folder.Path() / "root"), install_(folder.Path() / "install") {
    tree_.AddUsbPort({"ttyUSB0", "1-2", 0, "FTDI", "FT232R USB UART", "FT1234", "0403", "6001",
                      device, kSingleById, kSingleByPath});
    tree_.AddUsbPort({"ttyUSB1", "1-3", 0, "FTDI", "Dual RS232-HS", "FTDUAL", "0403", "6010",
                      folder.Write("dual0", ""), kDualById0, ""});
    tree_.AddUsbPort({"ttyUSB2", "1-3", 1, "FTDI", "Dual RS232-HS", "FTDUAL", "0403", "6010",
                      folder.Write("dual1", ""), kDualById1, ""});
    tree_.AddUsbPort({"ttyACM0", "1-4", 0, "Raspberry Pi", "Pico", "", "2e8a", "000a", "", "", ""});
    fs::create_directories(install_);
    fs::copy_file(kCliPath, install_ / "flashdesk-cli");
    fs::create_symlink(FLASHDESK_LINK_LIBRARY, install_ / kLinkLibraryName);
    WriteFile(SettingsPath(), "[PORTS]\nCOM3=/dev/ttyUSB0\n");
  }

  Outcome Run(const std::vector<std::string>& args) const {
    std::vector<std::string> argv{(install_ / "flashdesk-cli").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(tree_.Wrapped(argv));
  }

  std::string SettingsPath() const { return (install_ / "flashdesk.INI").string(); }

 private:
  FakeSystemTree tree_;
  fs::path install_;
};

TEST(CliPorts, ListsEveryPortWithItsAdapterAndStableNames) {
  TempFolder folder;
  Sim sim(folder, "dev");
  const FakeMachine machine(folder, sim.Path());
  const Outcome text = machine.Run({"ports"});
  ASSERT_EQ(text.status, kExitOk) << Diagnostics(text);
  EXPECT_EQ(text.out, "Settings file: " + machine.SettingsPath() +
                          "\n"
                          "/dev/ttyACM0  (no COM entry)\n"
                          "    Raspberry Pi Pico (USB 2e8a:000a)\n"
                          "/dev/ttyUSB0  COM3\n"
                          "    FTDI FT232R USB UART, serial number FT1234 (USB 0403:6001): --port "
                          "usb-serial:FT1234\n"
                          "    /dev/serial/by-id/" +
                          kSingleById + "\n    /dev/serial/by-path/" + kSingleByPath +
                          "\n"
                          "/dev/ttyUSB1  (no COM entry)\n"
                          "    FTDI Dual RS232-HS, serial number FTDUAL (USB 0403:6010): --port "
                          "usb-serial:FTDUAL\n"
                          "    /dev/serial/by-id/" +
                          kDualById0 +
                          "\n"
                          "/dev/ttyUSB2  (no COM entry)\n"
                          "    FTDI Dual RS232-HS, serial number FTDUAL (USB 0403:6010): --port "
                          "usb-serial:FTDUAL\n"
                          "    /dev/serial/by-id/" +
                          kDualById1 + "\n")
      << Diagnostics(text);

  const Outcome json = machine.Run({"--json", "ports"});
  ASSERT_EQ(json.status, kExitOk) << Diagnostics(json);
  std::vector<nlohmann::json> lines;
  std::istringstream in(json.out);
  for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
  ASSERT_EQ(lines.size(), 4u) << json.out;
  EXPECT_EQ(lines[1], nlohmann::json::parse(R"({"port": "/dev/ttyUSB0", "com": "COM3",
      "description": "", "usb": {"manufacturer": "FTDI", "product": "FT232R USB UART",
      "serialNumber": "FT1234", "vendorId": "0403", "productId": "6001"},
      "stableNames": ["/dev/serial/by-id/)" +
                                            kSingleById + R"(",
                      "/dev/serial/by-path/)" +
                                            kSingleByPath + R"("], "toolVersion": ")" +
                                            kToolVersion + R"("})"));
  EXPECT_EQ(lines[0]["usb"]["serialNumber"], "");
  EXPECT_EQ(lines[0]["stableNames"], nlohmann::json::array());
}

// The adapter's serial number names the port it is on, letter case aside;
// a number no adapter has, or one that several ports share, is refused
// before any port is opened, with what to do.
TEST(CliPorts, APortIsNamedByItsAdaptersSerialNumber) {
  TempFolder folder;
  Sim sim(folder, "dev", {"--device-id", "7"});
  const FakeMachine machine(folder, sim.Path());
  const struct {
    std::vector<std::string> ports;
    int status;
    std::string said;
  } cases[] = {
      {{"usb-serial:FT1234"}, kExitOk, "Device id: 7"},
      {{"usb-serial:ft1234"}, kExitOk, "Device id: 7"},
      {{"usb-serial:FT9999"},
       kExitUsage,
       "--port usb-serial:FT9999: no adapter with serial number FT9999 is plugged in "
       "('flashdesk-cli ports' lists the adapters and their serial numbers)"},
      {{"usb-serial:FTDUAL"},
       kExitUsage,
       "--port usb-serial:FTDUAL: 2 ports have an adapter with serial number FTDUAL: "
       "/dev/serial/by-id/" +
           kDualById0 + ", /dev/serial/by-id/" + kDualById1 + "; name one of them instead"},
      {{"usb-serial:"}, kExitUsage, "--port usb-serial:: no serial number after usb-serial:"},
      {{"usb-serial:FT1234", "/dev/ttyUSB0"},
       kExitUsage,
       "--port usb-serial:FT1234 and --port /dev/ttyUSB0 are the same device"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args;
    for (const std::string& port : c.ports) args.insert(args.end(), {"--port", port});
    args.push_back("info");
    const Outcome outcome = machine.Run(args);
    EXPECT_EQ(outcome.status, c.status) << c.ports[0] << "\n" << Diagnostics(outcome);
    EXPECT_TRUE(Contains(outcome.All(), c.said)) << c.ports[0] << "\n" << Diagnostics(outcome);
  }
}

// Each log line ends with the serial number of the adapter its board was
// on, whether the fixture was named by the adapter or by its device, and
// with an empty one for a port on no adapter.
TEST(CliPorts, TheStationLogsTheAdapterEachBoardWasOn) {
  TempFolder folder;
  const std::string hex = MakeSample(folder, "image.hex", 4096);
  Sim onAdapter(folder, "f0");
  Sim plain(folder, "f1");
  const FakeMachine machine(folder, onAdapter.Path());
  for (const std::string& port : {std::string("usb-serial:FT1234"), std::string("COM3")}) {
    const std::string log = folder / "production.log";
    fs::remove(log);
    const Outcome outcome = machine.Run({"--port", port, "--port", plain.Path(), "--read-wait", "0",
                                         "--quiet", "station", hex, "--boards", "1", "--log", log});
    ASSERT_EQ(outcome.status, kExitOk) << port << "\n" << Diagnostics(outcome);
    std::map<std::string, std::string> adapterOf;
    std::istringstream in(ReadFile(log));
    for (std::string text; std::getline(in, text);) {
      const auto line = nlohmann::ordered_json::parse(text);
      // The adapter follows the fields that readers of earlier logs know.
      std::vector<std::string> keys;
      for (const auto& item : line.items()) keys.push_back(item.key());
      const auto at = [&keys](const char* key) {
        return std::find(keys.begin(), keys.end(), key) - keys.begin();
      };
      EXPECT_GT(at("adapter"), at("failure")) << text;
      adapterOf[line["port"]] = line["adapter"];
    }
    EXPECT_EQ(adapterOf, (std::map<std::string, std::string>{{port, "FT1234"}, {plain.Path(), ""}}))
        << ReadFile(log);
  }
}

}  // namespace
}  // namespace flashdesk::clitest
