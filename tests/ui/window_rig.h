// What the window tests share: a temporary folder with a settings file, a
// HEX file writer, the real window built on a chosen link and clock, and a
// script of answers for the modal widgets the window shows (message boxes,
// the file dialog, the About box, popups), given through the window's modal
// hook so that no test waits for a dialog.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QToolBar>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/fake_clock.h"
#include "tests/support/fake_link.h"
#include "tests/support/temp_folder.h"
#include "ui/logic/twips.h"
#include "ui/qt/frm_about.h"
#include "ui/qt/frm_bootload.h"
#include "ui/qt/status_panels.h"

namespace flashdesk::testing {

using TempDir = TempFolder;

inline void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// An Intel HEX file that puts `bytes` at the start of program flash
// (physical 0x1D000000), 16 bytes a record.
inline std::string HexFor(const std::vector<uint8_t>& bytes) {
  auto record = [](int length, int address, int type, const uint8_t* data) {
    char text[80];
    int sum = length + (address >> 8) + (address & 0xFF) + type;
    std::string line;
    std::snprintf(text, sizeof text, ":%02X%04X%02X", length, address, type);
    line = text;
    for (int i = 0; i < length; ++i) {
      std::snprintf(text, sizeof text, "%02X", data[i]);
      line += text;
      sum += data[i];
    }
    std::snprintf(text, sizeof text, "%02X\r\n", (0x100 - (sum & 0xFF)) & 0xFF);
    return line + text;
  };
  const uint8_t upper[2] = {0x1D, 0x00};
  std::string hex = record(2, 0, 0x04, upper);
  for (size_t at = 0; at < bytes.size(); at += 16) {
    const int n = static_cast<int>(std::min<size_t>(16, bytes.size() - at));
    hex += record(n, static_cast<int>(at), 0x00, bytes.data() + at);
  }
  return hex + record(0, 0, 0x01, nullptr);
}

// One modal widget as the window showed it.
struct Shown {
  std::string kind;  // "message", "file", "about", "popup"
  std::string name;  // the object name (the popup's menu name)
  std::string title;
  std::string text;  // a message box's text
  int buttons = 0;   // a message box's standard buttons
  bool noIcon = true;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  std::string folder;  // the file dialog's folder
};

using Responder = std::function<void(QWidget&)>;

// Answers the modal widgets in the order they are shown and records them.
class ModalScript {
 public:
  void Attach(FrmBootload& window) {
    window.SetModalHook([this](QWidget& modal) { Respond(modal); });
  }
  void Then(Responder responder) { responders_.push_back(std::move(responder)); }
  bool Done() const { return responders_.empty(); }

  std::vector<Shown> shown;

 private:
  void Respond(QWidget& modal) {
    shown.push_back(Describe(modal));
    if (responders_.empty()) {
      ADD_FAILURE() << "unexpected " << shown.back().kind << " " << shown.back().name << " ["
                    << shown.back().text << "]";
      modal.close();
      return;
    }
    Responder next = std::move(responders_.front());
    responders_.pop_front();
    next(modal);
  }
  static Shown Describe(QWidget& modal) {
    Shown s;
    s.name = modal.objectName().toStdString();
    s.title = modal.windowTitle().toStdString();
    if (auto* box = qobject_cast<QMessageBox*>(&modal)) {
      s.kind = "message";
      s.text = box->text().toStdString();
      s.buttons = static_cast<int>(box->standardButtons());
      s.noIcon = box->icon() == QMessageBox::NoIcon;
      s.icon = box->icon();
    } else if (auto* dialog = qobject_cast<QFileDialog*>(&modal)) {
      s.kind = "file";
      s.folder = dialog->directory().absolutePath().toStdString();
    } else if (qobject_cast<FrmAbout*>(&modal)) {
      s.kind = "about";
    } else if (qobject_cast<QMenu*>(&modal)) {
      s.kind = "popup";
    }
    return s;
  }

