#include "ui/logic/control_states.h"

#include <gtest/gtest.h>

namespace flashdesk {
namespace {

struct Case {
  int32_t flags;
  bool commands;  // Write, Verify, Erase, Run
  bool openConnect;
  bool entries;  // port and bit-rate entries
};

TEST(ControlStates, FlagWordTable) {
  const Case cases[] = {
      {0, false, true, true},                                   // not connected
      {1, true, true, true},                                    // connected: entries stay enabled
      {2, false, false, false},                                 // busy
      {3, false, false, false},                                 // busy wins over connected
      {4, false, true, true},                                   // bits above bit 1 have no effect
      {0x101, true, true, true},                                // only the lowest byte counts
      {0x102, false, false, false}, {-1, false, false, false},  // every bit set: busy
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("flags " + std::to_string(c.flags));
    const ControlEnables e = ControlStatesFor(c.flags);
    EXPECT_EQ(e.write, c.commands);
    EXPECT_EQ(e.verify, c.commands);
    EXPECT_EQ(e.erase, c.commands);
    EXPECT_EQ(e.run, c.commands);
    EXPECT_EQ(e.open, c.openConnect);
    EXPECT_EQ(e.connect, c.openConnect);
    EXPECT_EQ(e.portEntries, c.entries);
    EXPECT_EQ(e.bitRateEntries, c.entries);
  }
}

}  // namespace
}  // namespace flashdesk
