// Connecting, the toolbar commands, the popups and closing the window while
// a procedure runs, on the scripted link where the exchange must be exact.
#include <QCursor>
#include <QTimer>

#include "client/link.h"
#include "tests/ui/window_rig.h"

namespace flashdesk::testing {
namespace {

using Names = std::vector<std::string>;

// The saved indexes count from 1: portindex=3 is COM3, and bitrateindex=8 is kBitRateEntries[7],
// 115200. The [PORTS] line turns COM3 into the path handed to OpenTavix, and the [DEVICELIST]
// number is the device id whose name panel 3 shows once connected.
constexpr const char* kPortsSettings =
    "[VERURUVIDE]\r\nportindex=3\r\nbitrateindex=8\r\n"
    "[DEVICELIST]\r\n42=Tavix T32 Simulator\r\n"
    "[PORTS]\r\nCOM3=/dev/flashdesk-test-port\r\n";

// A window started on COM3 (mapped to a test path) at 115200 bit/s, with a
// device behind the scripted link.
struct Bench {
  // The device and the clock are tied to the link before Start, so the window runs against a link
  // that is fully set up from its first event on.
  Bench() : rig(link, clock, kPortsSettings) {
    device.Attach(link);
    link.clock = &clock;
    rig.Start();
  }
  // ASSERT needs a function returning void, and it leaves only this helper: after a failed connect
  // the calling test still goes on, with one failure already recorded.
  void Connect() {
    rig.Click(kKeyConnect);
    ASSERT_EQ(rig.Panel(1), "Device found...");
  }
  // Opens a HEX file with these bytes through the Open command.
  void Open(const std::vector<uint8_t>& bytes) {
    // The answer is queued before the click because the dialog opens and closes inside Click. Each
    // Open also leaves one entry in modals.shown, so a test that calls it finds its own first box
    // at index 1.
    const std::string path = rig.dir.File("image.hex");
    WriteText(path, HexFor(bytes));
    rig.modals.Then(PickFile(path));
    rig.Click(kKeyOpen);
    ASSERT_EQ(rig.Panel(1), "HEX file imported...");
  }
  // `first` is an index into link.calls, usually its size taken before an action. When nothing was
  // called since, the result is empty.
  Names CallsSince(size_t first) const {
    Names names;
    for (size_t i = first; i < link.calls.size(); ++i) names.push_back(link.calls[i].function);
    return names;
  }

