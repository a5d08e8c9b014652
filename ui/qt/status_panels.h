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
  // Widths and height at a logical resolution.
  void Layout(double dotsPerInch);

 signals:
  void panelClicked(int panel);
  void mousePressed(Qt::MouseButton button);

 protected:
  void mousePressEvent(QMouseEvent* event) override;

 private:
  std::array<QLabel*, kPanelCount> panels_{};
};

}  // namespace flashdesk
