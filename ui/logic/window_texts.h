// The window's own texts beside the ones the procedures show: the title
// that names the loaded HEX file, the note that says why a connection
// failed, and the question asked before the window closes on a write or an
// erase under way. The Qt and Win32 windows show these alike.
#pragma once

#include <string>

#include "session/connect.h"

namespace flashdesk {

// "Corvax Boot Loader - firmware.hex (/home/me/boards)" for the file the
// image was loaded from; the bare title before any file was loaded.
std::string TitleForLoadedFile(const std::string& path);

// The folder of a chosen file, as the file dialog is to open it next time.
std::string FolderOf(const std::string& path);

// Why connecting to `portName` ended without a connection, in a line or
// two; empty when it connected or when panel 1 already says it all (a
// raised failure).
std::string ConnectFailureNote(const ConnectOutcome& outcome, const std::string& portName,
                               int32_t bitRate);

// The operations that change the device's flash, and so ask before the
// window closes in their middle.
enum class Changing { kNothing, kWrite, kErase };

// The question before closing in the middle of a write or an erase.
std::string CloseQuestion(Changing changing);

}  // namespace flashdesk