  // The order of these members matters. The rig is built from link and clock, so they must come
  // before it. Members are destroyed in reverse, so the rig goes first, while the link, device and
  // clock it works with still exist.
  FakeLink link;
  FakeDevice device;
  FakeClock clock;
  WindowRig rig;
};

// The bytes run 1, 8, 15 and so on modulo 256. As 7 is odd, 256 neighbouring bytes are all
// different, so data stored a few bytes off its place does not compare equal by chance.
std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
  return bytes;
}

// --- Connect ------------------------------------------------------------------

TEST(Connect, FindsTheDeviceOnTheMappedPort) {
  Bench b;
  // The first two syncs find no device and the third does, which gives the three SyncTavix calls
  // in the expected list.
  b.link.syncResults = {0, 0, 1};
  b.rig.Click(kKeyConnect);
  EXPECT_EQ(b.rig.Panel(1), "Device found...");
  EXPECT_EQ(b.rig.Panel(2), "Corvax BL V1.2");
  EXPECT_EQ(b.rig.Panel(3), "Tavix T32 Simulator");
  EXPECT_EQ(b.rig.Panel(4), "COM3");
  EXPECT_EQ(b.rig.Caption(), "Device FOUND");
  // The bar ends full although the third of up to 1000 tries succeeded: success sets it to its
  // maximum, it does not stay at the count of tries.
  EXPECT_EQ(b.rig.window->ProgressMaximum(), 1000.0f);
  EXPECT_EQ(b.rig.window->ProgressValue(), 1000.0f);
  EXPECT_TRUE(b.rig.window->ConnectPressed());
  for (const char* key : {kKeyOpen, kKeyConnect, kKeyWrite, kKeyVerify, kKeyErase, kKeyRun}) {
    EXPECT_TRUE(b.rig.Enabled(key)) << key;
  }
  // Stops the test here if nothing was called, since calls[0] would otherwise read past the end.
  ASSERT_GE(b.link.calls.size(), 1u);
  const FakeLink::Call& open = b.link.calls[0];
  // The fake link records an open in the fields it uses for other calls too: the port path is in
  // `bytes` and the bit rate in `maximum`.
  EXPECT_EQ(std::string(open.bytes.begin(), open.bytes.end()), "/dev/flashdesk-test-port");
  EXPECT_EQ(open.maximum, 115200);
  EXPECT_EQ(open.attempts, 5);
  // Before and after the version, the line is read until it has been quiet
  // for 50 ms (ten read time-outs): a reply under way before the request is
  // not taken for its answer, and a late spare reply is not left on the line.
  Names expected{"OpenTavix", "SyncTavix", "SyncTavix", "SyncTavix"};
  // Ten reads of 5 ms each make up the 50 ms of quiet. With one open, three syncs and the version
  // request between two such runs, the whole list has 25 calls. A reply on the line would add
  // reads.
  expected.insert(expected.end(), 10, "GetPacket");
  expected.push_back("SendGetPacket");
  expected.insert(expected.end(), 10, "GetPacket");
  EXPECT_EQ(b.CallsSince(0), expected);
  // Both values come from the version exchange: 512 * 1024 is 524288 bytes of flash, and id 42 is
  // what picked the name on panel 3.
  EXPECT_EQ(b.rig.window->Form().Device().DeviceFlashSize, 512 * 1024);
  EXPECT_EQ(b.rig.window->Form().Device().DeviceId, 42);
}

// The version request was sent twice (its first answer came after the read
// time-out) and the device answered both: connecting takes the spare answer
// off the line, so the write's exchanges each get their own answer.
TEST(Connect, TakesASpareVersionAnswerOffTheLine) {
  Bench b;
  // The hook puts a second answer to the same request on the device's line, in addition to the one
  // the call itself returns.
  b.link.onCall = [&](const FakeLink::Call& call) {
    if (call.function == "SendGetPacket") b.device.line.push_back(b.device.Answer(call.bytes));
  };
  b.Connect();
  // Taken off before the write, so that no later request is answered twice and the spare version
  // answer stays the only disturbance.
  b.link.onCall = nullptr;
  EXPECT_TRUE(b.device.line.empty());
  b.Open(Pattern(16));
  b.rig.modals.Then(Press(QMessageBox::Yes));
  b.rig.Click(kKeyWrite);
  EXPECT_EQ(b.rig.Panel(1), "SUCCESS");
  // The caption speaks of a verify although only Write was pressed, so it also tells that the
  // check after the programming went through.
  EXPECT_EQ(b.rig.Caption(), "Verify SUCCESS");
  EXPECT_TRUE(b.rig.modals.Done());
}

// One way for a connect to fail. `script` changes the link after the window has started and before
// the press. `calls` lists the link functions in order, with repeats of the same function in a row
// written once.
struct FailCase {
  const char* name;
  std::function<void(FakeLink&)> script;
  const char* panelAtClose;  // panel 1 while the disconnect closes the port; null: no close
  const char* panel1;
  const char* caption;
  int32_t linkHandle;
  Names calls;
};
// GoogleTest finds this overload by argument lookup and prints the case's name in its messages;
// without it a failure would show the struct as raw bytes.
void PrintTo(const FailCase& c, std::ostream* os) { *os << c.name; }

class ConnectFails : public ::testing::TestWithParam<FailCase> {};

TEST_P(ConnectFails, EndsNotConnectedWithItsTexts) {
  const FailCase& c = GetParam();
  // Built by hand instead of through Bench, so no device is attached and the replies come from the
  // link's defaults and the case's script alone.
  FakeLink link;
  FakeClock clock;
  WindowRig rig(link, clock, kPortsSettings);
  rig.Start();
  c.script(link);
  std::string panelAtClose, captionAtClose;
  // The text on panel 1 that gives the reason is replaced by "Not connected..." before Click
  // returns. It can be seen only while the port is being closed, so the hook copies it at that
  // call.
  link.onCall = [&](const FakeLink::Call& call) {
    if (call.function == "CloseTavix") {
      panelAtClose = rig.Panel(1);
      captionAtClose = rig.Caption();
    }
  };
  rig.Click(kKeyConnect);
  EXPECT_EQ(rig.Panel(1), c.panel1);
  EXPECT_EQ(rig.Caption(), c.caption);
  // A null panelAtClose means the port was not opened and so is not closed. The two strings then
  // stay empty and are not compared; the call list shows that no CloseTavix came.
  if (c.panelAtClose != nullptr) {
    EXPECT_EQ(panelAtClose, c.panelAtClose);
    EXPECT_EQ(captionAtClose, "Disconnected");
  }
  // A failed connect releases the button and leaves Connect enabled, so the next press starts a
  // new attempt rather than a disconnect.
  EXPECT_FALSE(rig.window->ConnectPressed());
  EXPECT_FALSE(rig.Enabled(kKeyWrite));
  EXPECT_TRUE(rig.Enabled(kKeyConnect));
  EXPECT_EQ(rig.window->Form().Device().LinkHandle, c.linkHandle);
  Names names;
  for (const auto& call : link.calls) {
    // Keeps a name only when it differs from the one before. A thousand SyncTavix calls in a row
    // become one entry, and so does a run of GetPacket calls, so the cases need not repeat the
    // counts.
    if (names.empty() || names.back() != call.function) names.push_back(call.function);
  }
  EXPECT_EQ(names, c.calls);
}

// Each case fails one step later than the one before: at the open, at the sync, at the version
// request. A port that was opened must be closed again, so all but the first end with CloseTavix.
// In the last case the quiet reads come before the version request but not after it.
INSTANTIATE_TEST_SUITE_P(
    Link, ConnectFails,
    ::testing::Values(FailCase{"OpenFails",
                               [](FakeLink& l) { l.openResults = {-1}; },
                               nullptr,
                               "Failed to open port...",
                               "Disconnected",
                               -1,
                               {"OpenTavix"}},
                      FailCase{"NoAnswer",
                               [](FakeLink& l) { l.syncDefault = 0; },
                               "No Comms...",
                               "Not connected...",
                               "Disconnected",
                               -1,
                               {"OpenTavix", "SyncTavix", "CloseTavix"}},
                      FailCase{
                          "NoVersion",
                          [](FakeLink& l) { l.sendGetDefault = FakeLink::Code(-3); },
                          "No firmware version available...",
                          "Not connected...",
                          "Disconnected",
                          -1,
                          {"OpenTavix", "SyncTavix", "GetPacket", "SendGetPacket", "CloseTavix"}}),
    [](const ::testing::TestParamInfo<FailCase>& info) { return std::string(info.param.name); });

// The 1000 tries match the progress bar's maximum. When they run out the bar goes back to 0
// instead of staying full.
TEST(Connect, NoAnswerTriesAThousandTimes) {
  Bench b;
  b.link.syncDefault = 0;
  b.rig.Click(kKeyConnect);
  EXPECT_EQ(b.link.Count("SyncTavix"), 1000u);
  EXPECT_EQ(b.rig.window->ProgressValue(), 0.0f);
}

TEST(Connect, OpenFailureIsRetriedByTheNextPress) {
  Bench b;
  // Scripts a single result. The second open finds the list used up and gets the link's default,
  // which succeeds.
  b.link.openResults = {-1};
  b.rig.Click(kKeyConnect);
  EXPECT_EQ(b.rig.Panel(1), "Failed to open port...");
  b.rig.Click(kKeyConnect);
  EXPECT_EQ(b.rig.Panel(1), "Device found...");
  EXPECT_EQ(b.link.Count("OpenTavix"), 2u);
}

TEST(Connect, MissingLibraryShowsCoreErrorAndKeepsTheButtonPressed) {
  // A real BoundLink, given a library name that cannot be loaded. The error is expected from the
  // press of Connect, so making the link and starting the window must both get past the absent
  // library.
  BoundLink link("libdoesnotexist.so");
  FakeClock clock;
  WindowRig rig(link, clock, kPortsSettings);
  rig.Start();
  rig.Click(kKeyConnect);
  // rfind with start position 0 can match only at the beginning, so this tests the prefix. The
  // rest of the text comes from the loader, and just the library's name is looked for in it.
  EXPECT_EQ(rig.Panel(1).rfind("Core error:  ", 0), 0u) << rig.Panel(1);
  EXPECT_NE(rig.Panel(1).find("libdoesnotexist.so"), std::string::npos) << rig.Panel(1);
  // Unlike the failures in ConnectFails, this one leaves the button down. The caption and the
  // disabled Write still show that there is no connection.
  EXPECT_TRUE(rig.window->ConnectPressed());
  EXPECT_EQ(rig.Caption(), "Disconnected");
  EXPECT_FALSE(rig.Enabled(kKeyWrite));
}

TEST(Connect, PressingConnectAgainDisconnects) {
  Bench b;
  b.Connect();
  b.rig.Click(kKeyConnect);
  EXPECT_EQ(b.rig.Panel(1), "Not connected...");
  // A cleared panel holds one space, not an empty text, so a comparison with "" would fail.
  EXPECT_EQ(b.rig.Panel(2), " ");
  EXPECT_EQ(b.rig.Panel(3), " ");
  EXPECT_FALSE(b.rig.window->ConnectPressed());
  EXPECT_FALSE(b.rig.Enabled(kKeyWrite));
  EXPECT_EQ(b.link.Count("CloseTavix"), 1u);
  // A disconnect leaves -1 as the handle, the same value as after a failed connect. Closing the
  // window leaves 0 instead, which the Close tests rely on. The flash size goes back to 0, so
  // nothing of the old device is kept.
  EXPECT_EQ(b.rig.window->Form().Device().LinkHandle, -1);
  EXPECT_EQ(b.rig.window->Form().Device().DeviceFlashSize, 0);
}

// --- Toolbar commands -------------------------------------------------------

TEST(Toolbar, ClearChangesNothing) {
  Bench b;
  b.Connect();
  const std::vector<std::string> panels = {b.rig.Panel(1), b.rig.Panel(2), b.rig.Panel(3),
                                           b.rig.Panel(4), b.rig.Panel(5)};
  // The number of calls is taken before the click; finding it unchanged afterwards proves that the
  // command did not talk to the device.
  const size_t calls = b.link.calls.size();
  b.rig.Click(kKeyClear);
  for (int i = 1; i <= 5; ++i) EXPECT_EQ(b.rig.Panel(i), panels[static_cast<size_t>(i - 1)]);
  EXPECT_TRUE(b.rig.Enabled(kKeyWrite));
  EXPECT_EQ(b.rig.window->cursor().shape(), Qt::ArrowCursor);
  EXPECT_EQ(b.link.calls.size(), calls);
  EXPECT_TRUE(b.rig.modals.shown.empty());
}

TEST(Toolbar, OpenSetsUpTheDialogAndImports) {
  Bench b;
  const std::string path = b.rig.dir.File("firmware.HEX");
  WriteText(path, HexFor(Pattern(40)));
  // The dialog exists only while Click runs, so its set-up is checked inside the responder, which
  // then hands it to PickFile to be closed. The cast is to a reference: a window of another type
  // throws and fails the test.
  b.rig.modals.Then([&](QWidget& w) {
    auto& dialog = dynamic_cast<QFileDialog&>(w);
    EXPECT_EQ(dialog.windowTitle(), "Open HEX File");
    EXPECT_EQ(dialog.nameFilters(), (QStringList{"INHEX32 Files (*.HEX)", "All Files (*.*)"}));
    EXPECT_EQ(dialog.selectedNameFilter(), "INHEX32 Files (*.HEX)");
    EXPECT_EQ(dialog.acceptMode(), QFileDialog::AcceptOpen);
    PickFile(path)(w);
  });
  b.rig.Click(kKeyOpen);
  EXPECT_EQ(b.rig.Panel(1), "HEX file imported...");
  EXPECT_EQ(b.rig.window->Form().HexFilePath(), path);
  // ImageExtent is an end address, one past the last byte: 40 bytes starting at kFlashBase end at
  // kFlashBase + 40.
  EXPECT_EQ(b.rig.window->Form().Image().ImageExtent, kFlashBase + 40);
}

TEST(Toolbar, OpenCancelledChangesNothing) {
  Bench b;
  b.Open(Pattern(40));
  // Opening the first file left "HEX file imported..." on the panel. A text of the test's own
  // makes it visible if the cancelled command writes the same words again.
  b.rig.window->SetPanelText(1, "before");
  b.rig.modals.Then(CancelDialog());
  b.rig.Click(kKeyOpen);
  EXPECT_EQ(b.rig.Panel(1), "before");
  EXPECT_EQ(b.rig.window->Form().HexFilePath(), b.rig.dir.File("image.hex"));
  EXPECT_EQ(b.rig.window->Form().Image().ImageExtent, kFlashBase + 40);
}

TEST(Toolbar, OpenOfAMissingFileReportsInvalidAndKeepsTheImage) {
  Bench b;
  b.Open(Pattern(40));
  const std::string missing = b.rig.dir.File("typed-but-missing.hex");
  b.rig.modals.Then(PickFile(missing));
  b.rig.modals.Then(Press(QMessageBox::Ok));  // the import's own box
  b.rig.Click(kKeyOpen);
  EXPECT_EQ(b.rig.Panel(1), "Invalid HEX file...");
  // The path is already that of the absent file while the image is still the 40 bytes loaded
  // first, so the path alone does not say which file the image came from.
  EXPECT_EQ(b.rig.window->Form().HexFilePath(), missing);
  EXPECT_EQ(b.rig.window->Form().Image().ImageExtent, kFlashBase + 40);
  // Three windows in order: the dialog of the first Open, the second dialog, and the import's
  // message box at index 2.
  ASSERT_EQ(b.rig.modals.shown.size(), 3u);
  EXPECT_EQ(b.rig.modals.shown[2].kind, "message");
}

// What the window showed while a device procedure ran, seen from the link.
struct Busy {
  std::string panel1;
  // The starting values are the opposite of what a busy window shows. If the hook does not run,
  // they stay and the checks fail instead of passing unnoticed.
  bool open = true, write = true, entries = true;
  Qt::CursorShape cursor = Qt::ArrowCursor;
};

// One device command with the texts it goes through. `running`, `success` and `failure` are what
// panel 1 shows. `breakIt` is applied once the device is connected and an image is loaded, and
// also queues an answer for any box that the failure itself brings up.
struct CommandCase {
  const char* name;
  const char* key;
  bool asks;        // Yes/No question first
  bool needsImage;  // the image test
  const char* prompt;
  const char* running;
  const char* success;
  const char* failure;
  std::function<void(Bench&)> breakIt;
};
void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

class DeviceCommand : public ::testing::TestWithParam<CommandCase> {};
// A suite of its own, because answering No makes sense only for commands that ask; a verify starts
// without a question.
class AskingCommand : public ::testing::TestWithParam<CommandCase> {};

TEST_P(AskingCommand, AnsweredNoChangesNothing) {
  const CommandCase& c = GetParam();
  Bench b;
  b.Connect();
  b.Open(Pattern(600));
  const size_t calls = b.link.calls.size();
  b.rig.modals.Then(Press(QMessageBox::No));
  b.rig.Click(c.key);
  ASSERT_EQ(b.rig.modals.shown.size(), 2u);
  // Index 0 is the file dialog from Open, so the question is at index 1. Both commands use the
  // same title; only the prompt tells them apart.
  const Shown& q = b.rig.modals.shown[1];
  EXPECT_EQ(q.text, c.prompt);
  EXPECT_EQ(q.title, "Disable Bootloader...");
  EXPECT_EQ(q.buttons, QMessageBox::Yes | QMessageBox::No);
  EXPECT_EQ(b.rig.Panel(1), "HEX file imported...");
  EXPECT_EQ(b.link.calls.size(), calls);
}

TEST_P(DeviceCommand, SucceedsThroughTheBusyState) {
  const CommandCase& c = GetParam();
  Bench b;
  b.Connect();
  const std::vector<uint8_t> bytes = Pattern(600);
  b.Open(bytes);
  std::copy(bytes.begin(), bytes.end(), b.device.flash.begin());  // for a lone verify
  if (c.asks) b.rig.modals.Then(Press(QMessageBox::Yes));
  Busy seen;
  bool watched = false;
  b.link.onCall = [&](const FakeLink::Call& call) {
    // Only the first SendPacket is sampled. By then the command has set its busy state, and later
    // packets must not overwrite what was seen.
    if (watched || (call.function != "SendPacket")) return;
    watched = true;
    seen.panel1 = b.rig.Panel(1);
    seen.open = b.rig.Enabled(kKeyOpen);
    seen.write = b.rig.Enabled(kKeyWrite);
    seen.entries = b.rig.window->MenuEntry(Menu::PortSettings, 1)->isEnabled();
    seen.cursor = b.rig.window->cursor().shape();
  };
  // Click returns when the procedure has ended. The hook therefore runs inside this line, and the
  // checks on the window below it see the state afterwards.
  b.rig.Click(c.key);
  EXPECT_EQ(seen.panel1, c.running);
  EXPECT_FALSE(seen.open);
  EXPECT_FALSE(seen.write);
  EXPECT_FALSE(seen.entries);
  EXPECT_EQ(seen.cursor, Qt::BusyCursor);
  EXPECT_EQ(b.rig.Panel(1), c.success);
  EXPECT_TRUE(b.rig.Enabled(kKeyWrite));
  EXPECT_TRUE(b.rig.window->MenuEntry(Menu::PortSettings, 1)->isEnabled());
  EXPECT_EQ(b.rig.window->cursor().shape(), Qt::ArrowCursor);
  EXPECT_TRUE(b.rig.modals.Done());
}

TEST_P(DeviceCommand, FailureReturnsToTheConnectedState) {
  const CommandCase& c = GetParam();
  Bench b;
  b.Connect();
  b.Open(Pattern(600));
  // Runs before the Yes is queued, while answers are used in the order they were queued. That
  // works because the case that queues a box here, the verify, asks no question. A case doing both
  // would need the Yes first.
  c.breakIt(b);
  if (c.asks) b.rig.modals.Then(Press(QMessageBox::Yes));
  b.rig.Click(c.key);
  EXPECT_EQ(b.rig.Panel(1), c.failure);
  // A failed command does not drop the connection: all of the device commands can be tried again
  // at once.
  for (const char* key : {kKeyOpen, kKeyConnect, kKeyWrite, kKeyVerify, kKeyErase, kKeyRun}) {
    EXPECT_TRUE(b.rig.Enabled(key)) << key;
  }
  EXPECT_EQ(b.rig.window->cursor().shape(), Qt::ArrowCursor);
}

TEST_P(DeviceCommand, WithoutAnImage) {
  const CommandCase& c = GetParam();
  Bench b;
  b.Connect();
  const size_t calls = b.link.calls.size();
  // The question comes before the test for an image, so Yes is queued ahead of Ok. That makes two
  // boxes for a write, one for a verify, and just the question for an erase.
  if (c.asks) b.rig.modals.Then(Press(QMessageBox::Yes));
  if (c.needsImage) b.rig.modals.Then(Press(QMessageBox::Ok));
  b.rig.Click(c.key);
  if (c.needsImage) {
    const Shown& box = b.rig.modals.shown.back();
    EXPECT_EQ(box.text, "NO Hex Data Available. Please load a Hex file.");
    EXPECT_EQ(box.title, "flashdesk");
    EXPECT_EQ(box.buttons, QMessageBox::Ok);
    EXPECT_EQ(b.rig.modals.shown.size(), c.asks ? 2u : 1u);
    EXPECT_EQ(b.rig.Panel(1), "Device found...");
    EXPECT_EQ(b.link.calls.size(), calls);
    EXPECT_TRUE(b.rig.Enabled(kKeyWrite));
  } else {
    EXPECT_EQ(b.rig.Panel(1), c.success);  // an erase needs no image
  }
  EXPECT_TRUE(b.rig.modals.Done());
}

// The device still answers here, but with a confirm status that makes the write fail, so this
// covers a refusal and not a silent line.
const CommandCase kWriteCase{"Write",
                             kKeyWrite,
                             true,
                             true,
                             "OVERWRITE PROGRAM FLASH\nDo you want to continue?",
                             "PROGRAMMING.....",
                             "SUCCESS",
                             "Failed to write device...",
                             [](Bench& b) { b.device.confirmStatus = 0x45; }};
// The empty prompt is not compared, since a verify does not ask. Its failure opens a message box,
// so breakIt must queue an Ok as well as change the flash.
const CommandCase kVerifyCase{"Verify",
                              kKeyVerify,
                              false,
                              true,
                              "",
                              "Verifying.....",
                              "SUCCESS",
                              "Verify ERROR",
                              [](Bench& b) {
                                b.device.flash[0x210] ^= 0xFF;
                                b.rig.modals.Then(Press(QMessageBox::Ok));  // "Verify Error at"
                              }};
// The failure is made by letting every read return -1, so the erase gets no confirmation.
// needsImage is false, and WithoutAnImage therefore expects this command to succeed with nothing
// loaded.
const CommandCase kEraseCase{
    "Erase",
    kKeyErase,
    true,
    false,
    "ERASE PROGRAM FLASH CONTENTS\nDo you want to continue?",
    "ERASING.....",
    "SUCCESS",
    "Erase Error...",
    [](Bench& b) { b.link.onGet = [](const Bytes&, int32_t) { return FakeLink::Code(-1); }; }};
const auto kCaseName = [](const ::testing::TestParamInfo<CommandCase>& info) {
  return std::string(info.param.name);
};

INSTANTIATE_TEST_SUITE_P(Commands, DeviceCommand,
                         ::testing::Values(kWriteCase, kVerifyCase, kEraseCase), kCaseName);
INSTANTIATE_TEST_SUITE_P(Commands, AskingCommand, ::testing::Values(kWriteCase, kEraseCase),
                         kCaseName);

// Shows the order of the two tests: with No the command ends at the question, so the box about the
// absent image does not follow and one window is shown in all.
TEST(Toolbar, WriteAnsweredNoWithoutAnImageShowsNothingMore) {
  Bench b;
  b.Connect();
  b.rig.modals.Then(Press(QMessageBox::No));
  b.rig.Click(kKeyWrite);
  EXPECT_EQ(b.rig.modals.shown.size(), 1u);
  EXPECT_EQ(b.rig.Panel(1), "Device found...");
}

TEST(Toolbar, WriteStoresTheImageInTheDevice) {
  Bench b;
  b.Connect();
  const std::vector<uint8_t> bytes = Pattern(600);
  b.Open(bytes);
  b.rig.modals.Then(Press(QMessageBox::Yes));
  b.rig.Click(kKeyWrite);
  EXPECT_EQ(b.rig.Panel(1), "SUCCESS");
  // Compares the 600 bytes of the image with the start of the flash, where index 0 stands for the
  // address kFlashBase. Flash beyond the image is not looked at.
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), b.device.flash.begin()));
  EXPECT_EQ(b.rig.Caption(), "Verify SUCCESS");
}

