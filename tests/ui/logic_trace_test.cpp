// The window's logic without a toolkit: the exact order of the window
// operations that start-up, connecting, the device commands and Run make,
// on the recording window and the scripted link.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/core_error.h"
#include "platform/program_path.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_link.h"
#include "tests/support/recording_window.h"
#include "tests/support/temp_folder.h"
#include "ui/logic/bootload_form.h"

namespace flashdesk::testing {
namespace {

using Lines = std::vector<std::string>;

// The recording window with the main window's own operations added.
class RecordingForm : public RecordingWindow, public FormOps {
 public:
  // WindowOps, through the recorder.
  void SetPanelText(int p, const std::string& t) override { RecordingWindow::SetPanelText(p, t); }
  // The qualified name makes each forward reach the recorder's version; an unqualified call here
  // would resolve to this same override and recurse without end.
  std::string PanelText(int p) const override { return RecordingWindow::PanelText(p); }
  void SetOperationCaption(const std::string& t) override {
    RecordingWindow::SetOperationCaption(t);
  }
  void SetProgressMaximum(float v) override { RecordingWindow::SetProgressMaximum(v); }
  float ProgressMaximum() const override { return RecordingWindow::ProgressMaximum(); }
  void SetProgressValue(float v) override { RecordingWindow::SetProgressValue(v); }
  void ProcessPendingEvents() override { RecordingWindow::ProcessPendingEvents(); }
  int ShowMessage(const std::string& prompt, int buttons,
                  const std::optional<std::string>& title) override {
    return RecordingWindow::ShowMessage(prompt, buttons, title);
  }
  void SetPointer(Pointer p) override { RecordingWindow::SetPointer(p); }
  void SetConnectPressed(bool pressed) override { RecordingWindow::SetConnectPressed(pressed); }
  bool ConnectPressed() const override { return RecordingWindow::ConnectPressed(); }
  void SetControlStates(int32_t flags) override { RecordingWindow::SetControlStates(flags); }

  // FormOps.
  void SetOuterSizeTwips(int width, int height) override {
    Record("outer " + std::to_string(width) + "x" + std::to_string(height));
  }
  void SetMenuChecked(Menu menu, int index, bool checked) override {
    // Only a mark being set leaves a line. Clearing the other entries stays silent, so choosing
    // port 3 reads as the single line "mark port 3".
    if (checked)
      Record(std::string(menu == Menu::PortSettings ? "mark port " : "mark rate ") +
             std::to_string(index));
  }
  std::string ShowOpenFileDialog(const FileDialogSetup& setup) override {
    // The starting folder appears only when one was given, so the line has no dangling " in "
    // otherwise.
    Record("file dialog " + setup.title +
           (setup.initialFolder.empty() ? "" : " in " + setup.initialFolder));
    // A test scripts the dialog by filling chosenFile beforehand; left alone, it returns an empty
    // string.
    return chosenFile;
  }
  void SetTitle(const std::string& title) override { Record("title " + title); }
  void SetNote(const std::string& text) override { Record("note " + text); }
  void ShowAboutBox() override { Record("about"); }
  int ShowPopup(Menu menu) override {
    // Any menu other than the two settings menus is recorded as "about".
    Record(std::string("popup ") + (menu == Menu::PortSettings      ? "port"
                                    : menu == Menu::BitRateSettings ? "rate"
                                                                    : "about"));
    return popupChoice;
  }

