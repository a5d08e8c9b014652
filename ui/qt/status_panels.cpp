/*
 * Builds a status bar of label panels, sizes them in pixels from a design in twips and turns mouse
 * presses into signals. The constructor only creates the labels; Layout sets the height and least
 * widths, and has to run again when the resolution or font changes. SetText refits its one panel
 * with the resolution Layout stored last.
 */
#include "ui/qt/status_panels.h"

#include <QMouseEvent>
#include <algorithm>
#include <string>

#include "ui/logic/form_design.h"
#include "ui/logic/twips.h"

namespace flashdesk {

StatusPanels::StatusPanels(QWidget* parent) : QStatusBar(parent) {
  setObjectName("StatusBar1");
  setSizeGripEnabled(false);
  for (int i = 0; i < kPanelCount; ++i) {
    const PanelDesign& design = kStatusPanels[i];
    auto* label = new QLabel(QString::fromLatin1(design.text), this);
    label->setObjectName(QString("Panel%1").arg(i + 1));
    label->setProperty("key", QString::fromLatin1(design.key));
    label->setToolTip(QString::fromLatin1(design.tooltip));
    label->setFrameShape(QFrame::Panel);
    label->setFrameShadow(QFrame::Sunken);
    label->setTextFormat(Qt::PlainText);
    label->setContentsMargins(2, 0, 2, 0);
    addWidget(label, design.fillsRest ? 1 : 0);
    panels_[static_cast<size_t>(i)] = label;
  }
}

void StatusPanels::Layout(double dotsPerInch) {
  dpi_ = dotsPerInch;
  // As high as the design, or as the font needs.
  const QLabel& sample = *panels_[0];
  const int textHeight = sample.fontMetrics().height() + 2 * sample.frameWidth() + 2;
  setFixedHeight(std::max(TwipsToPixels(kStatusBarHeight, dotsPerInch), textHeight));
  for (int i = 1; i <= kPanelCount; ++i) FitPanel(i);
}

// Panel() throws std::out_of_range for an index outside the panels, before FitPanel reads
// kStatusPanels, which has no such check.
void StatusPanels::SetText(int index, const QString& text) {
  Panel(index)->setText(text);
  FitPanel(index);
}

void StatusPanels::FitPanel(int index) {
  QLabel* panel = Panel(index);
  // Margins that sum to 4 and a frame 1 pixel wide give 4 + 2 + 2 = 8, so a text of 50 pixels asks
  // for 58 unless the design width is larger.
  const int chrome = panel->contentsMargins().left() + panel->contentsMargins().right() +
                     2 * panel->frameWidth() + 2;
  int text = 0;
  if (index == 1) {
    // Panel 1 takes what the window leaves and is as wide as its own texts
    // at least; a raised failure's long description does not widen it.
    for (const std::string& own : PanelOneTexts()) {
      text =
          std::max(text, panel->fontMetrics().horizontalAdvance(QString::fromLatin1(own.c_str())));
    }
  } else {
    text = panel->fontMetrics().horizontalAdvance(panel->text());
  }
  const int design = TwipsToPixels(kStatusPanels[index - 1].minimumTwips, dpi_);
  panel->setMinimumWidth(std::max(design, text + chrome));
}

// The point is in the bar's own coordinates, as are the labels' geometries; a gap between panels
// gives 0.
int StatusPanels::PanelAt(const QPoint& pos) const {
  for (int i = 0; i < kPanelCount; ++i) {
    if (panels_[static_cast<size_t>(i)]->geometry().contains(pos)) return i + 1;
  }
  return 0;
}

void StatusPanels::mousePressEvent(QMouseEvent* event) {
  // Labels ignore presses on plain text, so Qt hands them up to the bar. A press beside the panels
  // emits mousePressed alone.
  if (const int panel = PanelAt(event->position().toPoint()); panel > 0) emit panelClicked(panel);
  emit mousePressed(event->button());
  event->accept();
}

}  // namespace flashdesk