TEST(Toolbar, VerifyMismatchNamesTheAddress) {
  Bench b;
  b.Connect();
  const std::vector<uint8_t> bytes = Pattern(600);
  b.Open(bytes);
  std::copy(bytes.begin(), bytes.end(), b.device.flash.begin());
  // Offset 0x210 is 528, inside the 600 bytes. The pattern there is 528 * 7 + 1 = 3697, which is
  // 0x71 as a byte, and the flip makes it 0x8E. Since all bytes before it match, the message must
  // name 0x9D000000 + 0x210.
  b.device.flash[0x210] ^= 0xFF;
  b.rig.modals.Then(Press(QMessageBox::Ok));
  b.rig.Click(kKeyVerify);
  ASSERT_EQ(b.rig.modals.shown.size(), 2u);
  EXPECT_EQ(b.rig.modals.shown[1].text, "Verify Error at 0x9D000210");
  EXPECT_EQ(b.rig.modals.shown[1].title, "flashdesk");
  EXPECT_EQ(b.rig.Caption(), "Verify ERROR");
  EXPECT_EQ(b.rig.Panel(1), "Verify ERROR");
}

TEST(Toolbar, RunStartsTheApplicationAndDisconnects) {
  Bench b;
  b.Connect();
  b.rig.Click(kKeyRun);
  // Run ends in a disconnect but keeps its own text on panel 1, where a plain disconnect shows
  // "Not connected...".
  EXPECT_EQ(b.rig.Panel(1), "Run mode is set...");
  EXPECT_EQ(b.rig.Panel(2), " ");
  EXPECT_EQ(b.rig.Panel(3), " ");
  EXPECT_FALSE(b.rig.window->ConnectPressed());
  EXPECT_TRUE(b.rig.Enabled(kKeyOpen));
  EXPECT_TRUE(b.rig.Enabled(kKeyConnect));
  for (const char* key : {kKeyWrite, kKeyVerify, kKeyErase, kKeyRun}) {
    EXPECT_FALSE(b.rig.Enabled(key)) << key;
  }
  ASSERT_FALSE(b.link.requests.empty());
  // The run request must be the last thing sent, with the port closed after it: once the port is
  // closed the request could no longer reach the device.
  EXPECT_EQ(b.link.requests.back(), Bytes(6, 0x00));
  EXPECT_EQ(b.link.calls.back().function, "CloseTavix");
  EXPECT_TRUE(b.rig.modals.shown.empty());
}

