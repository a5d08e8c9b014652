// The exit statuses of flashdesk-cli and of the station's log, and the one
// map from a device job's outcome to its status. Scripts rely on them: 0
// only when the command did all it was asked (for a write: the device holds
// the image).
#pragma once

#include "session/device_job.h"

namespace flashdesk {

enum ExitCode : int {
  kExitOk = 0,
  kExitDeviceFailed = 1,    // the device did not complete the operation
  kExitUsage = 2,           // the command line is wrong
  kExitBadHex = 3,          // the HEX file was refused or holds no program-flash data
  kExitOpenFailed = 4,      // the port could not be opened (or the link library is missing)
  kExitNoSync = 5,          // no answer to the synchronisation bytes
  kExitNoVersion = 6,       // no valid version reply
  kExitVerifyMismatch = 7,  // the device's flash differs from the image
  kExitFileError = 8,       // an output file could not be written
  kExitInterrupted = 9,     // station: a board in progress was stopped by a second Ctrl-C
  kExitDatabase = 10,       // the plant database cannot be used (unreachable, refused, no schema)
};

struct ExitCodeDoc {
  ExitCode code;
  const char* meaning;
};

inline constexpr ExitCodeDoc kExitCodeDocs[] = {
    {kExitOk, "success (every device, in gang mode)"},
    {kExitDeviceFailed, "a device operation failed (no reply, refused, image too large)"},
    {kExitUsage, "usage error"},
    {kExitBadHex, "bad HEX file, or no data in program flash"},
    {kExitOpenFailed,
     "port could not be opened (no such device, busy, permission denied), or the link library "
     "is missing"},
    {kExitNoSync, "no answer to synchronisation (no device, wrong bit rate)"},
    {kExitNoVersion, "no firmware version reply"},
    {kExitVerifyMismatch, "verify mismatch: the device's flash differs from the image"},
    {kExitFileError,
     "an output file could not be written (station: the production log or the serial counter; "
     "save: the settings file)"},
    {kExitInterrupted, "station: a board in progress was interrupted (a second Ctrl-C)"},
    {kExitDatabase,
     "the plant database cannot be used: not reached, the role refused, no tables or no counter "
     "row (station, database)"},
};

// The status a job's outcome gives.
constexpr ExitCode ExitStatusOf(JobFailure failure) {
  switch (failure) {
    case JobFailure::kNone:
      return kExitOk;
    case JobFailure::kRaised:
    case JobFailure::kOpenFailed:
      return kExitOpenFailed;
    case JobFailure::kNoSync:
      return kExitNoSync;
    case JobFailure::kNoVersion:
      return kExitNoVersion;
    case JobFailure::kRefused:
    case JobFailure::kReadOutOfRange:
    case JobFailure::kDeviceFailed:
      return kExitDeviceFailed;
    case JobFailure::kVerifyMismatch:
      return kExitVerifyMismatch;
    case JobFailure::kOutputNotWritten:
      return kExitFileError;
  }
  return kExitDeviceFailed;
}

inline ExitCode ExitStatusOf(const JobOutcome& outcome) { return ExitStatusOf(outcome.failure); }

}  // namespace flashdesk
