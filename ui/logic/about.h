// The About box's texts: the program's title and version.
#pragma once

#include <string>

namespace flashdesk {

inline constexpr int kVersionMajor = 1;
inline constexpr int kVersionMinor = 2;
inline constexpr int kVersionRevision = 1;

inline constexpr const char* kWindowTitle = "Corvax Boot Loader";

// "About " and the title label's caption.
inline std::string AboutCaption(const std::string& title) { return "About " + title; }

// "Version 1.2.1": each number in plain decimal.
inline std::string VersionCaption() {
  return "Version " + std::to_string(kVersionMajor) + "." + std::to_string(kVersionMinor) + "." +
         std::to_string(kVersionRevision);
}

}  // namespace flashdesk
