/*
 * Builds the enables in layers, each overwriting the last: 0x01 switches all eight on, while 0x03
 * ends with all eight off, just as 0x02 does.
 */
#include "ui/logic/control_states.h"

namespace flashdesk {

ControlEnables ControlStatesFor(int32_t flags) {
  constexpr int32_t kConnectedBit = 0x01;
  constexpr int32_t kBusyBit = 0x02;
  const int32_t low = flags & 0xFF;

  ControlEnables c;
  c.open = true;
  c.connect = true;
  c.portEntries = true;
  c.bitRateEntries = true;
  if (low & kConnectedBit) {
    c.open = c.connect = c.write = c.verify = c.erase = c.run = true;
  }
  if (low & kBusyBit) {
    c.open = c.connect = c.write = c.verify = c.erase = c.run = false;
    c.portEntries = c.bitRateEntries = false;
  }
  return c;
}

}  // namespace flashdesk
