/*
 * Lays out the About box from a table of places in twips and paints the separator line itself,
 * since that is no widget. The constructor reads the resolution once into dpi_; layout and every
 * later repaint convert with that same value, so the line stays in step with the labels. The child
 * widgets belong to the dialog through their parent and are deleted with it.
 */
#include "ui/qt/frm_about.h"

#include <QLabel>
#include <QPainter>
#include <QPen>
#include <QPushButton>

#include "ui/logic/about.h"
#include "ui/logic/twips.h"
#include "ui/qt/images.h"

namespace flashdesk {
FrmAbout::FrmAbout(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                         Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint) {
  setObjectName("frmAbout");
  setModal(true);
  dpi_ = logicalDpiX();
  // At 96 dots per inch 15 twips make one pixel, so a width of 345 twips becomes 23 pixels.
  const auto px = [this](int twips) { return TwipsToPixels(twips, dpi_); };
  const auto place = [&](QWidget* w, const Place& p) {
    w->setGeometry(px(p.left), px(p.top), px(p.width), px(p.height));
  };
  setFixedSize(px(kAboutClientWidth), px(kAboutClientHeight));

  auto* icon = new QLabel(this);
  icon->setObjectName("imgIcon");
  icon->setPixmap(WindowIconPixmap());
  // Only the position comes from the design; the size is the pixmap's own, so the icon is not cut
  // off or padded at other resolutions.
  icon->setGeometry(px(kAboutIcon.left), px(kAboutIcon.top), WindowIconPixmap().width(),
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
  place(lblTitle, kAboutTitle);

  lblVersion = new QLabel(QStringLiteral("Version"), this);
  lblVersion->setObjectName("lblVersion");
  lblVersion->setTextFormat(Qt::PlainText);
  place(lblVersion, kAboutVersion);

  cmdOK = new QPushButton(QStringLiteral("OK"), this);
  cmdOK->setObjectName("cmdOK");
  cmdOK->setDefault(true);
  cmdOK->setAutoDefault(true);
  place(cmdOK, kAboutOk);
  // OK, Enter and Escape all close the box (Escape through QDialog's reject).
  connect(cmdOK, &QPushButton::clicked, this, &QDialog::accept);

  // At load: the caption from the title label, the version from its numbers.
  setWindowTitle(QString::fromStdString(AboutCaption(lblTitle->text().toStdString())));
  // Replaces the placeholder the label was made with.
  lblVersion->setText(QString::fromStdString(VersionCaption()));

  // Owned by the main window, the box opens centred over it.
}

void FrmAbout::paintEvent(QPaintEvent* event) {
  // The base paints first, so the lines land on top of whatever it draws.
  QDialog::paintEvent(event);
  const auto px = [this](int twips) { return TwipsToPixels(twips, dpi_); };
  QPainter painter(this);
  const int y = px(kAboutLineTop);
  painter.setPen(QPen(QColor(0x80, 0x80, 0x80), 1));
  painter.drawLine(px(kAboutLineLeft), y, px(kAboutGreyLineRight), y);
  painter.setPen(QPen(Qt::white, 2));
  // The offset is one pixel added after the conversion; one twip added before it would be about
  // 0.07 pixel at 96 dots per inch and mostly vanish in the rounding.
  painter.drawLine(px(kAboutLineLeft), y + 1, px(kAboutWhiteLineRight), y + 1);
}

}  // namespace flashdesk
