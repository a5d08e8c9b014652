// Texts of the system (paths, names, messages) as UTF-8.
#pragma once

#include <string>

namespace flashdesk {

// On Windows the narrow texts are in the ANSI code page and are converted;
// elsewhere they are taken as they are (UTF-8 by convention).
std::string AnsiTextToUtf8(const std::string& text);

}  // namespace flashdesk
