// What the window adds for its user beyond the commands: the loaded file in
// the title, the file dialog in the last folder, Ctrl+O, a dropped file, why
// a connection failed, the verify's error icon, and a least size at which
// nothing is cut off (also once enlarged, with nothing stray on it).
#include <sys/file.h>

#include <QMimeData>
#include <QShortcut>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <set>

#include "platform/unique_fd.h"
#include "tests/support/pty_pair.h"
#include "tests/ui/window_rig.h"

namespace flashdesk::testing {
namespace {

constexpr const char* kTitle = "Corvax Boot Loader";

// A window on COM3, which the settings map to `port`, with a device behind
// the scripted link.
struct Desk {
  explicit Desk(const std::string& port = "/dev/flashdesk-test-port")
      : rig(link, clock,
            "[VERURUVIDE]\r\nportindex=3\r\nbitrateindex=8\r\n[DEVICELIST]\r\n42=Tavix T32 "
            "Simulator\r\n[PORTS]\r\nCOM3=" +
                port + "\r\n") {
    device.Attach(link);
    link.clock = &clock;
    rig.Start();
  }
  // A HEX file of `bytes` in a folder of the test's own.
  std::string HexFile(const std::string& folder, const std::string& name, size_t bytes = 600) {
    std::filesystem::create_directories(rig.dir.File(folder));
    const std::string path = rig.dir.File(folder + "/" + name);
    std::vector<uint8_t> image(bytes);
    for (size_t i = 0; i < bytes; ++i) image[i] = static_cast<uint8_t>(i * 3 + 1);
    WriteText(path, HexFor(image));
    return path;
  }
  std::string Title() const { return rig.window->windowTitle().toStdString(); }
  std::string Note() const { return rig.window->NoteLabel()->text().toStdString(); }

  FakeLink link;
  FakeDevice device;
  FakeClock clock;
  WindowRig rig;
};

std::string Folder(const std::string& path) {
  return std::filesystem::path(path).parent_path().string();
}

// Drags `path` over the window and drops it; true when the window took it.
bool Drop(FrmBootload& window, const std::string& path) {
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(QString::fromStdString(path))});
  const QPoint at = window.rect().center();
  QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&window, &enter);
  if (!enter.isAccepted()) return false;
  QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&window, &drop);
  // The import runs once the drop's own event has ended.
  QApplication::processEvents();
  return drop.isAccepted();
}

void PressCtrlO(FrmBootload& window) {
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  QTest::keyClick(&window, Qt::Key_O, Qt::ControlModifier);
}

// --- The loaded file, the last folder, Ctrl+O and a drop ---------------------

// A way to open a file; `then` answers what the import shows after.
struct WayCase {
  const char* name;
  std::function<void(Desk&, const std::string& path, Responder then)> open;
};
void PrintTo(const WayCase& c, std::ostream* os) { *os << c.name; }

class OpenedBy : public ::testing::TestWithParam<WayCase> {};

// Each way loads the file as the dialog does: the title names it, its folder
// is where the next dialog opens, and a refused file leaves both as they were.
TEST_P(OpenedBy, LoadsAsIfChosen) {
  Desk d;
  EXPECT_EQ(d.Title(), kTitle);
  const std::string first = d.HexFile("boards/one", "first.hex");
  GetParam().open(d, first, nullptr);
  EXPECT_EQ(d.rig.Panel(1), "HEX file imported...");
  EXPECT_EQ(d.rig.window->Form().HexFilePath(), first);
  EXPECT_EQ(d.Title(), std::string(kTitle) + " - first.hex (" + Folder(first) + ")");
  EXPECT_EQ(SettingsFile(d.rig.settingsPath)
                .ReadSettingText(kSectionSaved, kKeyLastFolder, kFolderMaxChars),
            Folder(first));

  // The next dialog opens there.
  d.rig.modals.Then(CancelDialog());
  d.rig.Click(kKeyOpen);
  ASSERT_EQ(d.rig.modals.shown.back().kind, "file");
  EXPECT_EQ(d.rig.modals.shown.back().folder, Folder(first));

  // A file that fails the check: the image and the title stay.
  const std::string broken = d.rig.dir.File("broken.hex");
  WriteText(broken, ":0100000001FF\r\n:00000001FF\r\n");  // a bad checksum
  GetParam().open(d, broken, Press(QMessageBox::Ok));
  EXPECT_EQ(d.rig.Panel(1), "Invalid HEX file...");
  EXPECT_EQ(d.Title(), std::string(kTitle) + " - first.hex (" + Folder(first) + ")");
  EXPECT_TRUE(d.rig.modals.Done());
}

void ByDialog(Desk& d, const std::string& path, Responder then) {
  d.rig.modals.Then(PickFile(path));
  if (then) d.rig.modals.Then(then);
  d.rig.Click(kKeyOpen);
}
void ByCtrlO(Desk& d, const std::string& path, Responder then) {
  d.rig.modals.Then(PickFile(path));
  if (then) d.rig.modals.Then(then);
  PressCtrlO(*d.rig.window);
}
void ByDrop(Desk& d, const std::string& path, Responder then) {
  if (then) d.rig.modals.Then(then);
  EXPECT_TRUE(Drop(*d.rig.window, path));
}