  std::deque<Responder> responders_;
};

// Responders.
inline Responder Press(QMessageBox::StandardButton button) {
  return [button](QWidget& modal) {
    auto* box = qobject_cast<QMessageBox*>(&modal);
    ASSERT_NE(box, nullptr) << "a message box was expected";
    QAbstractButton* b = box->button(button);
    ASSERT_NE(b, nullptr) << "the box has no such button";
    b->click();
  };
}
inline Responder PickFile(std::string path) {
  return [path](QWidget& modal) {
    auto* dialog = qobject_cast<QFileDialog*>(&modal);
    ASSERT_NE(dialog, nullptr) << "the file dialog was expected";
    dialog->selectFile(QString::fromStdString(path));
    static_cast<QDialog*>(dialog)->accept();
  };
}
inline Responder CancelDialog() {
  return [](QWidget& modal) { modal.close(); };
}
inline Responder AboutOk() {
  return [](QWidget& modal) {
    auto* about = qobject_cast<FrmAbout*>(&modal);
    ASSERT_NE(about, nullptr) << "the About box was expected";
    about->cmdOK->click();
  };
}
// Triggers entry `index` (from 1) of the popup, or dismisses it for 0.
inline Responder ChooseEntry(int index) {
  return [index](QWidget& modal) {
    auto* menu = qobject_cast<QMenu*>(&modal);
    ASSERT_NE(menu, nullptr) << "a popup was expected";
    if (index > 0) menu->actions().at(index - 1)->trigger();
  };
}

// Clicks entry `index` (from 1) of the popup with a mouse button, as a user
// does; the popups take the right button as well as the left.
inline Responder ClickEntry(int index, Qt::MouseButton button) {
  return [index, button](QWidget& modal) {
    auto* menu = qobject_cast<QMenu*>(&modal);
    ASSERT_NE(menu, nullptr) << "a popup was expected";
    const QPoint at = menu->actionGeometry(menu->actions().at(index - 1)).center();
    QTest::mouseMove(menu, at);
    QTest::mouseClick(menu, button, Qt::NoModifier, at);
  };
}

// The real window on a link, a clock and a settings file in a temp folder.
struct WindowRig {
  explicit WindowRig(Link& link, Clock& clock, const std::string& settingsText = "",
                     bool withSettings = true) {
    if (withSettings) WriteText(settingsPath, settingsText);
    window = std::make_unique<FrmBootload>(link, clock, SettingsFile(settingsPath));
    modals.Attach(*window);
  }

  // Start-up and show, as the program does.
  void Start() {
    window->Load();
    window->show();
    QApplication::processEvents();
  }

  std::string Panel(int i) const { return window->PanelText(i); }
  std::string Caption() const { return window->OperationLabel()->text().toStdString(); }
  bool Enabled(const char* key) const { return window->ToolbarButton(key)->isEnabled(); }
  void Click(const char* key) { window->ToolbarButton(key)->trigger(); }
  bool Checked(Menu menu, int index) const { return window->MenuEntry(menu, index)->isChecked(); }
  // Indexes of the checked entries of a menu.
  std::vector<int> Marks(Menu menu) const {
    std::vector<int> marks;
    const int n = window->PopupMenu(menu)->actions().size();
    for (int i = 1; i <= n; ++i) {
      if (Checked(menu, i)) marks.push_back(i);
    }
    return marks;
  }
  std::string Saved(const char* key) const {
    return SettingsFile(settingsPath).ReadSetting(kSectionSaved, key);
  }
  // A press of `button` in the middle of status panel `panel`.
  void PressPanel(int panel, Qt::MouseButton button) {
    StatusPanels* bar = window->StatusBar();
    QTest::mousePress(bar, button, Qt::NoModifier, bar->Panel(panel)->geometry().center());
  }

  TempDir dir;
  std::string settingsPath = dir.File("flashdesk.INI");
  ModalScript modals;
  std::unique_ptr<FrmBootload> window;
};

// Settings for a window that starts on COM3 at 115200 bit/s.
inline constexpr const char* kStandardSettings =
    "[VERURUVIDE]\r\nportindex=3\r\nbitrateindex=8\r\n"
    "[DEVICELIST]\r\n42=Tavix T32 Simulator\r\n";

}  // namespace flashdesk::testing
