// How far ProgressBar1 is filled for a single-precision value and maximum,
// on a fixed integer scale. Never fails: a value at or above the maximum is
// full, a value of 0 or below (or not a number) is empty, and a maximum of 0
// or below shows full for any value above 0.
#pragma once

namespace flashdesk {

inline constexpr int kProgressScale = 10000;

inline int ProgressFill(float value, float maximum, int scale = kProgressScale) {
  if (!(value > 0.0f)) return 0;
  if (!(maximum > 0.0f) || value >= maximum) return scale;
  const double fill = static_cast<double>(value) / static_cast<double>(maximum) * scale;
  return fill >= scale ? scale : static_cast<int>(fill);
}

}  // namespace flashdesk