// --- Popups -----------------------------------------------------------------

struct PopupCase {
  const char* name;
  int panel;
  Qt::MouseButton button;
  Names shown;  // kinds and names of what opens
};
void PrintTo(const PopupCase& c, std::ostream* os) { *os << c.name; }

class StatusBarPopup : public ::testing::TestWithParam<PopupCase> {};

TEST_P(StatusBarPopup, ChosenByThePanelUnderThePointer) {
  const PopupCase& c = GetParam();
  Bench b;
  for (const std::string& what : c.shown) {
    // Menu entries count from 1, so 0 picks none of them and the popup closes without a choice.
    // The answers are queued in the order in which the case expects the windows.
    b.rig.modals.Then(what == "about" ? AboutOk() : ChooseEntry(0));
  }
  b.rig.PressPanel(c.panel, c.button);
  Names shown;
  // The About box is known by its kind and the menus by their names, so both are brought into one
  // list that can be compared with the case.
  for (const Shown& s : b.rig.modals.shown) shown.push_back(s.kind == "about" ? "about" : s.name);
  EXPECT_EQ(shown, c.shown);
  // The panel is remembered even when nothing opens, as for panels 2 and 3 and for the left button
  // on panel 4.
  EXPECT_EQ(b.rig.window->Form().ClickedPanel(), c.panel);
  EXPECT_EQ(b.rig.Panel(1), "Not connected...");
}

