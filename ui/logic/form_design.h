// The design of the main window that every front end draws: the toolbar's
// nine buttons, the five status panels, the places of the controls in twips,
// the menus' captions, and the parts of the file dialog's filter. The front
// ends take these tables as they are, so the Qt and the Win32 window show
// the same window.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace flashdesk {

// Keys of the toolbar buttons, by which the toolbar handler finds a command.
inline constexpr const char* kKeyOpen = "Open";
inline constexpr const char* kKeyClear = "Clear";
inline constexpr const char* kKeyConnect = "Connect";
inline constexpr const char* kKeyWrite = "Write";
inline constexpr const char* kKeyVerify = "Verify";
inline constexpr const char* kKeyErase = "Erase";
inline constexpr const char* kKeyRun = "Run";

// Toolbar1: keys, tooltips, kinds and images (index in ImageList2, from 1).
struct ButtonDesign {
  const char* key;  // nullptr for a separator
  const char* tooltip;
  int image;
  bool twoState;
};

inline constexpr int kToolbarButtonCount = 9;
inline constexpr ButtonDesign kToolbarButtons[kToolbarButtonCount] = {
    {kKeyOpen, "Open HEX File", 1, false},
    {kKeyClear, "Clear Memory", 3, false},
    {nullptr, nullptr, 0, false},
    {kKeyConnect, "Connect to Device", 6, true},
    {kKeyWrite, "Write Device", 8, false},
    {kKeyVerify, "Verify Device", 11, false},
    {kKeyErase, "Erase Program Flash Area", 9, false},
    {nullptr, nullptr, 0, false},
    {kKeyRun, "Launch User Application", 10, false},
};
inline constexpr int kOpenButton = 1, kClearButton = 2, kConnectButton = 4, kWriteButton = 5,
                     kVerifyButton = 6, kEraseButton = 7, kRunButton = 9;

// ImageList2: eleven images of 16 x 16 pixels; magenta is transparent.
inline constexpr int kImageListSize = 11;
inline constexpr int kImageSize = 16;
inline constexpr int kWindowIconSize = 32;

// StatusBar1: panel 1 takes the width the others leave; the others fit
// their texts. Widths are at least minimumTwips.
struct PanelDesign {
  const char* text;
  const char* key;
  const char* tooltip;
  int minimumTwips;
  bool fillsRest;
};

inline constexpr int kPanelCount = 5;
inline constexpr PanelDesign kStatusPanels[kPanelCount] = {
    {"Status", "PStatus", "Right click for memory read/write settings.", 600, true},
    {"NA", "FirmVer", "Firmware version.", 300, false},
    {"UNKNOWN", "", "Tavix device, right click to select.", 400, false},
    {"COM1", "CommPort", "Right click to change COM port.", 400, false},
    {"9600", "BitRate", "Right click to set bit rate.", 400, false},
};

// Places in twips from the client area's top left corner.
inline constexpr int kDesignClientWidth = 4875;
inline constexpr int kDesignClientHeight = 1515;
inline constexpr int kToolbarHeight = 360;
inline constexpr int kButtonWidth = 345;   // 609 HIMETRIC
inline constexpr int kButtonHeight = 330;  // 582 HIMETRIC
inline constexpr int kLabelLeft = 540, kLabelTop = 495, kLabelWidth = 615, kLabelHeight = 195;
inline constexpr int kBarLeft = 540, kBarTop = 855, kBarWidth = 2775, kBarHeight = 255;
inline constexpr int kStatusBarHeight = 255;
inline constexpr const char* kDesignCaption = "Progress";
inline constexpr float kDesignProgressMaximum = 100.0f;
// The window is laid out for a small dialog font: at 8 points the five
// panels fit in the window's 6000 twips with room left for panel 1.
inline constexpr int kFontPoints = 8;

// The note (FormOps::SetNote), a place of the window's own: right of the
// progress bar, from the label's top down to the status bar (at least to
// the bar's bottom), up to the client area's right edge less a margin.
inline constexpr int kNoteGap = 180;
inline constexpr int kNoteLeft = kBarLeft + kBarWidth + kNoteGap;
inline constexpr int kNoteTop = kLabelTop;
inline constexpr int kNoteHeight = kBarTop + kBarHeight - kLabelTop;
inline constexpr int kNoteMinimumWidth = 1800;
inline constexpr int kClientMargin = 120;

// The hidden menus' captions and the marks of the design (index from 1).
inline constexpr const char* kPortMenuCaption = "PortSettings";
inline constexpr const char* kBitRateMenuCaption = "BitRatetSettings";
inline constexpr const char* kAboutMenuCaption = "AboutMenu";
inline constexpr const char* kAboutEntryCaption = "About";
inline constexpr int kDesignPortMark = 2;
inline constexpr int kDesignBitRateMark = 6;

// The widths of the five panels, in pixels, for a status bar `total` wide:
// panels 2 to 5 fit their texts (textWidths, margins included) and keep
// their minimums; panel 1 takes what is left, and at least its minimum.
std::vector<int> StatusPanelWidths(int total, const std::vector<int>& textWidths,
                                   double dotsPerInch);

// The window's minimum size follows the platform's fonts, so that nothing
// is cut off: panel 1 as wide as the widest text it shows of its own (a
// raised failure's description may still be cut), panels 2 to 5 as their
// texts, the toolbar's buttons, and the progress bar with the note beside
// it.
std::vector<std::string> PanelOneTexts();
// The status bar's width for these text widths (margins included; panel
// 1's the widest of its own texts), each panel at least its minimum.
int StatusBarWidthFor(const std::vector<int>& textWidths, double dotsPerInch);
// The client area's least width and height, in pixels (the toolbar no
// higher than the design's, the label and the bar counted from the client
// area's top).
int MinimumClientWidth(int toolbarWidth, int statusBarWidth, double dotsPerInch);
int MinimumClientHeight(int statusBarHeight, double dotsPerInch);

// "desc|pattern|desc|pattern" as (description, pattern) pairs; a lone
// description at the end is dropped.
std::vector<std::pair<std::string, std::string>> FilterPairs(const std::string& filter);

}  // namespace flashdesk
