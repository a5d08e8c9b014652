// The window's saved choices as the tool reads and writes them: the port
// entry (COM1..COM9) and the bit rate, each saved as its 1-based index in
// the window's list.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "cli/options.h"
#include "settings/settings.h"

namespace flashdesk::cli {

// The window's port entries, COM1 to COM9.
inline constexpr int kPortEntries = 9;

// The window's bit-rate entries, in its order.
inline constexpr int32_t kBitRates[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
inline constexpr int32_t kDefaultBitRate = 115200;

// 1 to 8 for one of kBitRates, else 0.
int BitRateIndex(int32_t bitRate);

// --baud, else the saved bit rate, else kDefaultBitRate.
int32_t ChosenBitRate(const Options& options, const SettingsFile& settings);

// "COM3" for a saved port index 3; nothing when none is saved.
std::optional<std::string> SavedPort(const SettingsFile& settings);

}  // namespace flashdesk::cli