INSTANTIATE_TEST_SUITE_P(
    Panels, StatusBarPopup,
    ::testing::Values(PopupCase{"Status", 1, Qt::RightButton, {"about", "M_About"}},
                      PopupCase{"Version", 2, Qt::RightButton, {}},
                      PopupCase{"Device", 3, Qt::RightButton, {}},
                      PopupCase{"Port", 4, Qt::RightButton, {"M_PortSettings"}},
                      PopupCase{"BitRate", 5, Qt::RightButton, {"M_BitRateSettings"}},
                      PopupCase{"PortLeftButton", 4, Qt::LeftButton, {}}),
    [](const ::testing::TestParamInfo<PopupCase>& info) { return std::string(info.param.name); });

TEST(Popups, NothingOpensBeforeAPanelWasClicked) {
  Bench b;
  StatusPanels* bar = b.rig.window->StatusBar();
  // Below the panels' frames but inside the bar: no panel there.
  const QRect last = bar->Panel(5)->geometry();
  // QRect::right() is left + width - 1, the last column still inside the panel, so adding 1 gives
  // the first point past panel 5.
  const QPoint outside(last.right() + 1, last.center().y());
  // Guards the test's own aim: if the point lay on a panel, the press would open a popup or record
  // a click and the checks below would mean nothing.
  ASSERT_EQ(bar->PanelAt(outside), 0);
  QTest::mousePress(bar, Qt::RightButton, Qt::NoModifier, outside);
  EXPECT_EQ(b.rig.window->Form().ClickedPanel(), 0);
  EXPECT_TRUE(b.rig.modals.shown.empty());
}

