/*
 * Turns the window's events into device procedures, saved settings and window updates. Load
 * restores the saved port and bit rate by the same path as a menu choice. ToolbarButtonClick maps
 * a key to a command, and write, verify and erase run inside RunDeviceProcedure, which shows the
 * busy state before the call and the outcome after it. The commands share device_, image_ and
 * ctx_, so an import or a connect decides what later ones work on. A close request can arrive
 * while a procedure is under way: changing_ then tells CloseRequested whether to ask, and Unload
 * shuts gate_ last.
 */
#include "ui/logic/bootload_form.h"

#include <cctype>
#include <exception>
#include <filesystem>
#include <limits>
#include <system_error>
#include <utility>

#include "image/hex_file.h"
#include "platform/core_error.h"
#include "platform/program_path.h"
#include "session/connect.h"
#include "session/status_texts.h"
#include "ui/logic/control_states.h"

namespace flashdesk {
namespace {

inline constexpr int kPanelStatus = 1;
inline constexpr int kPanelPort = 4;
inline constexpr int kPanelBitRate = 5;

// What differs between the port menu and the bit-rate menu in a choice.
struct EntryMenu {
  Menu menu;
  const char* const* captions;
  int count;
  int panel;
  const char* key;
  const char* what;
};

// A value other than PortSettings yields the bit-rate entry, so a further menu with entries of its
// own needs its own case here.
const EntryMenu& EntryMenuOf(Menu menu) {
  static const EntryMenu kPort{
      Menu::PortSettings, kPortEntries.data(), static_cast<int>(kPortEntries.size()),
      kPanelPort,         kKeyPortIndex,       "port"};
  static const EntryMenu kBitRate{
      Menu::BitRateSettings, kBitRateEntries.data(), static_cast<int>(kBitRateEntries.size()),
      kPanelBitRate,         kKeyBitRateIndex,       "bit-rate"};
  return menu == Menu::PortSettings ? kPort : kBitRate;
}

// The HEX check takes a relative path from the program's own folder: the
// folder becomes the process's current folder before the import, and stays
// so. False when it cannot be entered.
bool EnterProgramFolder() {
  // The error_code overload reports a missing or forbidden folder without throwing; the catch is
  // for exceptions such as one raised while the program's folder is worked out.
  try {
    std::error_code error;
    std::filesystem::current_path(ProgramDir(), error);
    return !error;
  } catch (const std::exception&) {
    return false;
  }
}

// The folder the file dialog opens in: the last one used, while it exists.
std::string LastFolder(const SettingsFile& settings) {
  const std::string folder =
      settings.ReadSettingText(kSectionSaved, kKeyLastFolder, kFolderMaxChars);
  std::error_code error;
  // An empty result stands for "no folder to suggest". A folder deleted since the last run ends up
  // here too, because is_directory with an error code returns false instead of throwing.
  return !folder.empty() && std::filesystem::is_directory(folder, error) ? folder : std::string();
}

// Strips spaces and tabs only, so a line break stays and makes the number parsers refuse the text.
// A text of nothing but blanks comes back empty.
std::string Trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string();
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

}  // namespace

// The sum is kept in 64 bits and narrowed only after the range check. " -12 " is trimmed, the sign
// is remembered, the digits give 12, and the result is -12. A lone sign is refused like an empty
// text.
int16_t ParseSavedIndex(const std::string& text) {
  const std::string t = Trimmed(text);
  size_t pos = 0;
  bool negative = false;
  if (pos < t.size() && (t[pos] == '+' || t[pos] == '-')) {
    negative = t[pos] == '-';
    ++pos;
  }
  if (pos == t.size()) throw CoreError("saved value \"" + text + "\" is not a number");
  int64_t value = 0;
  for (; pos < t.size(); ++pos) {
    // isdigit is undefined for negative values, which a plain char above 127 may have, hence the
    // cast.
    const unsigned char c = static_cast<unsigned char>(t[pos]);
    if (!std::isdigit(c)) throw CoreError("saved value \"" + text + "\" is not a number");
    value = value * 10 + (c - '0');
    if (value > 100000) break;  // already out of range; stop before it can overflow
  }
  if (negative) value = -value;
  // The sign has been applied by now, so "-32768" passes while "32768" is refused.
  if (value < std::numeric_limits<int16_t>::min() || value > std::numeric_limits<int16_t>::max()) {
    throw CoreError("saved value \"" + text + "\" is out of range");
  }
  return static_cast<int16_t>(value);
}

uint32_t ParseSavedReadWait(const std::string& text) {
  const std::string t = Trimmed(text);
  constexpr size_t kMostDigits = 3;  // "300"
  // Three characters at most keep value at 999 or below, so the loop cannot overflow. The limit
  // counts characters, not size: "050" gives 50, but "0050" falls back to the standard wait. A
  // sign also falls back, as it is no digit.
  if (t.empty() || t.size() > kMostDigits) return kReadWaitMs;
  uint32_t value = 0;
  for (const char c : t) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return kReadWaitMs;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  return value <= kReadWaitMs ? value : kReadWaitMs;
}

// Members are initialised in the order the class declares them: gate_ comes first because the
// three wrappers take it, and ctx_ last because it is built from them. The plain link is kept
// beside the gated one so that Unload can close the port directly.
BootloadForm::BootloadForm(FormOps& window, Link& link, Clock& clock, SettingsFile settings)
    : window_(window, gate_),
      gatedLink_(link, gate_),
      gatedClock_(clock, gate_),
      link_(link),
      settings_(std::move(settings)),
      ctx_{gatedLink_, window_, gatedClock_, device_} {}

void BootloadForm::Load() {
  try {
    LoadSteps();
  } catch (const std::exception& failure) {
    window_.SetPanelText(kPanelStatus, texts::kStatusCoreError + std::string(failure.what()));
  }
}

void BootloadForm::LoadSteps() {
  window_.SetOuterSizeTwips(kOuterWidthTwips, kOuterHeightTwips);
  image_.ImageExtent = 0;
  window_.SetControlStates(kStateNotConnected);
  // Each choice also disconnects, sets the menu marks and writes the index back. A bad saved port
  // index throws here, so the bit rate is not restored and Load shows the failure in panel 1.
  PortEntryChosen(ParseSavedIndex(settings_.ReadSetting(kSectionSaved, kKeyPortIndex)));
  BitRateEntryChosen(ParseSavedIndex(settings_.ReadSetting(kSectionSaved, kKeyBitRateIndex)));
  window_.SetPanelText(kPanelStatus, texts::kStatusNotConnected);
}

void BootloadForm::ShowUncaught(const char* description) {
  window_.SetPanelText(kPanelStatus, texts::kStatusCoreError + std::string(description));
}

void BootloadForm::Unload() {
  // Makes a second call harmless, for instance when the window's close event follows a
  // CloseRequested that has already unloaded.
  if (gate_.IsShut()) return;
  if (device_.LinkHandle > 0) {
    link_.CloseTavix(device_.LinkHandle);
    device_.LinkHandle = 0;
  }
  gate_.Shut();
}

void BootloadForm::PortEntryChosen(int index) { ChooseEntry(Menu::PortSettings, index); }
void BootloadForm::BitRateEntryChosen(int index) { ChooseEntry(Menu::BitRateSettings, index); }

void BootloadForm::ChooseEntry(Menu menu, int index) {
  const EntryMenu& m = EntryMenuOf(menu);
  // An open connection belongs to the old port and bit rate, so it is closed before either
  // changes; the user has to connect again.
  DisconnectDevice(ctx_);
  // A failed connection's reason was about the port and bit rate before.
  ShowNote(std::string());
  for (int entry = 1; entry <= m.count; ++entry)
    window_.SetMenuChecked(menu, entry, entry == index);
  // Checked after the marks are set: an index without an entry leaves the menu with no mark, but
  // the device's port, its bit rate and the saved index stay unchanged.
  if (index < 1 || index > m.count) {
    throw CoreError("no " + std::string(m.what) + " entry " + std::to_string(index));
  }
  // Entries count from 1 and captions from 0: bit-rate entry 4 reads captions[3], "9600", which
  // becomes LinkBitRate 9600.
  const std::string caption = m.captions[index - 1];
  if (menu == Menu::PortSettings) {
    device_.PortName = caption;
  } else {
    device_.LinkBitRate = std::stoi(caption);
  }
  window_.SetPanelText(m.panel, caption);
  window_.SetControlStates(kStateNotConnected);
  settings_.WriteSetting(std::to_string(index), kSectionSaved, m.key);
}

void BootloadForm::ToolbarButtonClick(const std::string& key) {
  using Command = void (BootloadForm::*)();
  // A new toolbar command needs a row here; a key without one falls through the loop and does
  // nothing.
  struct Entry {
    const char* key;
    Command command;
  };
  static constexpr Entry kCommands[] = {
      {kKeyOpen, &BootloadForm::OpenCommand},   {kKeyConnect, &BootloadForm::ConnectCommand},
      {kKeyWrite, &BootloadForm::WriteCommand}, {kKeyVerify, &BootloadForm::VerifyCommand},
      {kKeyErase, &BootloadForm::EraseCommand}, {kKeyRun, &BootloadForm::RunCommand},
  };
  if (gate_.IsShut()) return;
  for (const Entry& entry : kCommands) {
    if (key == entry.key) {
      (this->*entry.command)();
      return;
    }
  }
}

void BootloadForm::OpenCommand() {
  const FileDialogSetup setup{kOpenDialogTitle, kOpenDialogFilter, 1, kOpenDialogHideReadOnly,
                              LastFolder(settings_)};
  const std::string chosen = window_.ShowOpenFileDialog(setup);
  if (chosen.empty()) return;
  LoadChosenFile(chosen);
}

void BootloadForm::LoadChosenFile(const std::string& path) {
  // Set before the import because ImportChosenFile reads the path from this member. It therefore
  // names the last file tried, even a refused one, unlike the title.
  hexFilePath_ = path;
  // The next dialog opens where this file was found; a failed write of the
  // settings is not reported, as for the port and bit rate.
  settings_.WriteSetting(FolderOf(path), kSectionSaved, kKeyLastFolder);
  const bool imported = ImportChosenFile() > 0;
  window_.SetPanelText(kPanelStatus,
                       imported ? texts::kStatusHexImported : texts::kStatusHexInvalid);
  // The title names the file the image came from: a refused file leaves
  // the image, and so the title, as they were.
  if (imported) window_.SetTitle(TitleForLoadedFile(path));
}

void BootloadForm::OpenKey() {
  if (OpenAvailable()) OpenCommand();
}

void BootloadForm::FileDropped(const std::string& path) {
  if (OpenAvailable() && !path.empty()) LoadChosenFile(path);
}

bool BootloadForm::OpenAvailable() const {
  // Applies the rule that enables the button to the flags now set, so the shortcut and the drop
  // are refused during a device procedure just as the button is.
  return !gate_.IsShut() && ControlStatesFor(window_.ControlFlags()).open;
}

bool BootloadForm::CloseRequested() {
  if (gate_.IsShut()) return true;
  // Only a write or an erase sets changing_, so closing during a verify or when idle asks nothing.
  if (changing_ != Changing::kNothing) {
    // A second close while the question is up waits for its answer.
    if (askingToClose_) return false;
    askingToClose_ = true;
    const int answer = window_.ShowMessage(CloseQuestion(changing_), kButtonsYesNo, std::nullopt);
    askingToClose_ = false;
    if (answer != kAnswerYes) return false;
  }
  Unload();
  return true;
}

void BootloadForm::ShowNote(const std::string& text) {
  // note_ mirrors what the window shows, so an unchanged text causes no redraw. Notes must go
  // through here to keep the two in step.
  if (text == note_) return;
  note_ = text;
  window_.SetNote(text);
}

int16_t BootloadForm::ImportChosenFile() {
  // A folder that cannot be entered fails the check as a file that cannot
  // be read does.
  if (!EnterProgramFolder()) {
    window_.ShowMessage(texts::kMessageHexFileError, kButtonsOk, std::nullopt);
    return kHexUnreadable;
  }
  return ImportHexFile(image_, hexFilePath_, window_);
}

void BootloadForm::ConnectCommand() {
  // Panel 1 shows how connecting ended in the words every front end uses;
  // the note beside the progress bar says why it failed.
  if (window_.ConnectPressed()) {
    // Clears the reason of an earlier failure, so it does not stand beside the new attempt while
    // that runs.
    ShowNote(std::string());
    const ConnectOutcome outcome = ConnectDevice(ctx_, settings_);
    ShowNote(ConnectFailureNote(outcome, device_.PortName, device_.LinkBitRate));
  } else {
    DisconnectDevice(ctx_);
  }
}

bool BootloadForm::Confirmed(const char* what) {
  const std::string prompt = std::string(what) + texts::kQuestionContinue;
  return window_.ShowMessage(prompt, kButtonsYesNo, std::string(texts::kTitleConfirm)) != kAnswerNo;
}

bool BootloadForm::ImageLoadedOrSaid() {
  // An extent of 0 means that no image is loaded, the state LoadSteps sets at start-up.
  if (image_.ImageExtent != 0) return true;
  window_.ShowMessage(texts::kMessageNoHexData, kButtonsOk, std::nullopt);
  return false;
}

template <typename Procedure>
void BootloadForm::RunDeviceProcedure(const char* running, Procedure procedure, const char* failed,
                                      Changing changing) {
  // The destructor resets changing_ on every way out, including an exception from the procedure.
  // Otherwise a later close would still ask about a write or erase that has ended.
  struct Under {
    Changing& now;
    ~Under() { now = Changing::kNothing; }
  } under{changing_};
  changing_ = changing;
  window_.SetPointer(Pointer::Busy);
  window_.SetControlStates(kStateBusy);
  window_.SetPanelText(kPanelStatus, running);
  // Read afresh for each command, as every setting is.
  ctx_.readWaitMs = ParseSavedReadWait(settings_.ReadSetting(kSectionSaved, kKeyReadWait));
  const bool succeeded = procedure();
  window_.SetPanelText(kPanelStatus, succeeded ? texts::kStatusSuccess : failed);
  window_.SetControlStates(kStateConnected);
  window_.SetPointer(Pointer::Default);
}

void BootloadForm::WriteCommand() {
  // The question comes before the image check, so a user without a loaded file confirms first and
  // is then told that there is no data.
  if (!Confirmed(texts::kQuestionOverwrite)) return;
  if (!ImageLoadedOrSaid()) return;
  RunDeviceProcedure(
      texts::kStatusProgramming, [this] { return WriteDevice(ctx_, image_); },
      texts::kStatusWriteFailed, Changing::kWrite);
}

void BootloadForm::VerifyCommand() {
  if (!ImageLoadedOrSaid()) return;
  // No Changing argument is passed: a verify leaves the flash as it is, so the window may close
  // without a question.
  RunDeviceProcedure(
      texts::kStatusVerifying, [this] { return VerifyDevice(ctx_, image_); },
      texts::kStatusVerifyError);
}

void BootloadForm::EraseCommand() {
  if (!Confirmed(texts::kQuestionErase)) return;
  RunDeviceProcedure(
      texts::kStatusErasing, [this] { return EraseDevice(ctx_); }, texts::kStatusEraseError,
      Changing::kErase);
}

void BootloadForm::RunCommand() {
  RunApplication(ctx_);
  DisconnectDevice(ctx_);
  // Set after the disconnect so that this is the text left standing in panel 1.
  window_.SetPanelText(kPanelStatus, texts::kStatusRunMode);
}

// Only remembers the panel, because the mouse-down event does not say which one it hit. The value
// starts at 0, so a right press before the first panel click opens nothing.
void BootloadForm::StatusBarPanelClick(int panel) { clickedPanel_ = static_cast<int16_t>(panel); }

void BootloadForm::StatusBarMouseDown(MouseButton button) {
  if (button != MouseButton::Right || gate_.IsShut()) return;
  switch (clickedPanel_) {
    case 1:
      ShowAboutMenu();
      break;
    case kPanelPort:
      // Only a positive result counts as a choice; anything else leaves the port and the
      // connection alone.
      if (const int index = window_.ShowPopup(Menu::PortSettings); index > 0) {
        PortEntryChosen(index);
      }
      break;
    case kPanelBitRate:
      if (const int index = window_.ShowPopup(Menu::BitRateSettings); index > 0) {
        BitRateEntryChosen(index);
      }
      break;
    default:
      break;
  }
}

void BootloadForm::ToolbarMouseUp(MouseButton button) {
  if (button == MouseButton::Right && !gate_.IsShut()) ShowAboutMenu();
}

void BootloadForm::ShowAboutMenu() {
  // The About box belongs to the opening of the popup, not to its entry:
  // choosing "About" afterwards does nothing.
  window_.ShowAboutBox();
  window_.ShowPopup(Menu::About);
}

}  // namespace flashdesk
