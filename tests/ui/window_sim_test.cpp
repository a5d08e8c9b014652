// The window against the boot loader simulator on a pseudo-terminal, through
// the real framelink library and the real clock, as a user works with it.
#include <QTimer>

#include "client/link.h"
#include "sim/sim.h"
#include "tests/ui/tap_link.h"
#include "tests/ui/window_rig.h"

namespace flashdesk::testing {
namespace {

std::string SettingsFor(const std::string& portPath) {
  return "[VERURUVIDE]\r\nportindex=3\r\nbitrateindex=8\r\n"
         "[DEVICELIST]\r\n42=Tavix T32 Simulator\r\n"
         "[PORTS]\r\nCOM3=" +
         portPath + "\r\n";
}

std::vector<uint8_t> Firmware(size_t n) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(0xA5 ^ i);
  return bytes;
}

struct SimBench {
  explicit SimBench(sim::Config config = {})
      : device(config), rig(link, SystemClock(), SettingsFor(device.Path())) {
    rig.Start();
  }
  void Open(const std::vector<uint8_t>& bytes) {
    const std::string path = rig.dir.File("firmware.hex");
    WriteText(path, HexFor(bytes));
    rig.modals.Then(PickFile(path));
    rig.Click(kKeyOpen);
    ASSERT_EQ(rig.Panel(1), "HEX file imported...");
  }