TEST(Popups, ToolbarRightReleaseShowsAboutThenItsInertEntry) {
  Bench b;
  QToolBar* toolbar = b.rig.window->Toolbar();
  const QWidget* open = toolbar->widgetForAction(b.rig.window->ToolbarButton(kKeyOpen));
  const QPoint overButton = open->geometry().center();
  const QPoint overEmpty(toolbar->width() - 3, toolbar->height() / 2);
  // Pressing over a button and over the bare bar must do the same, so one loop runs both. The list
  // of shown windows is emptied each time to let the indexes start at 0 again.
  for (const QPoint& at : {overButton, overEmpty}) {
    b.rig.modals.shown.clear();
    b.rig.modals.Then(AboutOk());
    b.rig.modals.Then(ChooseEntry(1));  // "About" does nothing
    QTest::mouseRelease(toolbar, Qt::RightButton, Qt::NoModifier, at);
    ASSERT_EQ(b.rig.modals.shown.size(), 2u);
    EXPECT_EQ(b.rig.modals.shown[0].kind, "about");
    EXPECT_EQ(b.rig.modals.shown[1].name, "M_About");
  }
  EXPECT_EQ(b.rig.Panel(1), "Not connected...");
  // Entry 1 was chosen in the About menu while the saved port is 3. A 1 here would mean that the
  // choice had been taken for one in the port menu.
  EXPECT_EQ(b.rig.Saved(kKeyPortIndex), "3");
}

TEST(Popups, PortChoiceWhileConnectedDisconnectsAndSaves) {
  Bench b;
  b.Connect();
  // Entry 5 is COM5. Choosing another port must close the one in use, since the open handle
  // belongs to COM3.
  b.rig.modals.Then(ChooseEntry(5));
  b.rig.PressPanel(4, Qt::RightButton);
  EXPECT_EQ(b.link.Count("CloseTavix"), 1u);
  EXPECT_EQ(b.rig.Panel(1), "Not connected...");
  EXPECT_EQ(b.rig.Panel(4), "COM5");
  EXPECT_EQ(b.rig.Saved(kKeyPortIndex), "5");
  // Comparing the whole list checks two things: the new entry is marked, and the mark on the old
  // one, 3, is gone.
  EXPECT_EQ(b.rig.Marks(Menu::PortSettings), std::vector<int>{5});
  EXPECT_EQ(b.rig.window->Form().Device().PortName, "COM5");
  EXPECT_FALSE(b.rig.window->ConnectPressed());
  // The next connect opens the new entry, which no [PORTS] line maps.
  const size_t before = b.link.calls.size();
  b.rig.Click(kKeyConnect);
  ASSERT_GT(b.link.calls.size(), before);
  // `before` was the number of calls so far, so it is also the index of the first call the new
  // connect makes.
  const FakeLink::Call& open = b.link.calls[before];
  EXPECT_EQ(open.function, "OpenTavix");
  // Without a mapping the port number becomes a ttyS number one lower, as those count from 0: COM5
  // gives /dev/ttyS4.
  EXPECT_EQ(std::string(open.bytes.begin(), open.bytes.end()), "/dev/ttyS4");
}