INSTANTIATE_TEST_SUITE_P(Ways, OpenedBy,
                         ::testing::Values(WayCase{"Dialog", ByDialog}, WayCase{"CtrlO", ByCtrlO},
                                           WayCase{"Drop", ByDrop}),
                         [](const ::testing::TestParamInfo<WayCase>& info) {
                           return std::string(info.param.name);
                         });

// A saved folder that is gone: the dialog opens where the system chooses.
TEST(LastFolder, AFolderThatIsGoneIsNotUsed) {
  Desk d;
  SettingsFile(d.rig.settingsPath)
      .WriteSetting(d.rig.dir.File("gone"), kSectionSaved, kKeyLastFolder);
  d.rig.modals.Then(CancelDialog());
  d.rig.Click(kKeyOpen);
  ASSERT_EQ(d.rig.modals.shown.size(), 1u);
  EXPECT_NE(d.rig.modals.shown[0].folder, d.rig.dir.File("gone"));
}

// While a write runs the Open button is disabled, and so are Ctrl+O and a
// drop: the image being written is not replaced under the procedure.
TEST(OpenWhileBusy, NeitherCtrlONorADropRuns) {
  Desk d;
  d.rig.Click(kKeyConnect);
  ASSERT_EQ(d.rig.Panel(1), "Device found...");
  const std::string first = d.HexFile("a", "first.hex", 1500);
  d.rig.modals.Then(PickFile(first));
  d.rig.Click(kKeyOpen);
  const int32_t extent = d.rig.window->Form().Image().ImageExtent;
  const std::string other = d.HexFile("b", "other.hex", 40);
  bool tried = false, dropTaken = true;
  d.link.onCall = [&](const FakeLink::Call& call) {
    if (tried || call.function != "GetPacket") return;
    tried = true;
    QTimer::singleShot(0, d.rig.window.get(), [&] {
      dropTaken = Drop(*d.rig.window, other);
      d.rig.window->Form().OpenKey();
      d.rig.window->Form().FileDropped(other);
    });
  };
  d.rig.modals.Then(Press(QMessageBox::Yes));
  d.rig.Click(kKeyWrite);
  ASSERT_TRUE(tried);
  EXPECT_FALSE(dropTaken);
  EXPECT_EQ(d.rig.Panel(1), "SUCCESS");
  EXPECT_EQ(d.rig.window->Form().HexFilePath(), first);
  EXPECT_EQ(d.rig.window->Form().Image().ImageExtent, extent);
  EXPECT_TRUE(d.rig.modals.Done()) << "no dialog was opened";
}

// --- Why a connection failed -------------------------------------------------

