// The shared design's computed parts: the status panels' widths and the
// file dialog's filter pairs, which both front ends draw from.
#include "ui/logic/form_design.h"

#include <gtest/gtest.h>

#include "ui/logic/bootload_form.h"

namespace flashdesk {
namespace {

// At 96 dots per inch the minimums are 40, 20, 27, 27 and 27 pixels.
TEST(StatusPanelWidths, PanelOneTakesTheRestAndEveryPanelKeepsItsMinimum) {
  const struct {
    const char* name;
    int total;
    std::vector<int> textWidths;
    std::vector<int> widths;
  } cases[] = {
      {"short texts keep the minimums", 392, {50, 5, 5, 30, 44}, {271, 20, 27, 30, 44}},
      {"texts wider than the minimums", 392, {0, 90, 120, 30, 44}, {108, 90, 120, 30, 44}},
      {"panel one never below its minimum", 100, {0, 90, 120, 30, 44}, {40, 90, 120, 30, 44}},
      {"missing widths count as empty", 200, {}, {99, 20, 27, 27, 27}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StatusPanelWidths(c.total, c.textWidths, 96.0), c.widths) << c.name;
  }
}

TEST(FilterPairs, SplitsDescriptionsAndPatterns) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(FilterPairs(kOpenDialogFilter),
            (Pairs{{"INHEX32 Files (*.HEX)", "*.HEX"}, {"All Files (*.*)", "*.*"}}));
  EXPECT_EQ(FilterPairs("Text|*.txt|dangling"), (Pairs{{"Text", "*.txt"}}));
  EXPECT_EQ(FilterPairs(""), Pairs{});
}

}  // namespace
}  // namespace flashdesk
