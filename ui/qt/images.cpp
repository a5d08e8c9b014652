/*
 * Turns XPM icons compiled into the program into pixmaps whose magenta pixels are see-through.
 * Both public functions go through Masked and build new pixmaps at each call. A QPixmap needs a
 * running QGuiApplication, so neither may be called before one exists.
 */
#include "ui/qt/images.h"

#include <QBitmap>
#include <QColor>

#include "ui/qt/icons/image01_open.xpm"
#include "ui/qt/icons/image02_save.xpm"
#include "ui/qt/icons/image03_clear.xpm"
#include "ui/qt/icons/image04_chip.xpm"
#include "ui/qt/icons/image05_unplugged.xpm"
#include "ui/qt/icons/image06_connect.xpm"
#include "ui/qt/icons/image07_read.xpm"
#include "ui/qt/icons/image08_write.xpm"
#include "ui/qt/icons/image09_erase.xpm"
#include "ui/qt/icons/image10_run.xpm"
#include "ui/qt/icons/image11_verify.xpm"
#include "ui/qt/icons/window_icon.xpm"

namespace flashdesk {
namespace {

const QColor kTransparent(255, 0, 255);

QPixmap Masked(const char* const* xpm) {
  QPixmap pixmap(xpm);
  // MaskInColor makes the pixels of the given colour transparent; MaskOutColor would keep those
  // alone.
  pixmap.setMask(pixmap.createMaskFromColor(kTransparent, Qt::MaskInColor));
  return pixmap;
}

}  // namespace

std::vector<QPixmap> ImageList2() {
  // Raising kImageListSize without adding an image here leaves a null entry that Masked would
  // receive.
  static const char* const* const kImages[kImageListSize] = {
      image01_open_xpm,      image02_save_xpm,    image03_clear_xpm, image04_chip_xpm,
      image05_unplugged_xpm, image06_connect_xpm, image07_read_xpm,  image08_write_xpm,
      image09_erase_xpm,     image10_run_xpm,     image11_verify_xpm};
  std::vector<QPixmap> list;
  for (const char* const* xpm : kImages) list.push_back(Masked(xpm));
  return list;
}

QPixmap WindowIconPixmap() { return Masked(window_icon_xpm); }

}  // namespace flashdesk