  sim::PtyDevice device;
  BoundLink link;
  WindowRig rig;
};

TEST(Simulator, ConnectWriteVerifyEraseRun) {
  SimBench b;
  b.rig.Click(kKeyConnect);
  ASSERT_EQ(b.rig.Panel(1), "Device found...");
  EXPECT_EQ(b.rig.Panel(2), "Corvax BL V1.2");
  EXPECT_EQ(b.rig.Panel(3), "Tavix T32 Simulator");
  EXPECT_EQ(b.rig.Caption(), "Device FOUND");

  const std::vector<uint8_t> firmware = Firmware(40);
  b.Open(firmware);
  b.rig.modals.Then(Press(QMessageBox::Yes));
  b.rig.Click(kKeyWrite);
  EXPECT_EQ(b.rig.Panel(1), "SUCCESS");
  EXPECT_EQ(b.rig.Caption(), "Verify SUCCESS");
  const std::vector<uint8_t> flash = b.device.Flash();
  EXPECT_TRUE(std::equal(firmware.begin(), firmware.end(), flash.begin()));

  b.rig.Click(kKeyVerify);
  EXPECT_EQ(b.rig.Panel(1), "SUCCESS");

  b.rig.modals.Then(Press(QMessageBox::Yes));
  b.rig.Click(kKeyErase);
  EXPECT_EQ(b.rig.Panel(1), "SUCCESS");
  EXPECT_EQ(b.rig.Caption(), "Erase SUCCESS");
  EXPECT_EQ(b.device.Flash()[0], 0xFF);

  b.rig.modals.Then(Press(QMessageBox::Ok));
  b.rig.Click(kKeyVerify);
  EXPECT_EQ(b.rig.Panel(1), "Verify ERROR");  // the erased flash differs at once
  EXPECT_EQ(b.rig.modals.shown.back().text, "Verify Error at 0x9D000000");

  b.rig.Click(kKeyRun);
  EXPECT_EQ(b.rig.Panel(1), "Run mode is set...");
  EXPECT_FALSE(b.rig.window->ConnectPressed());
  // The simulator takes the run request from the line on its own thread;
  // wait for it with a generous deadline.
  for (int i = 0; i < 2000 && !b.device.Running(); ++i) QTest::qWait(5);
  EXPECT_TRUE(b.device.Running());
  EXPECT_TRUE(b.rig.modals.Done());
}

TEST(Simulator, RefusedConfirmationFailsTheWrite) {
  sim::Config config;
  config.faults.confirmStatus = 0x47;
  SimBench b(config);
  b.rig.Click(kKeyConnect);
  ASSERT_EQ(b.rig.Panel(1), "Device found...");
  b.Open(Firmware(16));
  b.rig.modals.Then(Press(QMessageBox::Yes));
  b.rig.Click(kKeyWrite);
  EXPECT_EQ(b.rig.Panel(1), "Failed to write device...");
  EXPECT_EQ(b.rig.Caption(), "Verify SUCCESS");
  EXPECT_TRUE(b.rig.Enabled(kKeyWrite));
}

TEST(Simulator, AnUnmappedMissingPortFailsToOpen) {
  BoundLink link;
  WindowRig rig(link, SystemClock(),
                "[VERURUVIDE]\r\nportindex=3\r\nbitrateindex=8\r\n"
                "[PORTS]\r\nCOM3=/nonexistent/flashdesk-port\r\n");
  rig.Start();
  rig.Click(kKeyConnect);
  EXPECT_EQ(rig.Panel(1), "Failed to open port...");
  EXPECT_FALSE(rig.window->ConnectPressed());
  EXPECT_EQ(rig.Caption(), "Disconnected");
}

TEST(Simulator, AfterAStartWithoutSettingsConnectFailsToOpen) {
  BoundLink link;
  WindowRig rig(link, SystemClock(), "", /*withSettings=*/false);
  rig.Start();
  ASSERT_EQ(rig.Panel(1).rfind("Core error:  ", 0), 0u);
  rig.Click(kKeyConnect);
  EXPECT_EQ(rig.Panel(1), "Failed to open port...");
  EXPECT_FALSE(rig.window->ConnectPressed());
  EXPECT_EQ(rig.window->Form().Device().LinkHandle, -1);
}

// The program's own loop: the window closes in the middle of a write, the
// write ends at its next step, and the event loop returns, as the program's
// main() does when its window has closed.
TEST(Simulator, ClosingWhileWritingEndsTheProgram) {
  sim::PtyDevice device;
  BoundLink bound;
  TapLink link(bound);
  WindowRig rig(link, SystemClock(), SettingsFor(device.Path()));
  rig.Start();
  rig.Click(kKeyConnect);
  ASSERT_EQ(rig.Panel(1), "Device found...");
  const std::string path = rig.dir.File("firmware.hex");
  WriteText(path, HexFor(Firmware(3 * 512)));
  rig.modals.Then(PickFile(path));
  rig.Click(kKeyOpen);
  rig.modals.Then(Press(QMessageBox::Yes));
  // The close asks first, the write under way.
  rig.modals.Then(Press(QMessageBox::Yes));

  int callsAtClose = -1;
  std::vector<std::string> afterClose;
  link.onCall = [&](const std::string& function, int32_t result) {
    if (callsAtClose >= 0) afterClose.push_back(function);
    // Close once the first block has been answered.
    if (callsAtClose < 0 && function == "GetPacket" && result > 0) {
      callsAtClose = link.calls;
      QTimer::singleShot(0, rig.window.get(), [&] { rig.window->close(); });
    }
  };
  QApplication::setQuitOnLastWindowClosed(true);
  QTimer::singleShot(0, rig.window.get(), [&] { rig.Click(kKeyWrite); });
  // A generous deadline, so that a window that never lets go fails the test
  // instead of hanging it.
  bool deadlinePassed = false;
  QTimer deadline;
  deadline.setSingleShot(true);
  QObject::connect(&deadline, &QTimer::timeout, [&] {
    deadlinePassed = true;
    QApplication::exit(1);
  });
  deadline.start(60'000);
  const int status = QApplication::exec();
  QApplication::setQuitOnLastWindowClosed(false);

  EXPECT_FALSE(deadlinePassed);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(rig.window->Form().Unloaded());
  EXPECT_EQ(rig.window->Form().Device().LinkHandle, 0);
  EXPECT_EQ(afterClose, std::vector<std::string>{"CloseTavix"});
  EXPECT_EQ(rig.Panel(1), "PROGRAMMING.....");
  // The device got the first block only.
  const auto requests = device.Requests();
  EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                          [](const std::vector<uint8_t>& r) { return !r.empty() && r[0] == 0x02; }),
            1);
}

}  // namespace
}  // namespace flashdesk::testing
