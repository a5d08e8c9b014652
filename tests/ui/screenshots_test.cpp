// Saves pictures of the window for a look at its layout: not connected,
// connected, writing, after a failure, the About box, a popup and a message
// box, as PNG files in the build's screenshots folder.
#include <QDir>
#include <QTimer>

#include "client/link.h"
#include "sim/sim.h"
#include "tests/ui/tap_link.h"
#include "tests/ui/window_rig.h"

#ifndef FLASHDESK_SCREENSHOT_DIR
#define FLASHDESK_SCREENSHOT_DIR "screenshots"
#endif

namespace flashdesk::testing {
namespace {

void Save(QWidget& widget, const char* name) {
  const QString folder = QString::fromUtf8(FLASHDESK_SCREENSHOT_DIR);
  ASSERT_TRUE(QDir().mkpath(folder));
  // Lay out what changed since the last event processing, as a repaint would.
  QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  const QString path = folder + "/" + name + ".png";
  EXPECT_TRUE(widget.grab().save(path)) << path.toStdString();
}

TEST(Screenshots, MainWindowAndAboutBox) {
  sim::PtyDevice device;
  BoundLink bound;
  TapLink link(bound);
  WindowRig rig(link, SystemClock(),
                "[VERURUVIDE]\r\nportindex=3\r\nbitrateindex=8\r\n"
                "[DEVICELIST]\r\n42=Tavix T32 Simulator\r\n"
                "[PORTS]\r\nCOM3=" +
                    device.Path() + "\r\n");
  rig.Start();
  FrmBootload& window = *rig.window;
  Save(window, "not-connected");

  rig.modals.Then([](QWidget& w) {
    Save(w, "about");
    AboutOk()(w);
  });
  rig.modals.Then([](QWidget& w) {
    Save(w, "popup-about");
    ChooseEntry(0)(w);
  });
  rig.PressPanel(1, Qt::RightButton);
  rig.modals.Then([](QWidget& w) {
    Save(w, "popup-port");
    ChooseEntry(0)(w);
  });
  rig.PressPanel(4, Qt::RightButton);

  rig.Click(kKeyConnect);
  ASSERT_EQ(rig.Panel(1), "Device found...");
  Save(window, "connected");

  const std::string path = rig.dir.File("firmware.hex");
  std::vector<uint8_t> firmware(4 * 512);
  for (size_t i = 0; i < firmware.size(); ++i) firmware[i] = static_cast<uint8_t>(i);
  WriteText(path, HexFor(firmware));
  rig.modals.Then(PickFile(path));
  rig.Click(kKeyOpen);

  // Mid-write: once the third block has been answered.
  int answered = 0;
  link.onCall = [&](const std::string& function, int32_t result) {
    if (function == "GetPacket" && result > 0 && ++answered == 3) Save(window, "writing");
  };
  rig.modals.Then([](QWidget& w) {
    Save(w, "message-question");
    Press(QMessageBox::Yes)(w);
  });
  rig.Click(kKeyWrite);
  link.onCall = nullptr;
  ASSERT_EQ(rig.Panel(1), "SUCCESS");
  Save(window, "written");

  // A failure: the erased device no longer holds the image.
  rig.modals.Then(Press(QMessageBox::Yes));
  rig.Click(kKeyErase);
  rig.modals.Then([](QWidget& w) {
    Save(w, "message-verify-error");
    Press(QMessageBox::Ok)(w);
  });
  rig.Click(kKeyVerify);
  ASSERT_EQ(rig.Panel(1), "Verify ERROR");
  Save(window, "failure");

  // Closing in the middle of a write asks first; No lets it go on.
  rig.modals.Then(Press(QMessageBox::Yes));
  rig.modals.Then([](QWidget& w) {
    Save(w, "message-close-question");
    Press(QMessageBox::No)(w);
  });
  bool closed = false;
  link.onCall = [&](const std::string& function, int32_t result) {
    if (closed || function != "GetPacket" || result <= 0) return;
    closed = true;
    QTimer::singleShot(0, &window, [&] { window.close(); });
  };
  rig.Click(kKeyWrite);
  link.onCall = nullptr;
  ASSERT_EQ(rig.Panel(1), "SUCCESS");
  EXPECT_TRUE(rig.modals.Done());
}

// A connection that fails says why beside panel 1, and the window at its
// least size.
TEST(Screenshots, ConnectFailedAndLeastSize) {
  BoundLink link;
  WindowRig rig(link, SystemClock(),
                "[VERURUVIDE]\r\nportindex=3\r\nbitrateindex=8\r\n"
                "[PORTS]\r\nCOM3=/dev/flashdesk-no-such-port\r\n");
  rig.Start();
  rig.Click(kKeyConnect);
  ASSERT_EQ(rig.Panel(1), "Failed to open port...");
  Save(*rig.window, "connect-failed");
  rig.window->resize(1, 1);
  Save(*rig.window, "least-size");
}

}  // namespace
}  // namespace flashdesk::testing
