// The enabling rule of the window's controls for a control-state flag word.
// Every implementation of WindowOps::SetControlStates applies this rule.
#pragma once

#include <cstdint>

namespace flashdesk {

struct ControlEnables {
  bool open = false;            // toolbar button 1
  bool connect = false;         // toolbar button 4
  bool write = false;           // toolbar button 5
  bool verify = false;          // toolbar button 6
  bool erase = false;           // toolbar button 7
  bool run = false;             // toolbar button 9
  bool portEntries = false;     // the nine port menu entries
  bool bitRateEntries = false;  // the eight bit-rate menu entries

  bool operator==(const ControlEnables&) const = default;
};

// Base state, then the connected bit, then the busy bit (which wins). Only
// bits 0 and 1 of the lowest byte count.
ControlEnables ControlStatesFor(int32_t flags);

}  // namespace flashdesk
