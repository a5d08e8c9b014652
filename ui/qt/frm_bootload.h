// frmBootload: the main window. It draws, forwards its events to the
// window's logic (BootloadForm) and implements the window operations with Qt
// widgets. The controls keep their design names as object names.
#pragma once

#include <QMainWindow>
#include <QPixmap>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "ui/logic/bootload_form.h"
#include "ui/logic/form_ops.h"

class QAction;
class QDialog;
class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QMimeData;
class QLabel;
class QMenu;
class QProgressBar;
class QToolBar;

namespace flashdesk {

class StatusPanels;

class FrmBootload : public QMainWindow, public FormOps {
  Q_OBJECT

 public:
  FrmBootload(Link& link, Clock& clock, SettingsFile settings);
  ~FrmBootload() override;

  // Window load (start-up); call once before showing the window.
  void Load();

  // Tests only: called, instead of waiting, with each modal widget the
  // window shows (a QMessageBox, the QFileDialog, frmAbout, a popup QMenu)
  // once it is shown; the hook answers it (clicks a button, picks a file,
  // triggers an entry or closes it) and returns.
  using ModalHook = std::function<void(QWidget& modal)>;
  void SetModalHook(ModalHook hook) { modalHook_ = std::move(hook); }

  BootloadForm& Form() { return form_; }
  // Toolbar buttons 1 to 9 (3 and 8 are separators) and by key.
  QAction* ToolbarButton(int index) const { return buttons_.at(static_cast<size_t>(index - 1)); }
  QAction* ToolbarButton(const std::string& key) const;
  QToolBar* Toolbar() const { return Toolbar1; }
  StatusPanels* StatusBar() const { return StatusBar1; }
  QLabel* OperationLabel() const { return txtOperation; }
  QProgressBar* ProgressBar() const { return ProgressBar1; }
  QMenu* PopupMenu(Menu menu) const;
  // Entry `index` (from 1) of a popup menu.
  QAction* MenuEntry(Menu menu, int index) const;
  float ProgressValue() const { return progressValue_; }

  // WindowOps
  void SetPanelText(int panel, const std::string& text) override;
  std::string PanelText(int panel) const override;
  void SetOperationCaption(const std::string& text) override;
  void SetProgressMaximum(float maximum) override;
  float ProgressMaximum() const override { return progressMaximum_; }
  void SetProgressValue(float value) override;
  void ProcessPendingEvents() override;
  int ShowMessage(const std::string& prompt, int buttons,
                  const std::optional<std::string>& title) override;
  int ShowErrorMessage(const std::string& prompt, int buttons,
                       const std::optional<std::string>& title) override;
  void SetPointer(Pointer pointer) override;
  void SetConnectPressed(bool pressed) override;
  bool ConnectPressed() const override;
  void SetControlStates(int32_t flags) override;
  // FormOps
  void SetOuterSizeTwips(int width, int height) override;
  void SetMenuChecked(Menu menu, int index, bool checked) override;
  std::string ShowOpenFileDialog(const FileDialogSetup& setup) override;
  void ShowAboutBox() override;
  int ShowPopup(Menu menu) override;
  void SetTitle(const std::string& title) override;
  void SetNote(const std::string& text) override;

  QLabel* NoteLabel() const { return lblNote; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void BuildToolbar();
  void BuildClientArea();
  void BuildMenus();
  void ConnectEvents();
  void ApplyOuterSize();
  void PlaceNote();
  void FitToContents();
  void UpdateProgressBar();
  int ShowBox(const std::string& prompt, int buttons, const std::optional<std::string>& title,
              bool error);
  // The local file a drag brings, when the window may take it now.
  std::string DroppableFile(const QMimeData* data) const;
  int Pixels(int twips) const;
  // Runs a handler of the logic; a failure that no guard caught is shown in
  // panel 1 instead of ending the program.
  template <typename Handler>
  void Guarded(Handler handler);
  // Shows a modal dialog: through the test hook when one is set.
  void RunModal(QDialog& dialog);

  QToolBar* Toolbar1 = nullptr;
  StatusPanels* StatusBar1 = nullptr;
  QLabel* txtOperation = nullptr;
  QProgressBar* ProgressBar1 = nullptr;
  QLabel* lblNote = nullptr;
  QWidget* clientArea_ = nullptr;
  std::vector<QPixmap> ImageList2;
  QMenu* M_PortSettings = nullptr;
  QMenu* M_BitRateSettings = nullptr;
  QMenu* M_About = nullptr;
  std::array<QAction*, 9> M_FPPort{};
  std::array<QAction*, 8> M_FPBaud{};
  QAction* M_About1 = nullptr;
  std::array<QAction*, 9> buttons_{};
  std::array<std::string, 5> panelTexts_;

  double dpi_ = 96.0;
  float progressMaximum_ = 100.0f;
  float progressValue_ = 0.0f;
  QSize outerSize_;  // requested outer size in pixels; empty until set
  ModalHook modalHook_;
  // Last: it is built on the window's operations above.
  BootloadForm form_;
};

}  // namespace flashdesk
