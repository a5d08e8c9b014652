// The version of this build of flashdesk (the project's, from the build):
// what `flashdesk-cli --version` says, and what every JSON result and
// production-log line records beside the image's SHA-256, so that a board
// can be traced to the tool that wrote it.
#pragma once

namespace flashdesk {

inline constexpr const char* kToolVersion = FLASHDESK_VERSION;

}  // namespace flashdesk
