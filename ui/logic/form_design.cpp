/*
 * Computes the window's pixel layout from design sizes in twips and measured text widths, and
 * splits the file dialog's filter string. StatusBarWidthFor and StatusPanelWidths size panels by
 * one rule, so a bar of the width the first returns gives the first panel exactly its own need.
 */
#include "ui/logic/form_design.h"

#include <algorithm>

#include "session/status_texts.h"
#include "ui/logic/twips.h"

namespace flashdesk {

std::vector<int> StatusPanelWidths(int total, const std::vector<int>& textWidths,
                                   double dotsPerInch) {
  std::vector<int> widths(kPanelCount, 0);
  int others = 0;
  for (int i = 1; i < kPanelCount; ++i) {
    const int text = i < static_cast<int>(textWidths.size()) ? textWidths[i] : 0;
    widths[i] = std::max(text, TwipsToPixels(kStatusPanels[i].minimumTwips, dotsPerInch));
    others += widths[i];
  }
  // The first panel takes what the others leave: 600 in total with 450 used gives it 150. In a
  // narrow bar its minimum wins, and the sum then exceeds total.
  widths[0] = std::max(total - others, TwipsToPixels(kStatusPanels[0].minimumTwips, dotsPerInch));
  return widths;
}

std::vector<std::string> PanelOneTexts() {
  using namespace texts;
  return {kStatusOpenFailed,   kStatusNoComms,     kStatusNoVersion,  kStatusDeviceFound,
          kStatusNotConnected, kStatusHexImported, kStatusHexInvalid, kStatusProgramming,
          kStatusVerifying,    kStatusErasing,     kStatusSuccess,    kStatusWriteFailed,
          kStatusVerifyError,  kStatusEraseError,  kStatusRunMode};
}

int StatusBarWidthFor(const std::vector<int>& textWidths, double dotsPerInch) {
  int total = 0;
  for (int i = 0; i < kPanelCount; ++i) {
    const int text = i < static_cast<int>(textWidths.size()) ? textWidths[i] : 0;
    total += std::max(text, TwipsToPixels(kStatusPanels[i].minimumTwips, dotsPerInch));
  }
  return total;
}

int MinimumClientWidth(int toolbarWidth, int statusBarWidth, double dotsPerInch) {
  const int client = TwipsToPixels(kNoteLeft + kNoteMinimumWidth + kClientMargin, dotsPerInch);
  return std::max({toolbarWidth, statusBarWidth, client});
}

int MinimumClientHeight(int statusBarHeight, double dotsPerInch) {
  // The status bar's height is already in pixels, so it is added after the conversion.
  return TwipsToPixels(kBarTop + kBarHeight, dotsPerInch) + statusBarHeight;
}

std::vector<std::pair<std::string, std::string>> FilterPairs(const std::string& filter) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= filter.size()) {
    const size_t bar = filter.find('|', start);
    const size_t end = bar == std::string::npos ? filter.size() : bar;
    parts.push_back(filter.substr(start, end - start));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  std::vector<std::pair<std::string, std::string>> pairs;
  // "A|*.a|B" splits into three parts and gives one pair; a last part without a partner is
  // dropped, and an empty filter gives no pairs.
  for (size_t i = 0; i + 1 < parts.size(); i += 2) pairs.emplace_back(parts[i], parts[i + 1]);
  return pairs;
}

}  // namespace flashdesk
