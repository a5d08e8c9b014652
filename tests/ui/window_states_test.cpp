// The window's controls, progress bar, message boxes, start-up and the
// About box.
#include "tests/ui/window_rig.h"

namespace flashdesk::testing {
namespace {

// One flag word and the enabled state it must give to three groups of controls. Words 0 and 4
// expect the same states, and so do 2 and 3.
struct StateCase {
  int32_t flags;
  bool commands;  // Open and Connect
  bool device;    // Write, Verify, Erase, Run
  bool entries;   // the port and bit-rate entries
};

// All rows run on one window, so each call has to set the states outright in both directions: word
// 4 must enable Open and Connect again after word 3 has disabled them.
TEST(ControlStates, FlagWordsZeroToFour) {
  const StateCase cases[] = {
      {0, true, false, true},   {1, true, true, true},  {2, false, false, false},
      {3, false, false, false}, {4, true, false, true},
  };
  // The link and the clock are declared before the rig because the window is built on references
  // to them; locals are destroyed in reverse order, so both outlive the window.
  FakeLink link;
  FakeClock clock;
  WindowRig rig(link, clock, kStandardSettings);
  rig.Start();
  // The whole table runs once with Connect up and once with it pressed, which shows that the
  // enabled states depend on the flag word and not on the button.
  for (const bool pressed : {false, true}) {
    for (const StateCase& c : cases) {
      SCOPED_TRACE("flag word " + std::to_string(c.flags) + (pressed ? ", pressed" : ""));
      rig.window->SetConnectPressed(pressed);
      // This call comes after SetConnectPressed, so the ConnectPressed check below also proves
      // that a flag word leaves the pressed state alone.
      rig.window->SetControlStates(c.flags);
      EXPECT_EQ(rig.Enabled(kKeyOpen), c.commands);
      EXPECT_EQ(rig.Enabled(kKeyConnect), c.commands);
      for (const char* key : {kKeyWrite, kKeyVerify, kKeyErase, kKeyRun}) {
        EXPECT_EQ(rig.Enabled(key), c.device) << key;
      }
      // Clear stays enabled for every word, even 2 and 3, which disable the other toolbar buttons
      // checked here.
      EXPECT_TRUE(rig.Enabled(kKeyClear));
      EXPECT_EQ(rig.window->ConnectPressed(), pressed);
      // Menu entries count from 1. The nine ports here and the eight bit rates below follow the
      // entries column, which differs from the device column for words 0 and 4.
      for (int i = 1; i <= 9; ++i) {
        EXPECT_EQ(rig.window->MenuEntry(Menu::PortSettings, i)->isEnabled(), c.entries);
      }
      for (int i = 1; i <= 8; ++i) {
        EXPECT_EQ(rig.window->MenuEntry(Menu::BitRateSettings, i)->isEnabled(), c.entries);
      }
      EXPECT_TRUE(rig.window->MenuEntry(Menu::About, 1)->isEnabled());
    }
  }
}

// Sets the maximum and then the value on one bar, row after row, so a new maximum also meets the
// value left by the row before: 1200 is still set when the third row lowers the maximum to 1000.
TEST(ProgressBar, NeverFailsAndShowsFullAtOrAboveTheMaximum) {
  struct Case {
    float maximum, value;
    int percent;
  };
  // The rows cover a value above the maximum (1 of 0.5), one equal to it, one at zero and two
  // fractions: 600 of 1200 is 50 percent and 1 of 4 is 25.
  const Case cases[] = {{0.5f, 1.0f, 100},     {2.0078125f, 1200.0f, 100}, {1000.0f, 1000.0f, 100},
                        {1200.0f, 600.0f, 50}, {2.0078125f, 0.0f, 0},      {4.0f, 1.0f, 25}};
  FakeLink link;
  FakeClock clock;
  WindowRig rig(link, clock, kStandardSettings);
  rig.Start();
  QProgressBar* bar = rig.window->ProgressBar();
  for (const Case& c : cases) {
    rig.window->SetProgressMaximum(c.maximum);
    rig.window->SetProgressValue(c.value);
    // The percentage comes from the bar's own range, so the test does not fix how many steps the
    // bar has. The division truncates, so a bar one step short of full would read below 100 and
    // fail.
    EXPECT_EQ(100 * (bar->value() - bar->minimum()) / (bar->maximum() - bar->minimum()), c.percent)
        << c.value << " of " << c.maximum;
    // The maximum must read back as it was given, even where the value exceeds it; exact
    // comparison works because these floats are only stored, not computed.
    EXPECT_EQ(rig.window->ProgressMaximum(), c.maximum);
  }
  // A maximum set below the value shows full until the value is set again.
  rig.window->SetProgressMaximum(100.0f);
  // Half full at first, 50 of 100. Lowering the maximum to 2 leaves 50 far above it, so the bar
  // must go to full without a new value.
  rig.window->SetProgressValue(50.0f);
  rig.window->SetProgressMaximum(2.0f);
  EXPECT_EQ(bar->value(), bar->maximum());
  // Now 1 of 2 has to bring the bar back from full to half, so showing full is not a state that
  // sticks.
  rig.window->SetProgressValue(1.0f);
  EXPECT_EQ(bar->value(), (bar->maximum() - bar->minimum()) / 2);
}

TEST(MessageBox, ButtonSetsAnswersTitleAndLineBreak) {
  struct Case {
    int buttons;
    int shown;                          // the box's standard buttons
    QMessageBox::StandardButton press;  // NoButton: closed without a button
    int answer;
  };
  // Each button set is tried with every button it has and once closed without one. Closing counts
  // as OK where OK is the only button, as Cancel for OK and Cancel, and as No for Yes and No.
  const Case cases[] = {
      {kButtonsOk, QMessageBox::Ok, QMessageBox::Ok, kAnswerOk},
      {kButtonsOk, QMessageBox::Ok, QMessageBox::NoButton, kAnswerOk},
      {kButtonsOkCancel, QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok, kAnswerOk},
      {kButtonsOkCancel, QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel, kAnswerCancel},
      {kButtonsOkCancel, QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::NoButton,
       kAnswerCancel},
      {kButtonsYesNo, QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes, kAnswerYes},
      {kButtonsYesNo, QMessageBox::Yes | QMessageBox::No, QMessageBox::No, kAnswerNo},
      {kButtonsYesNo, QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton, kAnswerNo},
  };
  FakeLink link;
  FakeClock clock;
  WindowRig rig(link, clock, kStandardSettings);
  rig.Start();
  for (const Case& c : cases) {
    SCOPED_TRACE("buttons " + std::to_string(c.buttons) + " press " + std::to_string(c.press));
    // Emptying the record makes the size check below count the boxes of this row alone.
    rig.modals.shown.clear();
    // The answer has to be queued before ShowMessage, since the modal hook takes it while the box
    // is up; with an empty queue the script records a failure and closes the box.
    rig.modals.Then(c.press == QMessageBox::NoButton ? CancelDialog() : Press(c.press));
    // With no title passed the box is titled "flashdesk", and the CR LF in the text must arrive as
    // a single LF.
    EXPECT_EQ(rig.window->ShowMessage("first\r\nsecond", c.buttons, std::nullopt), c.answer);
    ASSERT_EQ(rig.modals.shown.size(), 1u);
    const Shown& box = rig.modals.shown[0];
    EXPECT_EQ(box.title, "flashdesk");
    EXPECT_EQ(box.text, "first\nsecond");
    EXPECT_EQ(box.buttons, c.shown);
    EXPECT_TRUE(box.noIcon);
  }
  // A title that is passed replaces the default one.
  rig.modals.Then(Press(QMessageBox::Ok));
  rig.window->ShowMessage("x", kButtonsOk, std::string("Own Title"));
  EXPECT_EQ(rig.modals.shown.back().title, "Own Title");
}

// --- Start-up ---------------------------------------------------------------

struct StartCase {
  const char* name;
  // When false the rig writes no file at all, which differs from a file whose section is empty;
  // both must end in a core error.
  bool withFile;
  const char* settings;
  // True when start-up must stop with an error in panel 1 instead of reaching "Not connected...".
  bool coreError;
  // Indexes of the checked menu entries, counted from 1; an empty list means that no entry is
  // checked.
  std::vector<int> portMarks, rateMarks;
  // Panels 4 and 5 show the port and the bit rate. After a failed start they can still read "COM1"
  // and "9600" while the device fields below hold an empty name and 0.
  const char* panel4;
  const char* panel5;
  const char* portName;
  int32_t bitRate;
  const char* savedPort;  // what the file holds afterwards
  const char* savedRate;
};
// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// StartCase; a failing case is then printed by its name.
void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

class StartUp : public ::testing::TestWithParam<StartCase> {};

// Every row gets its own window and settings file, so nothing carries over from one start to the
// next. The checks after the branch hold for good and failed starts alike, which pins down how far
// a failed start got.
TEST_P(StartUp, RestoresTheSavedChoiceOrStopsWithCoreError) {
  const StartCase& c = GetParam();
  FakeLink link;
  FakeClock clock;
  WindowRig rig(link, clock, c.settings, c.withFile);
  rig.Start();
  if (c.coreError) {
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The next check asks for some text after the prefix.
    EXPECT_EQ(rig.Panel(1).rfind("Core error:  ", 0), 0u) << rig.Panel(1);
    EXPECT_GT(rig.Panel(1).size(), std::string("Core error:  ").size());
  } else {
    EXPECT_EQ(rig.Panel(1), "Not connected...");
    EXPECT_EQ(rig.Panel(2), " ");
    EXPECT_EQ(rig.Panel(3), " ");
    EXPECT_EQ(rig.Caption(), "Disconnected");
  }
  EXPECT_EQ(rig.Marks(Menu::PortSettings), c.portMarks);
  EXPECT_EQ(rig.Marks(Menu::BitRateSettings), c.rateMarks);
  EXPECT_EQ(rig.Panel(4), c.panel4);
  EXPECT_EQ(rig.Panel(5), c.panel5);
  EXPECT_EQ(rig.window->Form().Device().PortName, c.portName);
  EXPECT_EQ(rig.window->Form().Device().LinkBitRate, c.bitRate);
  // Read back from the file after start-up. A good start leaves the plain number, so "09" becomes
  // "9" and "+5" becomes "5"; a failed one leaves the text as it was, such as "abc" or "12".
  EXPECT_EQ(rig.Saved(kKeyPortIndex), c.savedPort);
  EXPECT_EQ(rig.Saved(kKeyBitRateIndex), c.savedRate);
  EXPECT_EQ(rig.window->Form().Image().ImageExtent, 0);
  EXPECT_TRUE(rig.Enabled(kKeyOpen));
  EXPECT_FALSE(rig.Enabled(kKeyWrite));
  EXPECT_EQ(link.calls.size(), 0u) << "start-up opens no port";
}

// The failing rows show the order of the steps. The port is restored before the bit rate, so a bad
// rate still leaves COM5 chosen, while a bad port leaves the rate mark at 6. Text that is no
// number, or 70000, fails before the marks change and entry 2 stays checked; 12 is a valid number
// without an entry, so the old mark is already gone. A bit-rate index of 0 clears its mark in the
// same way.
INSTANTIATE_TEST_SUITE_P(
    Settings, StartUp,
    ::testing::Values(StartCase{"NoFile", false, "", true, {2}, {6}, "COM1", "9600", "", 0, "", ""},
                      StartCase{"EmptySection",
                                true,
                                "[VERURUVIDE]\r\n",
                                true,
                                {2},
                                {6},
                                "COM1",
                                "9600",
                                "",
                                0,
                                "",
                                ""},
                      StartCase{"Com3At115200",
                                true,
                                "[VERURUVIDE]\r\nportindex=3\r\nbitrateindex=8\r\n",
                                false,
                                {3},
                                {8},
                                "COM3",
                                "115200",
                                "COM3",
                                115200,
                                "3",
                                "8"},
                      StartCase{"LeadingZeroAndBlanksRewritten",
                                true,
                                "[VERURUVIDE]\r\nportindex=09\r\nbitrateindex= 1 \r\n",
                                false,
                                {9},
                                {1},
                                "COM9",
                                "1200",
                                "COM9",
                                1200,
                                "9",
                                "1"},
                      StartCase{"SignedIndex",
                                true,
                                "[VERURUVIDE]\r\nportindex=+5\r\nbitrateindex=8\r\n",
                                false,
                                {5},
                                {8},
                                "COM5",
                                "115200",
                                "COM5",
                                115200,
                                "5",
                                "8"},
                      StartCase{"PortIndexWithNoEntry",
                                true,
                                "[VERURUVIDE]\r\nportindex=12\r\nbitrateindex=8\r\n",
                                true,
                                {},
                                {6},
                                "COM1",
                                "9600",
                                "",
                                0,
                                "12",
                                "8"},
                      StartCase{"PortIndexNotANumber",
                                true,
                                "[VERURUVIDE]\r\nportindex=abc\r\nbitrateindex=8\r\n",
                                true,
                                {2},
                                {6},
                                "COM1",
                                "9600",
                                "",
                                0,
                                "abc",
                                "8"},
                      StartCase{"PortIndexOutOfRange",
                                true,
                                "[VERURUVIDE]\r\nportindex=70000\r\nbitrateindex=8\r\n",
                                true,
                                {2},
                                {6},
                                "COM1",
                                "9600",
                                "",
                                0,
                                "70000",
                                "8"},
                      StartCase{"BitRateIndexZero",
                                true,
                                "[VERURUVIDE]\r\nportindex=5\r\nbitrateindex=0\r\n",
                                true,
                                {5},
                                {},
                                "COM5",
                                "9600",
                                "COM5",
                                0,
                                "5",
                                "0"},
                      StartCase{"BitRateIndexMissing",
                                true,
                                "[VERURUVIDE]\r\nportindex=5\r\n",
                                true,
                                {5},
                                {6},
                                "COM5",
                                "9600",
                                "COM5",
                                0,
                                "5",
                                ""}),
    [](const ::testing::TestParamInfo<StartCase>& info) { return std::string(info.param.name); });

// Expected places are given in twips, 1/1440 inch, and converted at the window's own resolution,
// so the test does not depend on the screen. At 96 dpi, 15 twips make a pixel and the window is
// 400 by 128.
TEST(StartUpLayout, OuterSizeAndPlacesFollowTheTwips) {
  FakeLink link;
  FakeClock clock;
  WindowRig rig(link, clock, kStandardSettings);
  rig.Start();
  const double dpi = rig.window->logicalDpiX();
  const auto px = [dpi](int twips) { return TwipsToPixels(twips, dpi); };
  QApplication::processEvents();
  // The frame geometry includes the title bar and borders, so the size is that of the whole window
  // and not of its client area.
  EXPECT_EQ(rig.window->frameGeometry().size(), QSize(px(6000), px(1920)));
  const QWidget* client = rig.window->centralWidget();
  // Mapped to the window and not to the central widget, so the offsets count from the window's own
  // corner.
  const QPoint label = rig.window->OperationLabel()->mapTo(rig.window.get(), QPoint(0, 0));
  const QPoint bar = rig.window->ProgressBar()->mapTo(rig.window.get(), QPoint(0, 0));
  EXPECT_EQ(label, QPoint(px(540), px(495)));
  EXPECT_EQ(bar, QPoint(px(540), px(855)));
  EXPECT_EQ(rig.window->ProgressBar()->size(), QSize(px(2775), px(255)));
  EXPECT_EQ(rig.window->Toolbar()->height(), px(360));
  EXPECT_EQ(rig.window->StatusBar()->height(), px(255));
  // Only a lower bound, as this panel may be wider than 600 twips.
  EXPECT_GE(rig.window->StatusBar()->Panel(1)->width(), px(600));
  EXPECT_NE(client, nullptr);
  EXPECT_EQ(rig.window->windowTitle(), "Corvax Boot Loader");
  EXPECT_FALSE(rig.window->windowIcon().isNull());
}

// --- About box --------------------------------------------------------------

TEST(AboutBox, TextsPlaceAndTheThreeWaysToClose) {
  FakeLink link;
  FakeClock clock;
  WindowRig rig(link, clock, kStandardSettings);
  rig.Start();
  // Each way of closing is a responder that gets the open box; the two keys are sent to the box
  // itself and not to its button.
  const std::vector<std::pair<const char*, Responder>> closers = {
      {"OK", AboutOk()},
      {"Enter", [](QWidget& w) { QTest::keyClick(&w, Qt::Key_Return); }},
      {"Escape", [](QWidget& w) { QTest::keyClick(&w, Qt::Key_Escape); }},
  };
  for (const auto& [how, closer] : closers) {
    SCOPED_TRACE(how);
    // Starts as true so that the check after the call also fails if the responder never ran.
    bool stillOpen = true;
    // The init-capture copies the closer, because a structured binding cannot be captured directly
    // before C++20. The other captures are references, which is sound as the responder runs before
    // this loop pass ends.
    rig.modals.Then([&, closer = closer](QWidget& w) {
      // A cast to a reference throws when another widget is shown, so the checks below never work
      // on a wrong type.
      auto& about = dynamic_cast<FrmAbout&>(w);
      EXPECT_EQ(about.windowTitle(), "About Corvax Boot Loader");
      EXPECT_EQ(about.lblTitle->text(), "Corvax Boot Loader");
      EXPECT_EQ(about.lblVersion->text(), "Version 1.2.1");
      EXPECT_EQ(about.cmdOK->text(), "OK");
      const double dpi = about.logicalDpiX();
      // Centred over the window that owns it.
      const QPoint offset = about.frameGeometry().center() - rig.window->frameGeometry().center();
      // Two pixels of slack, across and down together, allow for the rounding of centres to whole
      // pixels.
      EXPECT_LE(offset.manhattanLength(), 2) << offset.x() << "," << offset.y();
      // This size leaves the frame out, unlike the main window's check; at 96 dpi it is 382 by 119
      // pixels.
      EXPECT_EQ(about.size(), QSize(TwipsToPixels(5730, dpi), TwipsToPixels(1785, dpi)));
      EXPECT_EQ(about.parentWidget(), rig.window.get());
      // The closer runs last, after the texts and places have been read from the open box, and
      // visibility is sampled right after it, before anything else could hide the box.
      closer(w);
      stillOpen = w.isVisible();
    });
    rig.window->ShowAboutBox();
    EXPECT_FALSE(stillOpen) << "the box did not close by itself";
    EXPECT_TRUE(rig.modals.Done());
  }
}

}  // namespace
}  // namespace flashdesk::testing