TEST(Popups, BitRateChoiceByEitherButtonSavesAndMarks) {
  Bench b;
  const std::pair<Qt::MouseButton, int> clicks[] = {{Qt::RightButton, 2}, {Qt::LeftButton, 7}};
  for (const auto& [button, index] : clicks) {
    // The button that varies is the one used inside the popup; the popup itself is opened with the
    // right button both times.
    b.rig.modals.Then(ClickEntry(index, button));
    b.rig.PressPanel(5, Qt::RightButton);
    // The saved index counts from 1 and the array from 0, so choice 7 is kBitRateEntries[6]. The
    // same text, read as a number, must be the rate handed to the link.
    EXPECT_EQ(b.rig.Panel(5), kBitRateEntries[static_cast<size_t>(index - 1)]);
    EXPECT_EQ(b.rig.Saved(kKeyBitRateIndex), std::to_string(index));
    EXPECT_EQ(b.rig.Marks(Menu::BitRateSettings), std::vector<int>{index});
    EXPECT_EQ(b.rig.window->Form().Device().LinkBitRate,
              std::stoi(kBitRateEntries[static_cast<size_t>(index - 1)]));
  }
}

TEST(Popups, DuringAWriteTheEntriesAreDisabledButAboutOpens) {
  Bench b;
  b.Connect();
  b.Open(Pattern(600));
  b.rig.modals.Then(Press(QMessageBox::Yes));
  bool pressed = false;
  // Starts as true, so that the check for a disabled entry fails if the popup did not open.
  bool entryEnabled = true;
  b.link.onCall = [&](const FakeLink::Call& call) {
    // The write makes many GetPacket calls; the flag lets one of them start the timer. The timer
    // then fires when the running write lets events through, so the popup opens in the middle of
    // it and not inside the link call.
    if (pressed || call.function != "GetPacket") return;
    pressed = true;
    // A right click on panel 4 while the write waits: the port popup shows,
    // its entries disabled; choosing one changes nothing.
    QTimer::singleShot(0, b.rig.window.get(), [&] {
      // Queued only now, after the write's own question has taken its Yes.
      b.rig.modals.Then([&](QWidget& w) {
        // actions() counts from 0, so at(4) is the entry that ChooseEntry(5) goes on to pick,
        // COM5.
        entryEnabled = dynamic_cast<QMenu&>(w).actions().at(4)->isEnabled();
        ChooseEntry(5)(w);
      });
      b.rig.PressPanel(4, Qt::RightButton);
    });
  };
  b.rig.Click(kKeyWrite);
  EXPECT_TRUE(pressed);
  EXPECT_FALSE(entryEnabled);
  // The write reached its end with the popup open in between, and the port on the panel and in the
  // settings is still COM3.
  EXPECT_EQ(b.rig.Panel(1), "SUCCESS");
  EXPECT_EQ(b.rig.Panel(4), "COM3");
  EXPECT_EQ(b.rig.Saved(kKeyPortIndex), "3");
}

// --- Closing the window while a procedure runs --------------------------------

size_t MessageBoxes(const ModalScript& modals) {
  // Counts message boxes alone. The file dialog that Open leaves in the list would otherwise be
  // counted as a question.
  return static_cast<size_t>(std::count_if(modals.shown.begin(), modals.shown.end(),
                                           [](const Shown& s) { return s.kind == "message"; }));
}

// One procedure and the moment at which the window closes under it. `asks` is about the command's
// own question, while `closeQuestion` is the one the closing brings up, null when it asks nothing.
struct CloseCase {
  const char* name;
  const char* key;
  bool asks;
  // The close asks first (a write or an erase under way), with this text.
  const char* closeQuestion;
  const char* closeAt;  // the link call after which the window closes
  // False for the connect case: there the press of Connect is itself the procedure to be
  // interrupted, and on a connected window it would disconnect.
  bool connectFirst;
  std::function<void(Bench&)> script;
  // For the connect case this is the text from before the press, as panel 1 does not change while
  // the syncs are still being tried.
  const char* panelAfter;
};
void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.name; }

class CloseWhileRunning : public ::testing::TestWithParam<CloseCase> {};

