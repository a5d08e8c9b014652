// One device's part of a command: connect as the window does, run the
// procedure, close the port, and turn what happened into an exit status.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/terminal_window.h"
#include "client/boot_loader_client.h"
#include "client/link.h"
#include "image/program_image.h"
#include "settings/settings.h"

namespace flashdesk::cli {

enum class Command { Info, Erase, Write, Verify, Run, Read };

const char* CommandName(Command command);

struct JobRequest {
  Command command = Command::Info;
  const FlashImage* image = nullptr;  // write and verify
  bool eraseFirst = false;            // write --erase
  std::string outputPath;             // read: the HEX file to write
  int32_t readSize = 0;               // read: bytes; 0 = the device's flash size
  int32_t bitRate = 0;
  uint32_t readWaitMs = 0;
  bool runAfterWrite = false;  // write: start the application once the image is confirmed
  // write: called once connected, before anything is erased or written; a
  // false result (with its reason) ends the job as failed.
  std::function<bool(const TavixDevice& device, std::string& failure)> beforeWrite;
  Clock* clock = nullptr;  // the procedures' clock; nullptr: the system's
  // How long the port's adapter may hold received bytes back; unset: what
  // the system says of the adapter, where it says.
  std::optional<uint32_t> holdBackMs;
};

struct JobResult {
  std::string port;  // as given
  int exitCode = 0;
  std::string outcome;  // the last status text
  std::string detail;   // why it failed, in words
  std::string version;
  int32_t flashSize = 0;
  int deviceId = -1;  // -1: not connected
  std::string deviceName;
  int64_t bytes = 0;  // bytes written, verified or read
  double seconds = 0.0;
  // The steps begun, in order: connect, erase, write, verify, confirm, run, read.
  std::vector<std::string> steps;
};

// What failed, in one text: the outcome and its detail; empty on success.
std::string FailureText(const JobResult& result);

JobResult RunDeviceJob(const JobRequest& request, const std::string& port, Link& link,
                       const SettingsFile& settings, TerminalWindow& window);

// The same on a port the caller holds open: `handle` (above 0) is used as it
// is and left open; on return it holds what is still open, or 0 or below
// when the job closed the port (a failed connection and the run command
// disconnect, as in the window).
JobResult RunDeviceJobOnPort(const JobRequest& request, const std::string& port, int32_t& handle,
                             Link& link, const SettingsFile& settings, TerminalWindow& window);

}  // namespace flashdesk::cli
