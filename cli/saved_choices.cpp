/*
 * Turns the 1-based indexes in the settings into a bit rate or a COM name. An index of 0 means no
 * usable choice, which becomes the default rate or no port; --baud wins over the saved rate.
 */
#include "cli/saved_choices.h"

#include <algorithm>
#include <iterator>

namespace flashdesk::cli {
namespace {

// The index saved by the window, 1 to `count`, or 0.
int SavedIndex(const SettingsFile& settings, const char* key, int count) {
  const std::string text = settings.ReadSetting(kSectionSaved, key);
  int value = 0;
  for (const char c : text) {
    // Checking value before it grows keeps long digit strings from overflowing: with count 9,
    // "123" reaches 12 and is refused at the 3.
    if (c < '0' || c > '9' || value > count) return 0;
    value = value * 10 + (c - '0');
  }
  return value >= 1 && value <= count ? value : 0;
}

}  // namespace

int BitRateIndex(int32_t bitRate) {
  const auto* found = std::find(std::begin(kBitRates), std::end(kBitRates), bitRate);
  return found == std::end(kBitRates) ? 0 : static_cast<int>(found - std::begin(kBitRates)) + 1;
}

int32_t ChosenBitRate(const Options& options, const SettingsFile& settings) {
  if (options.baud) return *options.baud;
  const int index = SavedIndex(settings, kKeyBitRateIndex, std::size(kBitRates));
  return index > 0 ? kBitRates[index - 1] : kDefaultBitRate;
}

std::optional<std::string> SavedPort(const SettingsFile& settings) {
  const int index = SavedIndex(settings, kKeyPortIndex, kPortEntries);
  if (index == 0) return std::nullopt;
  return "COM" + std::to_string(index);
}

}  // namespace flashdesk::cli
