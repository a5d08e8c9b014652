// Every text that the procedures, connecting and the commands show, defined
// once: the captions of txtOperation, the texts of status panel 1, and the
// prompts and titles of their message boxes. The windows, the command-line
// tool and the boot loader client all show these, letter for letter. They are
// shown only: nothing decides what happened from them (the procedures say so
// through their results, FailureReport and the steps they begin).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace flashdesk::texts {

// --- Captions of txtOperation --------------------------------------------
// The procedures of the boot loader client.
inline constexpr const char* kCaptionProgramming = "Programming";
inline constexpr const char* kCaptionVerifying = "Verifing";  // spelled so
inline constexpr const char* kCaptionVerifySuccess = "Verify SUCCESS";
inline constexpr const char* kCaptionVerifyError = "Verify ERROR";
inline constexpr const char* kCaptionErasing = "Erasing";
inline constexpr const char* kCaptionEraseSuccess = "Erase SUCCESS";
inline constexpr const char* kCaptionEraseError = "Erase ERROR";
inline constexpr const char* kCaptionRunMode = "Switched to Run Mode";
// Reading the flash back (the command-line tool's read).
inline constexpr const char* kCaptionReading = "Reading";
inline constexpr const char* kCaptionReadSuccess = "Read SUCCESS";
inline constexpr const char* kCaptionReadError = "Read ERROR";
// Connecting and disconnecting.
inline constexpr const char* kCaptionDetecting = "Detecting...";
inline constexpr const char* kCaptionNoDevice = "No Device Found";
inline constexpr const char* kCaptionSyncError = "Baudrate Sync Error";
inline constexpr const char* kCaptionDeviceFound = "Device FOUND";
inline constexpr const char* kCaptionDisconnected = "Disconnected";

// --- Status panel 1 -------------------------------------------------------
// Connecting and disconnecting.
inline constexpr const char* kStatusOpenFailed = "Failed to open port...";
inline constexpr const char* kStatusNoComms = "No Comms...";
inline constexpr const char* kStatusNoVersion = "No firmware version available...";
inline constexpr const char* kStatusDeviceFound = "Device found...";
inline constexpr const char* kStatusNotConnected = "Not connected...";
// Followed by the raised failure's description (two blanks after the colon).
inline constexpr const char* kStatusCoreError = "Core error:  ";
// The Open command.
inline constexpr const char* kStatusHexImported = "HEX file imported...";
inline constexpr const char* kStatusHexInvalid = "Invalid HEX file...";
// The device commands: while running, then the outcome.
inline constexpr const char* kStatusProgramming = "PROGRAMMING.....";
inline constexpr const char* kStatusVerifying = "Verifying.....";
inline constexpr const char* kStatusErasing = "ERASING.....";
inline constexpr const char* kStatusReading = "READING.....";
inline constexpr const char* kStatusSuccess = "SUCCESS";
inline constexpr const char* kStatusWriteFailed = "Failed to write device...";
// The same words as the verify's caption, shown in the panel by the Verify
// command.
inline constexpr const char* kStatusVerifyError = "Verify ERROR";
inline constexpr const char* kStatusEraseError = "Erase Error...";
inline constexpr const char* kStatusReadError = "Read Error...";
inline constexpr const char* kStatusRunMode = "Run mode is set...";

// Panels 2 and 3 with nothing to show.
inline constexpr const char* kBlankPanel = " ";

// --- Panel 2: the version text -------------------------------------------
// Followed by the major and minor version in decimal: "Corvax BL V1.2".
inline constexpr const char* kVersionPrefix = "Corvax BL V";

// --- Message boxes --------------------------------------------------------
// The size check before writing or verifying.
inline constexpr const char* kMessageCodeSize =
    "Code Size is bigger than the available Flash memory";
inline constexpr const char* kTitleMemorySize = "Memory Size Error";
// A refused HEX file.
inline constexpr const char* kMessageHexFileError = "Hex File Error...";
// Write or Verify with no image loaded.
inline constexpr const char* kMessageNoHexData = "NO Hex Data Available. Please load a Hex file.";
// The questions of Write and Erase: the subject, then kQuestionContinue.
inline constexpr const char* kQuestionOverwrite = "OVERWRITE PROGRAM FLASH";
inline constexpr const char* kQuestionErase = "ERASE PROGRAM FLASH CONTENTS";
inline constexpr const char* kQuestionContinue = "\r\nDo you want to continue?";
inline constexpr const char* kTitleConfirm = "Disable Bootloader...";

// The verify's message for the first differing byte: "Verify Error at 0x"
// and its device address in eight uppercase hexadecimal digits.
inline std::string VerifyErrorMessage(uint32_t address) {
  char text[32];
  std::snprintf(text, sizeof text, "Verify Error at 0x%08X", static_cast<unsigned>(address));
  return text;
}

}  // namespace flashdesk::texts
