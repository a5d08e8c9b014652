/*
 * Implements the main window with Qt widgets and hands what the user does to form_, which holds
 * the commands and calls back through the window operations defined here. Construction builds
 * toolbar, client area and menus in turn and connects their events last. Panel texts, progress
 * value and maximum and the wanted outer size are kept in members beside the widgets, so they can
 * be read back or applied again exactly. Boxes and dialogs run through RunModal and popups through
 * ShowPopup; both let modalHook_ take the place of Qt's own modal loop.
 */
#include "ui/qt/frm_bootload.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <exception>

#include "ui/logic/about.h"
#include "ui/logic/control_states.h"
#include "ui/logic/form_design.h"
#include "ui/logic/progress_fill.h"
#include "ui/logic/twips.h"
#include "ui/qt/frm_about.h"
#include "ui/qt/images.h"
#include "ui/qt/status_panels.h"

namespace flashdesk {
namespace {

struct ButtonSet {
  int buttons;
  std::initializer_list<QMessageBox::StandardButton> shown;
};
// The first row is also the fallback for an unknown set, and the first button of each row becomes
// the box's default, so the order matters in both directions.
const ButtonSet kButtonSets[] = {
    {kButtonsOk, {QMessageBox::Ok}},
    {kButtonsOkCancel, {QMessageBox::Ok, QMessageBox::Cancel}},
    {kButtonsYesNo, {QMessageBox::Yes, QMessageBox::No}},
};

struct Answer {
  QMessageBox::StandardButton button;
  int answer;
};
// Each button used in kButtonSets needs a row here; a click on one without a row would count as
// the negative answer.
constexpr Answer kAnswers[] = {
    {QMessageBox::Ok, kAnswerOk},
    {QMessageBox::Cancel, kAnswerCancel},
    {QMessageBox::Yes, kAnswerYes},
    {QMessageBox::No, kAnswerNo},
};

// The answer of a box closed without a button: the negative one of its set.
int AnswerWithoutButton(int buttons) {
  if (buttons == kButtonsYesNo) return kAnswerNo;
  if (buttons == kButtonsOkCancel) return kAnswerCancel;
  return kAnswerOk;
}

// "a\r\nb" shows as two lines.
QString PromptText(const std::string& prompt) {
  QString text = QString::fromLocal8Bit(prompt.data(), static_cast<qsizetype>(prompt.size()));
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  return text;
}

// The filter's pairs as Qt's "desc (pattern)" filters.
QStringList NameFilters(const std::string& filter) {
  QStringList filters;
  for (const auto& [description, pattern] : FilterPairs(filter)) {
    const QString text = QString::fromLocal8Bit(description.c_str());
    // Qt takes the pattern from the parentheses. "All files" with "*.*" becomes "All files (*.*)",
    // while a description that already has a parenthesis is kept whole and its separate pattern is
    // not used. One filter comes out per pair, in order, which keeps filterIndex valid.
    filters << (text.contains('(') ? text
                                   : text + " (" + QString::fromLocal8Bit(pattern.c_str()) + ")");
  }
  return filters;
}

QString Local(const std::string& text) {
  return QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

// form_ receives this window before any control exists, so its constructor must not call a window
// operation; start-up work belongs in Load.
FrmBootload::FrmBootload(Link& link, Clock& clock, SettingsFile settings)
    : form_(*this, link, clock, std::move(settings)) {
  setObjectName("frmBootload");
  setWindowTitle(QString::fromLatin1(kWindowTitle));
  setWindowIcon(QIcon(WindowIconPixmap()));
  setContextMenuPolicy(Qt::PreventContextMenu);
  // Read before anything is built, because every conversion from twips below uses it.
  dpi_ = logicalDpiX();
  QFont small = font();
  small.setPointSize(kFontPoints);
  // Set ahead of the controls, so that adjustSize in BuildClientArea measures the caption in the
  // small font.
  setFont(small);
  setAcceptDrops(true);
  ImageList2 = flashdesk::ImageList2();
  // The images must be loaded by now, and BuildClientArea reads the toolbar's size hint, so this
  // order is fixed.
  BuildToolbar();
  BuildClientArea();
  BuildMenus();
  ConnectEvents();
  // Takes over the design's texts, so PanelText answers correctly even before the first
  // SetPanelText.
  for (int i = 1; i <= kPanelCount; ++i) {
    panelTexts_[static_cast<size_t>(i - 1)] = StatusBar1->Panel(i)->text().toStdString();
  }
  // 325 x 101 pixels at 96 dots per inch, unless the minimum sizes ask for more.
  resize(Pixels(kDesignClientWidth), Pixels(kDesignClientHeight));
}

// Runs before Qt deletes the child widgets, so Unload can still use the window's controls.
FrmBootload::~FrmBootload() { form_.Unload(); }

int FrmBootload::Pixels(int twips) const { return TwipsToPixels(twips, dpi_); }

void FrmBootload::BuildToolbar() {
  Toolbar1 = new QToolBar(this);
  Toolbar1->setObjectName("Toolbar1");
  Toolbar1->setMovable(false);
  Toolbar1->setFloatable(false);
  Toolbar1->setContextMenuPolicy(Qt::PreventContextMenu);
  Toolbar1->setIconSize(QSize(kImageSize, kImageSize));
  Toolbar1->setFixedHeight(Pixels(kToolbarHeight));
  Toolbar1->setToolButtonStyle(Qt::ToolButtonIconOnly);
  addToolBar(Qt::TopToolBarArea, Toolbar1);
  // Separators take a slot too, which keeps the slots in line with the constants counted from 1:
  // kConnectButton is 4 and lies in buttons_[3].
  for (size_t i = 0; i < std::size(kToolbarButtons); ++i) {
    const ButtonDesign& design = kToolbarButtons[i];
    if (design.key == nullptr) {
      buttons_[i] = Toolbar1->addSeparator();
      // A separator has image 0, which would give an index below the first image in the lines that
      // follow.
      continue;
    }
    QAction* action =
        Toolbar1->addAction(QIcon(ImageList2.at(static_cast<size_t>(design.image - 1))), QString());
    // The object name carries the key: ConnectEvents and the lookup by key both read it back from
    // here.
    action->setObjectName(QString::fromLatin1(design.key));
    action->setToolTip(QString::fromLatin1(design.tooltip));
    action->setCheckable(design.twoState);
    if (QWidget* button = Toolbar1->widgetForAction(action)) {
      button->setObjectName(QString("Toolbar1.%1").arg(design.key));
      button->setFixedSize(Pixels(kButtonWidth), Pixels(kButtonHeight));
    }
    buttons_[i] = action;
  }
  // Lets eventFilter see right clicks on the toolbar, whose own context menu is switched off
  // above.
  Toolbar1->installEventFilter(this);
}

void FrmBootload::BuildClientArea() {
  auto* client = new QWidget(this);
  client->setObjectName("ClientArea");
  setCentralWidget(client);
  clientArea_ = client;
  // The places count from the client area's top, which the toolbar covers.
  const int top = Pixels(kToolbarHeight);

  txtOperation = new QLabel(QString::fromLatin1(kDesignCaption), client);
  txtOperation->setObjectName("txtOperation");
  txtOperation->setTextFormat(Qt::PlainText);
  txtOperation->setGeometry(Pixels(kLabelLeft), Pixels(kLabelTop) - top, Pixels(kLabelWidth),
                            Pixels(kLabelHeight));
  // Gives up the design's width and height for those of the text, so a longer caption is not cut;
  // the position stays.
  txtOperation->adjustSize();

  ProgressBar1 = new QProgressBar(client);
  ProgressBar1->setObjectName("ProgressBar1");
  // The bar counts in whole numbers while the procedures use floats, hence a fixed range of 0 to
  // 10000 that UpdateProgressBar scales to.
  ProgressBar1->setRange(0, kProgressScale);
  ProgressBar1->setValue(0);
  ProgressBar1->setTextVisible(false);
  ProgressBar1->setGeometry(Pixels(kBarLeft), Pixels(kBarTop) - top, Pixels(kBarWidth),
                            Pixels(kBarHeight));
  progressMaximum_ = kDesignProgressMaximum;
  progressValue_ = 0.0f;

  lblNote = new QLabel(client);
  lblNote->setObjectName("lblNote");
  lblNote->setTextFormat(Qt::PlainText);
  lblNote->setWordWrap(true);
  lblNote->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // From here on each resize of the client area leads to PlaceNote, so lblNote must already exist.
  client->installEventFilter(this);

  StatusBar1 = new StatusPanels(this);
  StatusBar1->Layout(dpi_);
  setStatusBar(StatusBar1);

  // The window's least size: the toolbar's buttons, the bar with the note
  // beside it; the status bar's panels set their own least widths from
  // their texts, and the main window's layout adds them up.
  client->setMinimumSize(MinimumClientWidth(Toolbar1->sizeHint().width(), 0, dpi_),
                         MinimumClientHeight(0, dpi_) - Pixels(kToolbarHeight));
  // Places the note once by hand, without waiting for a first resize event.
  PlaceNote();
}

// Worked at 96 dots per inch: the note starts at 3495 twips, 233 pixels, and its top is 33 - 24 =
// 9 pixels. A client area 325 pixels wide leaves it 325 - 233 - 8 = 84. The width stops at 0 in a
// narrow window, and the height never falls below the design's 41 pixels.
void FrmBootload::PlaceNote() {
  const int top = Pixels(kToolbarHeight);
  const int left = Pixels(kNoteLeft);
  const int noteTop = Pixels(kNoteTop) - top;
  lblNote->setGeometry(left, noteTop,
                       std::max(0, clientArea_->width() - left - Pixels(kClientMargin)),
                       std::max(Pixels(kNoteHeight), clientArea_->height() - noteTop));
}

void FrmBootload::BuildMenus() {
  // Hidden at the top level: the window has no menu bar, only popups.
  M_PortSettings = new QMenu(QString::fromLatin1(kPortMenuCaption), this);
  M_PortSettings->setObjectName("M_PortSettings");
  // The order of adding is the numbering: entry i + 1 of the menu is slot i of the array, and
  // ShowPopup and MenuEntry count the same way.
  for (size_t i = 0; i < M_FPPort.size(); ++i) {
    QAction* entry = M_PortSettings->addAction(QString::fromLatin1(kPortEntries[i]));
    entry->setObjectName(QString("M_FPPort(%1)").arg(i + 1));
    entry->setCheckable(true);
    M_FPPort[i] = entry;
  }
  M_BitRateSettings = new QMenu(QString::fromLatin1(kBitRateMenuCaption), this);
  M_BitRateSettings->setObjectName("M_BitRateSettings");
  for (size_t i = 0; i < M_FPBaud.size(); ++i) {
    QAction* entry = M_BitRateSettings->addAction(QString::fromLatin1(kBitRateEntries[i]));
    entry->setObjectName(QString("M_FPBaud(%1)").arg(i + 1));
    entry->setCheckable(true);
    M_FPBaud[i] = entry;
  }
  // The marks of the design; start-up replaces them.
  M_FPPort[kDesignPortMark - 1]->setChecked(true);
  // The mark counts from 1, so mark 6 is slot 5.
  M_FPBaud[kDesignBitRateMark - 1]->setChecked(true);
  M_About = new QMenu(QString::fromLatin1(kAboutMenuCaption), this);
  M_About->setObjectName("M_About");
  M_About1 = M_About->addAction(QString::fromLatin1(kAboutEntryCaption));
  M_About1->setObjectName("M_About1");
}

void FrmBootload::ConnectEvents() {
  for (QAction* action : buttons_) {
    if (action->isSeparator()) continue;
    // A copy of its own for each lambda, which outlives this loop.
    const std::string key = action->objectName().toStdString();
    // For a two-state button Qt flips the checked state before it sends this signal, so the
    // handler finds the new state in ConnectPressed().
    connect(action, &QAction::triggered, this,
            [this, key] { Guarded([&] { form_.ToolbarButtonClick(key); }); });
  }
  connect(StatusBar1, &StatusPanels::panelClicked, this,
          [this](int panel) { form_.StatusBarPanelClick(panel); });
  // The shortcut is an object apart from the Open button; disabling the button does not switch it
  // off.
  auto* openKey = new QShortcut(QKeySequence::Open, this);
  openKey->setObjectName("OpenKey");
  connect(openKey, &QShortcut::activated, this, [this] { Guarded([&] { form_.OpenKey(); }); });
  connect(StatusBar1, &StatusPanels::mousePressed, this, [this](Qt::MouseButton button) {
    // Buttons other than left and right, such as a back button, are reported as Middle.
    const MouseButton b = button == Qt::RightButton  ? MouseButton::Right
                          : button == Qt::LeftButton ? MouseButton::Left
                                                     : MouseButton::Middle;
    Guarded([&] { form_.StatusBarMouseDown(b); });
  });
}

bool FrmBootload::eventFilter(QObject* watched, QEvent* event) {
  // Only reacts to the resize and does not consume it: the event goes on to the base class below.
  if (watched == clientArea_ && event->type() == QEvent::Resize) PlaceNote();
  if (watched == Toolbar1 && event->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(event)->button() == Qt::RightButton) {
    Guarded([&] { form_.ToolbarMouseUp(MouseButton::Right); });
    // Consumes the release, so the toolbar does not handle it a second time.
    return true;
  }
  return QMainWindow::eventFilter(watched, event);
}

template <typename Handler>
void FrmBootload::Guarded(Handler handler) {
  form_.Guarded(handler);
}

void FrmBootload::Load() {
  Guarded([&] { form_.Load(); });
}

void FrmBootload::closeEvent(QCloseEvent* event) {
  // In the middle of a write or an erase the user is asked first. Once
  // closing, a procedure still running inside its event processing ends at
  // once without reaching the window or the port.
  bool closing = true;
  // closing starts as true and changes only when CloseRequested returns, so a handler that ends
  // early does not keep the window open.
  Guarded([&] { closing = form_.CloseRequested(); });
  if (!closing) {
    event->ignore();
    return;
  }
  QMainWindow::closeEvent(event);
  event->accept();
}

// The one test behind drag enter, drag move and drop, so the pointer's sign and the drop itself go
// by the same rule. Yields the first local file and ignores the rest; empty means refuse, be it
// for missing files, web links only or an Open command not available now.
std::string FrmBootload::DroppableFile(const QMimeData* data) const {
  if (data == nullptr || !data->hasUrls() || !form_.OpenAvailable()) return std::string();
  for (const QUrl& url : data->urls()) {
    if (url.isLocalFile()) return QFile::encodeName(url.toLocalFile()).toStdString();
  }
  return std::string();
}

void FrmBootload::dragEnterEvent(QDragEnterEvent* event) {
  if (!DroppableFile(event->mimeData()).empty()) event->acceptProposedAction();
}

void FrmBootload::dragMoveEvent(QDragMoveEvent* event) {
  if (!DroppableFile(event->mimeData()).empty()) event->acceptProposedAction();
}

void FrmBootload::dropEvent(QDropEvent* event) {
  // Tested again because the state may have changed since the drag entered.
  const std::string path = DroppableFile(event->mimeData());
  if (path.empty()) return;
  event->acceptProposedAction();
  // The drop's own event must end before the import shows a box of its own.
  QTimer::singleShot(0, this, [this, path] { Guarded([&] { form_.FileDropped(path); }); });
}

void FrmBootload::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // The frame is known only once the window is on the screen.
  if (outerSize_.isValid()) QTimer::singleShot(0, this, [this] { ApplyOuterSize(); });
}

// The size is remembered as well as applied: before the first show there is no frame to measure,
// so showEvent applies it once more.
void FrmBootload::SetOuterSizeTwips(int width, int height) {
  outerSize_ = QSize(Pixels(width), Pixels(height));
  ApplyOuterSize();
}

void FrmBootload::ApplyOuterSize() {
  // The difference between the two sizes is the frame. For 6000 twips, 400 pixels at 96 dots per
  // inch, and a frame 16 pixels wide, the inside becomes 384.
  const QSize frame = frameGeometry().size() - geometry().size();
  resize(outerSize_ - frame);
}

// Returns null for an unknown key. Separators have no object name, so an empty key would find the
// first of them.
QAction* FrmBootload::ToolbarButton(const std::string& key) const {
  for (QAction* action : buttons_) {
    if (action->objectName().toStdString() == key) return action;
  }
  return nullptr;
}

QMenu* FrmBootload::PopupMenu(Menu menu) const {
  switch (menu) {
    case Menu::PortSettings:
      return M_PortSettings;
    case Menu::BitRateSettings:
      return M_BitRateSettings;
    case Menu::About:
      break;
  }
  return M_About;
}

QAction* FrmBootload::MenuEntry(Menu menu, int index) const {
  const QList<QAction*> entries = PopupMenu(menu)->actions();
  // Null outside 1 to the number of entries, which SetMenuChecked takes as nothing to do.
  return index >= 1 && index <= entries.size() ? entries[index - 1] : nullptr;
}

void FrmBootload::SetPanelText(int panel, const std::string& text) {
  if (panel < 1 || panel > kPanelCount) return;
  // The original bytes are kept, so PanelText returns exactly what was set, untouched by the
  // conversion to Unicode and back.
  panelTexts_[static_cast<size_t>(panel - 1)] = text;
  StatusBar1->SetText(panel, Local(text));
  FitToContents();
}

// A wider text may widen the window: the panels take their places now, not
// at the next turn of the event loop, so a click finds its panel.
void FrmBootload::FitToContents() {
  // The panels first, since the main window's layout builds on their widths; it is invalidated so
  // that it measures afresh instead of using cached sizes.
  if (QLayout* panels = StatusBar1->layout()) panels->activate();
  if (QLayout* main = layout()) {
    main->invalidate();
    main->activate();
  }
}

std::string FrmBootload::PanelText(int panel) const {
  if (panel < 1 || panel > kPanelCount) return std::string();
  return panelTexts_[static_cast<size_t>(panel - 1)];
}

void FrmBootload::SetOperationCaption(const std::string& text) {
  txtOperation->setText(Local(text));
  txtOperation->adjustSize();
}

void FrmBootload::SetProgressMaximum(float maximum) {
  progressMaximum_ = maximum;
  UpdateProgressBar();
}

void FrmBootload::SetProgressValue(float value) {
  progressValue_ = value;
  UpdateProgressBar();
}

void FrmBootload::UpdateProgressBar() {
  // Worked out from both stored numbers, so value and maximum may be set in either order; 25 of
  // 100 gives 2500.
  ProgressBar1->setValue(ProgressFill(progressValue_, progressMaximum_));
}

// User input is included, so clicks, menu choices and a close can enter form_ while the procedure
// that called this is still on the stack.
void FrmBootload::ProcessPendingEvents() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

// With a hook set, show() returns at once and the hook plays the user. A dialog it leaves open is
// rejected, so the caller sees the same result as after a cancel and no dialog stays on the
// screen.
void FrmBootload::RunModal(QDialog& dialog) {
  if (!modalHook_) {
    dialog.exec();
    return;
  }
  dialog.setWindowModality(Qt::ApplicationModal);
  dialog.show();
  modalHook_(dialog);
  if (dialog.isVisible()) dialog.reject();
}

int FrmBootload::ShowMessage(const std::string& prompt, int buttons,
                             const std::optional<std::string>& title) {
  return ShowBox(prompt, buttons, title, false);
}

int FrmBootload::ShowErrorMessage(const std::string& prompt, int buttons,
                                  const std::optional<std::string>& title) {
  return ShowBox(prompt, buttons, title, true);
}

int FrmBootload::ShowBox(const std::string& prompt, int buttons,
                         const std::optional<std::string>& title, bool error) {
  // Owned by the window, the box opens centred over it.
  QMessageBox box(this);
  box.setObjectName("MsgBox");
  box.setIcon(error ? QMessageBox::Critical : QMessageBox::NoIcon);
  box.setWindowTitle(Local(title ? *title : std::string(kProgramTitle)));
  box.setTextFormat(Qt::PlainText);
  box.setText(PromptText(prompt));
  // An unknown set falls back to OK alone; the answer at the end uses this set too, so it fits the
  // button shown.
  const ButtonSet* set = &kButtonSets[0];
  for (const ButtonSet& candidate : kButtonSets) {
    if (candidate.buttons == buttons) set = &candidate;
  }
  for (QMessageBox::StandardButton button : set->shown) box.addButton(button);
  box.setDefaultButton(*set->shown.begin());
  RunModal(box);
  // Null when the box was closed without a button, as when RunModal rejects it; the negative
  // answer below then applies.
  if (QAbstractButton* clicked = box.clickedButton()) {
    const QMessageBox::StandardButton pressed = box.standardButton(clicked);
    for (const Answer& answer : kAnswers) {
      if (answer.button == pressed) return answer.answer;
    }
  }
  return AnswerWithoutButton(set->buttons);
}

void FrmBootload::SetPointer(Pointer pointer) {
  if (pointer == Pointer::Busy) {
    setCursor(Qt::BusyCursor);
  } else {
    unsetCursor();
  }
}

void FrmBootload::SetConnectPressed(bool pressed) {
  // setChecked does not send the triggered signal, so showing the state here does not start the
  // Connect command again.
  ToolbarButton(kConnectButton)->setChecked(pressed);
}

bool FrmBootload::ConnectPressed() const { return ToolbarButton(kConnectButton)->isChecked(); }

void FrmBootload::SetControlStates(int32_t flags) {
  const ControlEnables c = ControlStatesFor(flags);
  // The Clear button is not in this list, so the flags leave it as it is.
  const std::pair<int, bool> buttons[] = {{kOpenButton, c.open},   {kConnectButton, c.connect},
                                          {kWriteButton, c.write}, {kVerifyButton, c.verify},
                                          {kEraseButton, c.erase}, {kRunButton, c.run}};
  for (const auto& [index, enabled] : buttons) ToolbarButton(index)->setEnabled(enabled);
  for (QAction* entry : M_FPPort) entry->setEnabled(c.portEntries);
  for (QAction* entry : M_FPBaud) entry->setEnabled(c.bitRateEntries);
}

void FrmBootload::SetMenuChecked(Menu menu, int index, bool checked) {
  if (QAction* entry = MenuEntry(menu, index)) entry->setChecked(checked);
}

std::string FrmBootload::ShowOpenFileDialog(const FileDialogSetup& setup) {
  QFileDialog dialog(this, Local(setup.title));
  dialog.setObjectName("CommonDialog1");
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  // A typed name of a file that does not exist is accepted; the import
  // then reports it.
  dialog.setFileMode(QFileDialog::AnyFile);
  const QStringList filters = NameFilters(setup.filter);
  dialog.setNameFilters(filters);
  // The index counts from 1 and the list from 0; an index out of range leaves Qt's own choice of
  // filter.
  if (setup.filterIndex >= 1 && setup.filterIndex <= filters.size()) {
    dialog.selectNameFilter(filters[setup.filterIndex - 1]);
  }
  if (!setup.initialFolder.empty())
    dialog.setDirectory(QFile::decodeName(setup.initialFolder.c_str()));
  RunModal(dialog);
  const QStringList chosen = dialog.selectedFiles();
  // The result decides, not the list: in AnyFile mode selectedFiles can hold a path even when the
  // user cancelled.
  if (dialog.result() != QDialog::Accepted || chosen.isEmpty()) return std::string();
  return QFile::encodeName(chosen.first()).toStdString();
}

void FrmBootload::ShowAboutBox() {
  FrmAbout about(this);
  RunModal(about);
}

int FrmBootload::ShowPopup(Menu menu) {
  QMenu* popup = PopupMenu(menu);
  QAction* chosen = nullptr;
  if (modalHook_) {
    // popup() does not wait, so the choice is caught by signal. The lambda writes to a local
    // variable and must be disconnected before this function returns.
    const auto connection =
        connect(popup, &QMenu::triggered, this, [&chosen](QAction* action) { chosen = action; });
    popup->popup(QCursor::pos());
    modalHook_(*popup);
    disconnect(connection);
    popup->hide();
  } else {
    chosen = popup->exec(QCursor::pos());
  }
  const QList<QAction*> entries = popup->actions();
  // A dismissed popup gives -1 here and so 0 below; the first entry gives 0 and so 1.
  const qsizetype index = chosen ? entries.indexOf(chosen) : -1;
  return index >= 0 ? static_cast<int>(index + 1) : 0;
}

}  // namespace flashdesk

namespace flashdesk {

void FrmBootload::SetTitle(const std::string& title) { setWindowTitle(Local(title)); }

void FrmBootload::SetNote(const std::string& text) {
  lblNote->setText(Local(text));
  // The whole text stays readable here where the label has to cut it.
  lblNote->setToolTip(Local(text));
  // The least height has room for the whole note at the least width.
  const int top = Pixels(kNoteTop) - Pixels(kToolbarHeight);
  // Measured at the least width, where the text wraps into the most lines, so the height found
  // also suffices for a wider window. The text must be set before this.
  const int width = clientArea_->minimumWidth() - Pixels(kNoteLeft) - Pixels(kClientMargin);
  // An empty note asks for no height, which lets the minimum fall back to the design's after a
  // long note.
  const int note = text.empty() ? 0 : top + lblNote->heightForWidth(width);
  clientArea_->setMinimumHeight(
      std::max(MinimumClientHeight(0, dpi_) - Pixels(kToolbarHeight), note));
  FitToContents();
}

}  // namespace flashdesk
