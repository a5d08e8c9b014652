// StatusBar1: five text panels along the bottom edge. It reports a press
// of any mouse button on a panel as a panel click (before the mouse press
// itself), so the popup chosen by a right click belongs to the panel under
// the pointer.
#pragma once

#include <QLabel>
#include <QStatusBar>
#include <array>

#include "ui/logic/form_design.h"

namespace flashdesk {

class StatusPanels : public QStatusBar {
  Q_OBJECT

 public:
  explicit StatusPanels(QWidget* parent);

  // Panels 1 to 5.
  QLabel* Panel(int index) const { return panels_.at(static_cast<size_t>(index - 1)); }
  // The panel under a point of the status bar, 0 for none.
  int PanelAt(const QPoint& pos) const;
  // Widths and height at a logical resolution and the panels' font.
  void Layout(double dotsPerInch);
  // A panel's text. Panels 2 to 5 are never narrower than their texts, and
  // panel 1 than the widest of its own texts, so the window's least size
  // cuts none of them.
  void SetText(int index, const QString& text);

 signals:
  void panelClicked(int panel);
  void mousePressed(Qt::MouseButton button);

 protected:
  void mousePressEvent(QMouseEvent* event) override;

 private:
  void FitPanel(int index);

  std::array<QLabel*, kPanelCount> panels_{};
  double dpi_ = 96.0;
};

}  // namespace flashdesk
