// The profile layer under the settings file: read and write one key of an
// INI file, with the observable behaviour of the Windows profile functions
// GetPrivateProfileStringA and WritePrivateProfileStringA. On Windows it is
// those functions (profile_win32.cpp); elsewhere it is our own reader and
// writer (profile_posix.cpp).
//
// What both implementations give:
// - section and key are matched without regard to letter case; blanks and
//   tabs around the key, the "=" and the value are ignored; a value wholly
//   in double quotes comes back without them; the first matching section and
//   the first matching key in it win;
// - a missing file, section or key gives the default;
// - writing creates the file, the section (appended at the end) and the key,
//   and replaces an existing value in place, keeping every other line.
#pragma once

#include <cstdint>
#include <string>

namespace flashdesk {

// Copies the value of key in section of the file at path (or defaultValue
// when there is none) into buffer, cut to bufferSize - 1 characters and
// ended with a NUL, like GetPrivateProfileStringA. Returns the number of
// characters copied, not counting the NUL. A bufferSize of 0 copies nothing.
uint32_t ProfileReadString(const std::string& section, const std::string& key,
                           const std::string& defaultValue, char* buffer, uint32_t bufferSize,
                           const std::string& path);

// Writes value under key in section of the file at path, like
// WritePrivateProfileStringA. Nonzero on success, 0 on failure; on failure
// the file is left as it was.
int32_t ProfileWriteString(const std::string& section, const std::string& key,
                           const std::string& value, const std::string& path);

}  // namespace flashdesk