TEST_P(CloseWhileRunning, ClosesThePortAndEndsWithoutTouchingTheWindow) {
  const CloseCase& c = GetParam();
  Bench b;
  if (c.connectFirst) {
    b.Connect();
    const std::vector<uint8_t> bytes = Pattern(1500);  // three blocks
    b.Open(bytes);
    // Gives the flash the same bytes as the image, so that a verify finds no mismatch and brings
    // up no error box before the window closes.
    std::copy(bytes.begin(), bytes.end(), b.device.flash.begin());
  }
  c.script(b);
  // Two separate Yes answers, in the order they are needed: the first lets the command start, the
  // second confirms the close while it runs.
  if (c.asks) b.rig.modals.Then(Press(QMessageBox::Yes));
  if (c.closeQuestion) b.rig.modals.Then(Press(QMessageBox::Yes));
  size_t callsAtClose = 0;
  bool armed = false;
  b.link.onCall = [&](const FakeLink::Call& call) {
    // Without the flag each further call of this kind would start another timer, and the window
    // would be closed again while it is already closing.
    if (armed || call.function != c.closeAt) return;
    armed = true;
    QTimer::singleShot(0, b.rig.window.get(), [&] {
      // Taken directly before close(), so whatever the link gets from here on was caused by the
      // closing or came after it.
      callsAtClose = b.link.calls.size();
      b.rig.window->close();
    });
  };
  // Returns only when the interrupted procedure has come back through its own code with the window
  // already closed, so the checks below also cover what it does on the way out.
  b.rig.Click(c.key);
  ASSERT_TRUE(armed);
  EXPECT_FALSE(b.rig.window->isVisible());
  EXPECT_TRUE(b.rig.window->Form().Unloaded());
  // 0 marks a handle given up by the closing window, unlike the -1 of a disconnect.
  EXPECT_EQ(b.rig.window->Form().Device().LinkHandle, 0);
  // After the close only the shut-down's own close reached the link.
  EXPECT_EQ(b.CallsSince(callsAtClose), Names{"CloseTavix"});
  // The panel still shows what it showed when the window closed.
  EXPECT_EQ(b.rig.Panel(1), c.panelAfter);
  EXPECT_TRUE(b.rig.modals.Done());
  if (c.closeQuestion) {
    ASSERT_FALSE(b.rig.modals.shown.empty());
    // The close question is the last window shown: neither the closing nor the procedure that it
    // stopped may open another after it.
    const Shown& question = b.rig.modals.shown.back();
    EXPECT_EQ(question.text, c.closeQuestion);
    EXPECT_EQ(question.title, "flashdesk");
    EXPECT_EQ(question.buttons, QMessageBox::Yes | QMessageBox::No);
  } else {
    EXPECT_EQ(MessageBoxes(b.rig.modals), c.asks ? 1u : 0u) << "closing asks nothing";
  }
}

const auto kAsIs = [](Bench&) {};
// With no reply to any read the erase cannot finish early, so it is still waiting when the timer
// closes the window.
const auto kNoReplies = [](Bench& b) {
  b.link.onGet = [](const Bytes&, int32_t) { return FakeLink::Code(-1); };
};

// The write and the erase ask before closing because stopping them leaves the flash incomplete; a
// verify or a connect changes nothing in the device and is stopped without a question. The connect
// case keeps the sync failing, so its many tries leave time for the close.
INSTANTIATE_TEST_SUITE_P(
    Procedures, CloseWhileRunning,
    ::testing::Values(
        CloseCase{"Write", kKeyWrite, true,
                  "A write is under way: closing now stops it and leaves the device "
                  "half-written.\nClose anyway?",
                  "GetPacket", true, kAsIs, "PROGRAMMING....."},
        CloseCase{"Verify", kKeyVerify, false, nullptr, "GetPacket", true, kAsIs, "Verifying....."},
        CloseCase{"Erase", kKeyErase, true,
                  "An erase is under way: closing now stops it and leaves the program flash "
                  "partly erased.\nClose anyway?",
                  "GetPacket", true, kNoReplies, "ERASING....."},
        CloseCase{"Connect", kKeyConnect, false, nullptr, "SyncTavix", false,
                  [](Bench& b) { b.link.syncDefault = 0; }, "Not connected..."}),
    [](const ::testing::TestParamInfo<CloseCase>& info) { return std::string(info.param.name); });

// Answered No, the question leaves the window open and the procedure goes
// on to its end; a second close while the question is up asks nothing more.
TEST(Close, RefusedInTheMiddleOfAWriteTheWriteGoesOn) {
  Bench b;
  b.Connect();
  b.Open(Pattern(1500));
  b.rig.modals.Then(Press(QMessageBox::Yes));
  b.rig.modals.Then([&](QWidget& w) {
    // This close() comes from inside the question of the first one. Had it asked again, the count
    // of message boxes below would be 3.
    b.rig.window->close();  // the user tries again while asked
    Press(QMessageBox::No)(w);
  });
  bool armed = false;
  b.link.onCall = [&](const FakeLink::Call& call) {
    if (armed || call.function != "GetPacket") return;
    armed = true;
    QTimer::singleShot(0, b.rig.window.get(), [&] { b.rig.window->close(); });
  };
  b.rig.Click(kKeyWrite);
  ASSERT_TRUE(armed);
  EXPECT_TRUE(b.rig.window->isVisible());
  EXPECT_FALSE(b.rig.window->Form().Unloaded());
  EXPECT_EQ(b.rig.Panel(1), "SUCCESS");
  // One is the write's own question and the other the close's.
  EXPECT_EQ(MessageBoxes(b.rig.modals), 2u);
  EXPECT_TRUE(b.rig.modals.Done());
  // Once the write has ended the window closes without a question.
  b.rig.window->close();
  // The same close() that asked during the write now goes straight through, and the count stays at
  // 2: the question depends on a procedure being under way, not on the connection, which is still
  // open here.
  EXPECT_TRUE(b.rig.window->Form().Unloaded());
  EXPECT_EQ(MessageBoxes(b.rig.modals), 2u);
}

TEST(Close, ClosesAnOpenPortAndNothingWhenNoneIsOpen) {
  {
    // Each half has a Bench in its own block, so the first window is gone before the second is
    // made and the link counts start from zero.
    Bench b;
    b.rig.window->close();
    EXPECT_EQ(b.link.Count("CloseTavix"), 0u);
  }
  {
    Bench b;
    b.Connect();
    // Read before closing, because the close sets it to 0. The link must be given this very handle
    // back.
    const int32_t handle = b.rig.window->Form().Device().LinkHandle;
    b.rig.window->close();
    ASSERT_EQ(b.link.Count("CloseTavix"), 1u);
    EXPECT_EQ(b.link.calls.back().handle, handle);
    EXPECT_EQ(b.rig.window->Form().Device().LinkHandle, 0);
  }
}

}  // namespace
}  // namespace flashdesk::testing