  std::string chosenFile;
  int popupChoice = 0;
};

// The lines a disconnect makes, with no port open.
Lines Disconnect() {
  // Panels 2 and 3 are set to a single space, not to an empty text: the first blank after the
  // number is the recorder's separator and the second is the text itself.
  return {"caption Disconnected",     "progress 0", "events",    "connect released",
          "panel 1 Not connected...", "panel 2  ",  "panel 3  ", "states 0"};
}

// Flattens the parts into one list, so a test compares order across the parts as well as within
// them.
Lines Join(std::initializer_list<Lines> parts) {
  Lines all;
  for (const Lines& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Members are built in the order they are declared, so the form comes last, after everything it is
// given, and is destroyed first. The constructor body runs after that: the settings file is
// written once the form already exists, and a test may still replace it before calling Load.
struct Rig {
  Rig() {
    // The temporary stream closes at the end of the statement, so the text is on disk before any
    // test reads it. In the traces index 3 shows as COM3, index 8 as 115200, and the device list
    // supplies the name Sim.
    std::ofstream(path) << "[VERURUVIDE]\nportindex=3\nbitrateindex=8\n[DEVICELIST]\n42=Sim\n";
    device.Attach(link);
    // The link and the form share one clock, so both work on the same simulated time.
    link.clock = &clock;
  }
  ~Rig() { std::filesystem::remove(path); }

  // The process id keeps test processes running side by side apart. Two Rigs alive at once in one
  // process would share this file, so the loops below build a new one in each pass.
  std::string path = (std::filesystem::temp_directory_path() /
                      ("flashdesk-logic-" + std::to_string(::getpid()) + ".INI"))
                         .string();
  FakeLink link;
  FakeDevice device;
  FakeClock clock;
  RecordingForm window;
  BootloadForm form{window, link, clock, SettingsFile(path)};
};

TEST(LogicTrace, StartUpRestoresThroughTheMenuChoices) {
  Rig r;
  r.form.Load();
  // Load restores each saved index as if it had been picked from its menu, so each one brings a
  // full disconnect before its mark, its panel text and "states 0".
  const Lines expected = Join({{"outer 6000x1920", "states 0"},
                               Disconnect(),
                               {"mark port 3", "panel 4 COM3", "states 0"},
                               Disconnect(),
                               {"mark rate 8", "panel 5 115200", "states 0"},
                               {"panel 1 Not connected..."}});
  EXPECT_EQ(r.window.trace, expected);
  // Two disconnects ran, yet with no port open neither of them may reach the link.
  EXPECT_TRUE(r.link.calls.empty());
}

TEST(LogicTrace, ConnectAnsweredAtTheFirstTry) {
  Rig r;
  r.form.Load();
  r.window.trace.clear();
  // Sets the field directly instead of calling SetConnectPressed, which would add a "connect
  // pressed" line to the trace just cleared.
  r.window.connectPressed = true;
  r.form.ToolbarButtonClick(kKeyConnect);
  // One try moves the progress to 1 of 1000; success then fills it to the maximum at once.
  const Lines expected = {"caption Detecting...",
                          "events",
                          "progress max 1000",
                          "events",
                          "progress 1",
                          "panel 2 Corvax BL V1.2",
                          "panel 3 Sim",
                          "panel 1 Device found...",
                          "states 1",
                          "caption Device FOUND",
                          "progress 1000"};
  EXPECT_EQ(r.window.trace, expected);
}

TEST(LogicTrace, DeviceCommandsFrameTheProcedureWithTheBusyState) {
  struct Case {
    const char* key;
    Lines before;  // up to the procedure
    const char* outcome;
  };
  // Write and erase ask first, verify does not. No answers are queued, so the recorder replies Yes
  // to the question and the procedure goes ahead.
  const Case cases[] = {
      {kKeyWrite,
       {"message [OVERWRITE PROGRAM FLASH\r\nDo you want to continue?] buttons 4 title Disable "
        "Bootloader...",
        "pointer busy", "states 2", "panel 1 PROGRAMMING....."},
       "panel 1 SUCCESS"},
      {kKeyVerify, {"pointer busy", "states 2", "panel 1 Verifying....."}, "panel 1 SUCCESS"},
      {kKeyErase,
       {"message [ERASE PROGRAM FLASH CONTENTS\r\nDo you want to continue?] buttons 4 title "
        "Disable Bootloader...",
        "pointer busy", "states 2", "panel 1 ERASING....."},
       "panel 1 SUCCESS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    Rig r;
    r.form.Load();
    r.window.connectPressed = true;
    r.form.ToolbarButtonClick(kKeyConnect);
    // A one-word image that the device already holds, so a lone verify passes.
    r.window.chosenFile = r.path + ".hex";
    // Intel HEX: the first record sets the upper address half to 1D00, the second puts bytes 01 02
    // 03 04 at offset 0, the third ends the file. The data record's checksum follows from
    // 04+01+02+03+04 = 0E, and 100 - 0E = F2 in hex.
    std::ofstream(r.window.chosenFile) << ":020000041D00DD\n:0400000001020304F2\n:00000001FF\n";
    r.form.ToolbarButtonClick(kKeyOpen);
    ASSERT_EQ(r.window.PanelText(1), "HEX file imported...");
    r.device.flash[0] = 1, r.device.flash[1] = 2, r.device.flash[2] = 3, r.device.flash[3] = 4;
    // Drops the lines from loading, connecting and opening, so the trace begins with the command
    // under test.
    r.window.trace.clear();
    r.form.ToolbarButtonClick(c.key);
    const Lines& t = r.window.trace;
    // Guards the iterator arithmetic below, which would step outside a shorter trace, and keeps
    // the compared head and tail from overlapping. The lines between them, the procedure's own,
    // are not compared.
    ASSERT_GE(t.size(), c.before.size() + 3);
    EXPECT_EQ(Lines(t.begin(), t.begin() + static_cast<long>(c.before.size())), c.before);
    EXPECT_EQ(Lines(t.end() - 3, t.end()), (Lines{c.outcome, "states 1", "pointer default"}));
    // Rig's destructor removes only the settings file, so the image has to be removed here.
    std::filesystem::remove(r.window.chosenFile);
  }
}

// The HEX check takes a relative path from the program's own folder: the
// Open command makes it the current folder before it imports, and it stays so.
TEST(LogicTrace, OpenMakesTheProgramFolderCurrentAndReadsRelativePathsFromIt) {
  const std::filesystem::path before = std::filesystem::current_path();
  TempFolder elsewhere;
  // Starts from an empty folder, so the relative name can be found only if Open really changes the
  // current folder.
  std::filesystem::current_path(elsewhere.Path());
  const std::string name = "open-relative-" + std::to_string(::getpid()) + ".hex";
  const std::filesystem::path beside = std::filesystem::path(ProgramDir()) / name;
  { std::ofstream(beside, std::ios::binary) << ":00000001FF\n"; }
  // Neither Load nor a connection is needed for Open. The Rig's own path is built from the
  // temporary folder, so the change of folder does not move its settings file.
  Rig r;
  r.window.chosenFile = name;
  r.form.ToolbarButtonClick(kKeyOpen);
  EXPECT_EQ(r.window.PanelText(1), "HEX file imported...");
  EXPECT_EQ(std::filesystem::current_path(), std::filesystem::path(ProgramDir()));
  std::filesystem::remove(beside);
  // The current folder belongs to the whole process, so it is put back for the tests that follow.
  std::filesystem::current_path(before);
}

TEST(LogicTrace, RunDisconnectsThenReportsRunMode) {
  Rig r;
  r.form.Load();
  r.window.connectPressed = true;
  r.form.ToolbarButtonClick(kKeyConnect);
  r.window.trace.clear();
  r.form.ToolbarButtonClick(kKeyRun);
  // The run caption comes first and the disconnect then replaces it, so the window ends with the
  // caption "Disconnected" and only panel 1 tells of run mode.
  const Lines expected =
      Join({{"caption Switched to Run Mode"}, Disconnect(), {"panel 1 Run mode is set..."}});
  EXPECT_EQ(r.window.trace, expected);
  // The last request sent is six zero bytes, and the last call on the link is the one that closes
  // it.
  EXPECT_EQ(r.link.requests.back(), Bytes(6, 0x00));
  EXPECT_EQ(r.link.calls.back().function, "CloseTavix");
}

TEST(LogicTrace, AboutPopupShowsTheBoxBeforeThePopup) {
  Rig r;
  r.form.Load();
  r.window.trace.clear();
  r.form.ToolbarMouseUp(MouseButton::Right);
  r.form.ToolbarMouseUp(MouseButton::Left);
  r.form.StatusBarPanelClick(1);
  r.form.StatusBarMouseDown(MouseButton::Right);
  EXPECT_EQ(r.window.trace, (Lines{"about", "popup about", "about", "popup about"}));
}

// The window's verify waits 300 ms before it reads each block's reply, and
// only a saved wait of 0 to 300 shortens that: anything else in the key is
// no value, and nothing is said about it.
TEST(LogicTrace, TheVerifyWaitsTheSavedReadWaitOrTheStandardOne) {
  struct Case {
    const char* line;  // in [VERURUVIDE]
    bool standard;
  };
  // The empty line leaves the key out altogether, while "readwait=" has the key without a value;
  // both get the standard wait. 301 is one past the limit, and "1e2" is refused rather than read
  // as 100.
  const Case cases[] = {{"", true},
                        {"readwait=0", false},
                        {"readwait=20", false},
                        {"readwait=abc", true},
                        {"readwait=-1", true},
                        {"readwait=301", true},
                        {"readwait=", true},
                        {"readwait=1e2", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Rig r;
    // Replaces the file the Rig wrote, which must happen before Load for the new line to count.
    std::ofstream(r.path) << "[VERURUVIDE]\nportindex=3\nbitrateindex=8\n"
                          << c.line << "\n[DEVICELIST]\n42=Sim\n";
    r.form.Load();
    r.window.connectPressed = true;
    r.form.ToolbarButtonClick(kKeyConnect);
    r.window.chosenFile = r.path + ".hex";
    std::ofstream(r.window.chosenFile) << ":020000041D00DD\n:0400000001020304F2\n:00000001FF\n";
    r.form.ToolbarButtonClick(kKeyOpen);
    r.device.flash[0] = 1, r.device.flash[1] = 2, r.device.flash[2] = 3, r.device.flash[3] = 4;
    // Taken after connecting and opening, so the difference covers the verify alone.
    const uint64_t slept = r.clock.slept;
    r.form.ToolbarButtonClick(kKeyVerify);
    EXPECT_EQ(r.window.PanelText(1), "SUCCESS");
    if (c.standard) {
      // The four-byte image fits in one block, so the wait is counted exactly once; more blocks
      // would multiply it.
      EXPECT_EQ(r.clock.slept - slept, kReadWaitMs);  // one block
    } else {
      EXPECT_LT(r.clock.slept - slept, kReadWaitMs);
    }
    EXPECT_EQ(r.window.messages.size(), 0u);
    std::filesystem::remove(r.window.chosenFile);
  }
}

TEST(SavedReadWait, ConvertsOnlyAWaitOfZeroTo300) {
  struct Case {
    const char* text;
    uint32_t ms;
  };
  // Surrounding blanks are dropped, but a sign is refused, unlike in ParseSavedIndex, where "+5"
  // gives 5. As 300 is both the upper limit and the fallback, the "300" and "0300" rows expect the
  // same result whether the text is accepted or not.
  const Case cases[] = {{"0", 0},    {"20", 20},   {" 150 ", 150}, {"300", 300},        {"000", 0},
                        {"", 300},   {"  ", 300},  {"301", 300},   {"-5", 300},         {"+5", 300},
                        {"5x", 300}, {"1e2", 300}, {"0300", 300},  {"99999999999", 300}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.text + "\"");
    EXPECT_EQ(ParseSavedReadWait(c.text), c.ms);
  }
}

TEST(SavedIndex, ConvertsLikeAStartUpMust) {
  struct Case {
    const char* text;
    int value;  // below -40000: a failure
  };
  // The accepted range is that of a signed 16-bit number, tested at both ends and one step beyond.
  // The failure mark -99999 lies well below -32768, so it cannot be mistaken for a valid result.
  // The twenty-digit row would overflow even a 64-bit integer and must still end in the same
  // failure.
  const Case cases[] = {{"3", 3},           {"09", 9},          {" 8 ", 8},
                        {"+5", 5},          {"-1", -1},         {"32767", 32767},
                        {"-32768", -32768}, {"", -99999},       {"   ", -99999},
                        {"abc", -99999},    {"3x", -99999},     {"+", -99999},
                        {"32768", -99999},  {"-32769", -99999}, {"99999999999999999999", -99999}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.text + "\"");
    if (c.value < -40000) {
      // Blank or malformed text throws here, whereas ParseSavedReadWait quietly falls back to its
      // standard value.
      EXPECT_THROW(ParseSavedIndex(c.text), CoreError);
    } else {
      EXPECT_EQ(ParseSavedIndex(c.text), c.value);
    }
  }
}

}  // namespace
}  // namespace flashdesk::testing