// Panel 1 keeps its own words; the note beside the progress bar says why,
// from what the port functions find at the port's path.
TEST(ConnectNote, SaysWhyBesidePanelOne) {
  PtyPair held;
  const UniqueFd holder(::open(held.DevicePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
  ASSERT_EQ(::flock(holder.Get(), LOCK_EX | LOCK_NB), 0);
  TempFolder files;
  const std::string plain = files.File("plain.txt");
  WriteText(plain, "not a port");
  struct Case {
    std::string name, port;
    bool opens;
    const char* panel;
    std::string note;
  };
  const Case cases[] = {
      {"missing", "/dev/flashdesk-test-port", false, "Failed to open port...",
       "COM3 (/dev/flashdesk-test-port) is not there: is the adapter plugged in?"},
      {"busy", held.DevicePath(), false, "Failed to open port...",
       "COM3 (" + held.DevicePath() + ") is busy: another program holds it"},
      {"a file", plain, false, "Failed to open port...",
       "COM3 (" + plain + ") is not a serial port"},
      {"silent", "/dev/flashdesk-test-port", true, "Not connected...",
       "No answer on COM3 (/dev/flashdesk-test-port) at 115200 bit/s: is the device in its "
       "boot loader?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Desk d(c.port);
    if (!c.opens) d.link.openDefault = -1;
    d.link.syncDefault = 0;
    d.rig.Click(kKeyConnect);
    EXPECT_EQ(d.rig.Panel(1), c.panel);
    EXPECT_EQ(d.Note(), c.note);
    EXPECT_FALSE(d.rig.window->ConnectPressed());
    // A connection that then succeeds takes the note away, and so does a
    // port chosen anew.
    d.link.openDefault = 7;
    d.link.syncDefault = 1;
    if (d.rig.window->ConnectPressed()) d.rig.Click(kKeyConnect);
    d.rig.Click(kKeyConnect);
    EXPECT_EQ(d.rig.Panel(1), "Device found...");
    EXPECT_EQ(d.Note(), "");
  }
}

// --- The verify's error box ---------------------------------------------------

TEST(VerifyError, HasTheErrorIcon) {
  Desk d;
  d.rig.Click(kKeyConnect);
  const std::string path = d.HexFile("a", "image.hex", 600);
  d.rig.modals.Then(PickFile(path));
  d.rig.Click(kKeyOpen);
  // The device holds erased flash, so the first byte differs.
  d.rig.modals.Then(Press(QMessageBox::Ok));
  d.rig.Click(kKeyVerify);
  EXPECT_EQ(d.rig.Panel(1), "Verify ERROR");
  ASSERT_EQ(d.rig.modals.shown.size(), 2u);
  const Shown& box = d.rig.modals.shown[1];
  EXPECT_EQ(box.text, "Verify Error at 0x9D000000");
  EXPECT_EQ(box.icon, QMessageBox::Critical);
  EXPECT_EQ(box.title, "flashdesk");
}

// --- The least size, and an enlarged window -----------------------------------

// Every panel as wide as its text (panel 1 as its widest own text), all
// toolbar buttons shown, the bar and the note inside the client area.
void ExpectNothingCut(FrmBootload& window) {
  StatusPanels* bar = window.StatusBar();
  for (int i = 1; i <= kPanelCount; ++i) {
    QLabel* panel = bar->Panel(i);
    const int text = panel->fontMetrics().horizontalAdvance(panel->text());
    EXPECT_GE(panel->contentsRect().width(), text)
        << "panel " << i << " \"" << panel->text().toStdString() << "\"";
    EXPECT_LE(panel->geometry().right(), bar->width()) << "panel " << i;
  }
  const QLabel* first = bar->Panel(1);
  for (const std::string& own : PanelOneTexts()) {
    EXPECT_GE(first->contentsRect().width(),
              first->fontMetrics().horizontalAdvance(QString::fromStdString(own)))
        << own;
  }
  auto* extension = window.Toolbar()->findChild<QWidget*>("qt_toolbar_ext_button");
  EXPECT_TRUE(extension == nullptr || !extension->isVisible()) << "buttons hidden in the toolbar";
  const QLabel* note = window.NoteLabel();
  EXPECT_LE(note->heightForWidth(note->width()), note->height())
      << "the note \"" << note->text().toStdString() << "\"";
  const QWidget* client = window.centralWidget();
  for (const QWidget* part : {static_cast<const QWidget*>(window.ProgressBar()),
                              static_cast<const QWidget*>(window.NoteLabel())}) {
    EXPECT_LE(part->geometry().right(), client->width()) << part->objectName().toStdString();
    EXPECT_LE(part->geometry().bottom(), client->height()) << part->objectName().toStdString();
  }
}

TEST(LeastSize, CutsNothingOffConnectedOrNot) {
  Desk d;
  FrmBootload& window = *d.rig.window;
  window.resize(1, 1);
  QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  ExpectNothingCut(window);
  // A failed connection's note, whole.
  d.link.openDefault = -1;
  d.rig.Click(kKeyConnect);
  ASSERT_FALSE(d.Note().empty());
  window.resize(1, 1);
  QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  ExpectNothingCut(window);
  d.link.openDefault = 7;
  d.rig.Click(kKeyConnect);
  ASSERT_EQ(d.rig.Panel(3), "Tavix T32 Simulator");
  // The device's name widened the window as it came.
  ExpectNothingCut(window);
  window.resize(1, 1);
  QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  ExpectNothingCut(window);
}

// Enlarged after the About box and every popup have been shown, the window
// shows its controls and nothing else: no popup, no About entry, no button.
TEST(Enlarged, ShowsNothingStray) {
  Desk d;
  FrmBootload& window = *d.rig.window;
  d.rig.modals.Then(AboutOk());
  d.rig.modals.Then(ChooseEntry(1));
  QTest::mouseRelease(window.Toolbar(), Qt::RightButton, Qt::NoModifier,
                      QPoint(window.Toolbar()->width() - 4, 4));
  for (const int panel : {4, 5}) {
    d.rig.modals.Then(ChooseEntry(0));
    d.rig.PressPanel(panel, Qt::RightButton);
  }
  ASSERT_TRUE(d.rig.modals.Done());
  for (const QSize size : {QSize(900, 400), QSize(1600, 900)}) {
    window.resize(size);
    QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QApplication::processEvents();
    std::set<std::string> shown;
    for (const QWidget* w : window.findChildren<QWidget*>()) {
      if (!w->isVisible()) continue;
      shown.insert(w->objectName().isEmpty() ? w->metaObject()->className()
                                             : w->objectName().toStdString());
      if (const auto* button = qobject_cast<const QAbstractButton*>(w)) {
        EXPECT_NE(button->text(), "About") << "a stray button";
      }
    }
    const std::set<std::string> expected = {
        "Toolbar1",         "Toolbar1.Open",  "Toolbar1.Clear",  "QToolBarSeparator",
        "Toolbar1.Connect", "Toolbar1.Write", "Toolbar1.Verify", "Toolbar1.Erase",
        "Toolbar1.Run",     "ClientArea",     "txtOperation",    "ProgressBar1",
        "lblNote",          "StatusBar1",     "Panel1",          "Panel2",
        "Panel3",           "Panel4",         "Panel5"};
    EXPECT_EQ(shown, expected) << size.width() << "x" << size.height();
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (top != &window) {
        EXPECT_FALSE(top->isVisible()) << top->objectName().toStdString();
      }
    }
  }
}

}  // namespace
}  // namespace flashdesk::testing
