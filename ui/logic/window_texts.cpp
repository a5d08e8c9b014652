/*
 * Builds the texts the window shows on its own account: the title for a loaded file, the note on a
 * failed connection and the question before closing. The functions keep no state and only turn
 * their arguments into strings; FolderOf alone asks the system, for the current folder, when it
 * completes a relative path.
 */
#include "ui/logic/window_texts.h"

#include <filesystem>

#include "ui/logic/about.h"

namespace flashdesk {
namespace {

namespace fs = std::filesystem;

// "COM3" alone where it is the name opened, else "COM3 (/dev/ttyUSB0)".
std::string PortNamed(const std::string& portName, const std::string& path) {
  if (path.empty() || path == portName) return portName;
  return portName + " (" + path + ")";
}

std::string OpenFailureNote(const ports::OpenDiagnosis& diagnosis, const std::string& port) {
  switch (diagnosis.problem) {
    case ports::OpenProblem::NoName:
      // Panel 4 is the CommPort entry of kStatusPanels, counted from 1; moving that panel means
      // changing this text.
      return "No port chosen: right-click panel 4 to choose one";
    case ports::OpenProblem::NoSuchDevice:
      return port + " is not there: is the adapter plugged in?";
    case ports::OpenProblem::NoDeviceBehind:
      return "Nothing answers behind " + port + ": was the adapter unplugged?";
    case ports::OpenProblem::PermissionDenied:
      return port + " is not open to you: join the dialout group";
    case ports::OpenProblem::Busy:
      return port + " is busy: another program holds it";
    case ports::OpenProblem::NotSerial:
      return port + " is not a serial port";
    case ports::OpenProblem::Other:
      break;
  }
  // Only a problem without a wording of its own gets here and shows the diagnosis's text as it
  // stands.
  return diagnosis.text;
}

}  // namespace

std::string TitleForLoadedFile(const std::string& path) {
  if (path.empty()) return kWindowTitle;
  const fs::path file(path);
  return std::string(kWindowTitle) + " - " + file.filename().string() + " (" + FolderOf(path) + ")";
}

std::string FolderOf(const std::string& path) {
  std::error_code error;
  // A relative "firmware.hex" chosen in /home/me gives /home/me. The overload with an error code
  // does not throw for a failed lookup; the path is then used as given, and a bare file name
  // yields an empty folder.
  const fs::path absolute = fs::absolute(fs::path(path), error);
  return (error ? fs::path(path) : absolute).parent_path().string();
}

std::string ConnectFailureNote(const ConnectOutcome& outcome, const std::string& portName,
                               int32_t bitRate) {
  const std::string port = PortNamed(portName, outcome.portPath);
  switch (outcome.result) {
    case ConnectResult::kOpenFailed:
      // The diagnosis is optional, so it is tested before use; without one the note names just the
      // port.
      return outcome.openFailure ? OpenFailureNote(*outcome.openFailure, port)
                                 : port + " did not open";
    case ConnectResult::kNoSync:
      return "No answer on " + port + " at " + std::to_string(bitRate) +
             " bit/s: is the device in its boot loader?";
    case ConnectResult::kNoVersion:
      return "The device on " + port + " sent no valid version reply";
    case ConnectResult::kConnected:
    case ConnectResult::kRaised:
      break;
  }
  return std::string();
}

std::string CloseQuestion(Changing changing) {
  // Every value but kErase gets the write wording, kNothing included, so callers must rule out
  // kNothing before they ask.
  const char* what = changing == Changing::kErase
                         ? "An erase is under way: closing now stops it and leaves the program "
                           "flash partly erased."
                         : "A write is under way: closing now stops it and leaves the device "
                           "half-written.";
  return std::string(what) + "\r\nClose anyway?";
}

}  // namespace flashdesk
