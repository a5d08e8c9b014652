#include "ui/qt/frm_about.h"

#include <QLabel>
#include <QPainter>
#include <QPen>
#include <QPushButton>

#include "ui/logic/about.h"
#include "ui/qt/images.h"
#include "ui/qt/twips.h"

namespace flashdesk {
namespace {

struct Place {
  int left, top, width, height;
};

constexpr int kClientWidth = 5730;
constexpr int kClientHeight = 1785;
constexpr int kScreenLeft = 2340;
constexpr int kScreenTop = 1935;
constexpr Place kIcon{240, 240, 480, 480};
constexpr Place kTitle{1050, 240, 3885, 480};
constexpr Place kVersion{1050, 780, 3885, 225};
constexpr Place kOk{4320, 1320, 1260, 345};
// Line1(1), grey, and Line1(0), white and two pixels wide, at one height.
constexpr int kLineTop = 1200;
constexpr int kLineLeft = 120;
constexpr int kGreyLineRight = 5684;
constexpr int kWhiteLineRight = 5669;

}  // namespace

FrmAbout::FrmAbout(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                         Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint) {
  setObjectName("frmAbout");
  setModal(true);
  dpi_ = logicalDpiX();
  const auto px = [this](int twips) { return TwipsToPixels(twips, dpi_); };
  const auto place = [&](QWidget* w, const Place& p) {
    w->setGeometry(px(p.left), px(p.top), px(p.width), px(p.height));
  };
  setFixedSize(px(kClientWidth), px(kClientHeight));

  auto* icon = new QLabel(this);
  icon->setObjectName("imgIcon");
  icon->setPixmap(WindowIconPixmap());
  icon->setGeometry(px(kIcon.left), px(kIcon.top), WindowIconPixmap().width(),
                    WindowIconPixmap().height());

  lblTitle = new QLabel(QString::fromLatin1(kWindowTitle), this);
  lblTitle->setObjectName("lblTitle");
  lblTitle->setTextFormat(Qt::PlainText);
  QFont titleFont = lblTitle->font();
  titleFont.setPointSizeF(titleFont.pointSizeF() * 1.5);
  titleFont.setBold(true);
  lblTitle->setFont(titleFont);
  QPalette black = lblTitle->palette();
  black.setColor(QPalette::WindowText, Qt::black);
  lblTitle->setPalette(black);
  place(lblTitle, kTitle);

  lblVersion = new QLabel(QStringLiteral("Version"), this);
  lblVersion->setObjectName("lblVersion");
  lblVersion->setTextFormat(Qt::PlainText);
  place(lblVersion, kVersion);

  cmdOK = new QPushButton(QStringLiteral("OK"), this);
  cmdOK->setObjectName("cmdOK");
  cmdOK->setDefault(true);
  cmdOK->setAutoDefault(true);
  place(cmdOK, kOk);
  // OK, Enter and Escape all close the box (Escape through QDialog's reject).
  connect(cmdOK, &QPushButton::clicked, this, &QDialog::accept);

  // At load: the caption from the title label, the version from its numbers.
  setWindowTitle(QString::fromStdString(AboutCaption(lblTitle->text().toStdString())));
  lblVersion->setText(QString::fromStdString(VersionCaption()));

  move(px(kScreenLeft), px(kScreenTop));
}

void FrmAbout::paintEvent(QPaintEvent* event) {
  QDialog::paintEvent(event);
  const auto px = [this](int twips) { return TwipsToPixels(twips, dpi_); };
  QPainter painter(this);
  const int y = px(kLineTop);
  painter.setPen(QPen(QColor(0x80, 0x80, 0x80), 1));
  painter.drawLine(px(kLineLeft), y, px(kGreyLineRight), y);
  painter.setPen(QPen(Qt::white, 2));
  painter.drawLine(px(kLineLeft), y + 1, px(kWhiteLineRight), y + 1);
}

}  // namespace flashdesk
