// Connecting to and disconnecting from the device: open the port when none is
// open, synchronise, read the version, look the device's name up; and the
// way back to the not-connected state. Written against the window
// operations, so the windows, the command-line tool and the station share
// them. Connecting also says, as a value, how it ended.
#pragma once

#include <optional>
#include <string>

#include "client/boot_loader_client.h"
#include "link/ports.h"
#include "settings/settings.h"

namespace flashdesk {

inline constexpr int kSyncTries = 1000;
inline constexpr int32_t kOpenUnusedArgument = 5;

// How ConnectDevice ended.
enum class ConnectResult {
  kConnected,   // synchronised, the version read, the connected state set
  kOpenFailed,  // the port did not open
  kNoSync,      // no answer to kSyncTries synchronisation bytes
  kNoVersion,   // no valid version reply
  kRaised,      // a raised failure (a missing library or export) ended it
};

struct ConnectOutcome {
  ConnectResult result = ConnectResult::kConnected;
  std::string version;      // kConnected: the version text shown in panel 2
  std::string description;  // kRaised: the failure's description
  std::string portPath;     // the name the port was opened by (PortName through the port map)
  // kOpenFailed: why, as the port functions see it (busy, missing, not
  // permitted, ...), asked right after the open failed.
  std::optional<ports::OpenDiagnosis> openFailure;

  bool Connected() const { return result == ConnectResult::kConnected; }
};

// Opens ctx.device.PortName (resolved through the settings' port map) at
// LinkBitRate when LinkHandle is 0 or below, synchronises up to 1000 times,
// reads the version, looks DeviceName up in DEVICELIST and sets the
// connected state. A raised failure ends it with "Core error:  " and the
// description in panel 1. The windows show what it showed and need no
// more; the command-line tool and the station take how it ended from the
// result.
ConnectOutcome ConnectDevice(TavixContext& ctx, const SettingsFile& settings);

// Closes the port if open, forgets the device and sets the base state.
void DisconnectDevice(TavixContext& ctx);

}  // namespace flashdesk
