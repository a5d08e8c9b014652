// Twips (1/1440 inch) to pixels at a logical resolution in dots per inch.
#pragma once

#include <cmath>

namespace flashdesk {

inline constexpr double kTwipsPerInch = 1440.0;

inline int TwipsToPixels(int twips, double dotsPerInch) {
  return static_cast<int>(std::lround(twips * dotsPerInch / kTwipsPerInch));
}

}  // namespace flashdesk
