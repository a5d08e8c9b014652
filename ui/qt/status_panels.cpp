#include "ui/qt/status_panels.h"

#include <QMouseEvent>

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
  setFixedHeight(TwipsToPixels(kStatusBarHeight, dotsPerInch));
  for (int i = 0; i < kPanelCount; ++i) {
    panels_[static_cast<size_t>(i)]->setMinimumWidth(
        TwipsToPixels(kStatusPanels[i].minimumTwips, dotsPerInch));
  }
}

int StatusPanels::PanelAt(const QPoint& pos) const {
  for (int i = 0; i < kPanelCount; ++i) {
    if (panels_[static_cast<size_t>(i)]->geometry().contains(pos)) return i + 1;
  }
  return 0;
}

void StatusPanels::mousePressEvent(QMouseEvent* event) {
  if (const int panel = PanelAt(event->position().toPoint()); panel > 0) emit panelClicked(panel);
  emit mousePressed(event->button());
  event->accept();
}

}  // namespace flashdesk
