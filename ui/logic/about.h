// The About box frmAbout: the program's title and version, and the places
// of its controls in twips (from the client area's top left corner). The
// box opens centred over the main window that owns it.
#pragma once

#include <string>

namespace flashdesk {

inline constexpr int kVersionMajor = 1;
inline constexpr int kVersionMinor = 2;
inline constexpr int kVersionRevision = 1;

inline constexpr const char* kWindowTitle = "Corvax Boot Loader";

struct Place {
  int left, top, width, height;
};

inline constexpr int kAboutClientWidth = 5730;
inline constexpr int kAboutClientHeight = 1785;
inline constexpr Place kAboutIcon{240, 240, 480, 480};
inline constexpr Place kAboutTitle{1050, 240, 3885, 480};
inline constexpr Place kAboutVersion{1050, 780, 3885, 225};
inline constexpr Place kAboutOk{4320, 1320, 1260, 345};
// Line1(1), grey, and Line1(0), white and two pixels wide, at one height.
inline constexpr int kAboutLineTop = 1200;
inline constexpr int kAboutLineLeft = 120;
inline constexpr int kAboutGreyLineRight = 5684;
inline constexpr int kAboutWhiteLineRight = 5669;
inline constexpr unsigned kAboutGreyLineColour = 0x808080;  // &H00808080&

// "About " and the title label's caption.
inline std::string AboutCaption(const std::string& title) { return "About " + title; }

// "Version 1.2.1": each number in plain decimal.
inline std::string VersionCaption() {
  return "Version " + std::to_string(kVersionMajor) + "." + std::to_string(kVersionMinor) + "." +
         std::to_string(kVersionRevision);
}

}  // namespace flashdesk
