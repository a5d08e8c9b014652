// The name of the machine the program runs on, as the plant's records name
// a station's host: gethostname on POSIX, GetComputerNameA on Windows.
#pragma once

#include <string>

namespace flashdesk {

// The host's name; "unknown-host" where the system gives none.
std::string HostName();

}  // namespace flashdesk
