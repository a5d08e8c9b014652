// Connecting to and disconnecting from the device: open the port when none is
// open, synchronise, read the version, look the device's name up; and the
// way back to the not-connected state. Written against the window
// operations, so the window and the command-line tool share them.
#pragma once

#include "client/boot_loader_client.h"
#include "settings/settings.h"

namespace flashdesk {

inline constexpr int kSyncTries = 1000;
inline constexpr int32_t kOpenUnusedArgument = 5;

// Opens ctx.device.PortName (resolved through the settings' port map) at
// LinkBitRate when LinkHandle is 0 or below, synchronises up to 1000 times,
// reads the version, looks DeviceName up in DEVICELIST and sets the
// connected state. A raised failure ends it with "Core error:  " and the
// description in panel 1.
void ConnectDevice(TavixContext& ctx, const SettingsFile& settings);

// Closes the port if open, forgets the device and sets the base state.
void DisconnectDevice(TavixContext& ctx);

}  // namespace flashdesk
