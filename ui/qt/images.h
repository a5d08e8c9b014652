// The images drawn for this program: the eleven 16 x 16 images of
// ImageList2 (magenta is transparent) and the 32 x 32 window icon.
#pragma once

#include <QPixmap>
#include <vector>

#include "ui/logic/form_design.h"

namespace flashdesk {

// ImageList2, in list order (index 0 holds image 1).
std::vector<QPixmap> ImageList2();
QPixmap WindowIconPixmap();

}  // namespace flashdesk
