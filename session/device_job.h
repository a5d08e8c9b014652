// One device's part of a command: connect as the window does, run the chosen
// steps, close the port, and say as a value how it went: the steps begun,
// success or the failure that ended it, and what the procedures met. The
// command-line tool and the station run it; what it shows goes through a
// JobWindow, and nothing of it is read back to decide the outcome.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "client/boot_loader_client.h"
#include "client/link.h"
#include "image/program_image.h"
#include "session/job_window.h"
#include "settings/settings.h"

namespace flashdesk {

enum class JobCommand { Info, Erase, Write, Verify, Run, Read };

// "info", "erase", "write", "verify", "run", "read".
const char* JobCommandName(JobCommand command);

struct JobRequest {
  JobCommand command = JobCommand::Info;
  const FlashImage* image = nullptr;  // write and verify
  bool eraseFirst = false;            // write --erase
  std::string outputPath;             // read: the HEX file to write
  int32_t readSize = 0;               // read: bytes; 0 = the device's flash size
  bool keepErasedRecords = false;     // read: also the HEX records whose bytes are all 0xFF
  int32_t bitRate = 0;
  uint32_t readWaitMs = 0;
  // Each reply is waited for by its arrival on the port: every sleep of the
  // procedures ends as soon as a byte is waiting (client/arrival_clock.h).
  // Only for a real port: the link's handles must be the port functions'.
  bool waitForArrival = false;
  bool runAfterWrite = false;  // write: start the application once the image is confirmed
  // write: called once connected, before anything is erased or written; a
  // false result (with its reason) ends the job as refused.
  std::function<bool(const TavixDevice& device, std::string& failure)> beforeWrite;
  Clock* clock = nullptr;  // the procedures' clock; nullptr: the system's
  // How long the port's adapter may hold received bytes back; unset: what
  // the system says of the adapter, where it says.
  std::optional<uint32_t> holdBackMs;
};

// What ended a job; kNone when it did all it was asked.
enum class JobFailure {
  kNone,
  kRaised,            // a raised failure: a missing link library or export
  kOpenFailed,        // the port did not open
  kNoSync,            // no answer to the synchronisation bytes
  kNoVersion,         // no valid version reply
  kRefused,           // refused before writing (JobRequest::beforeWrite)
  kReadOutOfRange,    // read: more bytes asked for than the device's flash holds
  kDeviceFailed,      // a procedure failed: no reply, refused, image too large
  kVerifyMismatch,    // a byte read back differs from the image
  kOutputNotWritten,  // read: the output file could not be written
};

struct JobOutcome {
  std::string port;  // as given
  JobFailure failure = JobFailure::kNone;
  // The steps begun, in order (connect, erase, write, verify, confirm, run,
  // read): the last is where a failed job stopped.
  std::vector<Step> steps;
  // What the failed procedure met (Failure::kNone when none failed).
  FailureReport report;

  // The facts shown: the last status text, why it failed in words, and
  // what the device said of itself.
  std::string statusText;
  std::string detail;
  std::string version;
  int32_t flashSize = 0;
  int deviceId = -1;  // -1: not connected
  std::string deviceName;
  int64_t bytes = 0;  // bytes written, verified or read
  double seconds = 0.0;

  bool Succeeded() const { return failure == JobFailure::kNone; }
};

// "connect", "erase", "write", "verify", "confirm", "run", "read".
const char* StepName(Step step);
std::vector<std::string> StepNames(const std::vector<Step>& steps);

// What failed, in one text: the status text and its detail; empty on success.
std::string FailureText(const JobOutcome& outcome);

JobOutcome RunDeviceJob(const JobRequest& request, const std::string& port, Link& link,
                        const SettingsFile& settings, JobWindow& window);

// The same on a port the caller holds open: `handle` (above 0) is used as it
// is and left open; on return it holds what is still open, or 0 or below
// when the job closed the port (a failed connection and the run command
// disconnect, as in the window).
JobOutcome RunDeviceJobOnPort(const JobRequest& request, const std::string& port, int32_t& handle,
                              Link& link, const SettingsFile& settings, JobWindow& window);

}  // namespace flashdesk
