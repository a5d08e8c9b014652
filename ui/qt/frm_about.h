// frmAbout: the modal About box with the program's title and version.
#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

namespace flashdesk {

class FrmAbout : public QDialog {
  Q_OBJECT

 public:
  explicit FrmAbout(QWidget* owner);

  QLabel* lblTitle = nullptr;
  QLabel* lblVersion = nullptr;
  QPushButton* cmdOK = nullptr;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double dpi_ = 96.0;
};

}  // namespace flashdesk
