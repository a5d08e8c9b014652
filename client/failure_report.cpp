// The failure report's words.
#include <cstdio>

#include "client/boot_loader_client.h"
#include "link/framelink.h"

namespace flashdesk {
namespace {

std::string Hex32(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
  return text;
}

// The mask keeps the low byte, so the text is always two digits and fits: 69 gives 0x45, and a
// negative value such as -1 gives 0xFF.
std::string Hex8(int32_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned>(value & 0xFF));
  return text;
}

std::string Count(int count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// "(598 time-outs, 2 bad checksums)", or empty when nothing was counted.
std::string TallyText(const ResultTally& tally) {
  struct Entry {
    int count;
    const char* one;
    const char* many;
  };
  const Entry entries[] = {
      {tally.timeouts, "time-out", "time-outs"},
      {tally.badChecksums, "bad checksum", "bad checksums"},
      {tally.overflows, "frame too long", "frames too long"},
      {tally.ioErrors, "failed read", "failed reads"},
      {tally.empty, "empty frame", "empty frames"},
  };
  std::string text;
  for (const Entry& entry : entries) {
    if (entry.count == 0) continue;
    // The first counted entry opens the bracket and later ones follow a comma. The leading space
    // lets callers append the result straight to a sentence.
    text += (text.empty() ? " (" : ", ") + Count(entry.count, entry.one, entry.many);
  }
  return text.empty() ? text : text + ")";
}

std::string BlockText(const FailureReport& r) {
  return "block " + std::to_string(r.block) + " at " + Hex32(r.address);
}

std::string VersionUnansweredText(const FailureReport& r) {
  // ReadVersion reports a positive result as kVersionTooShort, so only zero and negative results
  // get here; what the cases do not name shares the default text.
  switch (r.lastResult) {
    case FRAMELINK_IO_ERROR:
      return "the version request could not be sent or its reply read";
    case FRAMELINK_OVERFLOW:
      return "the version reply was too long";
    case 0:
      return "the version reply was an empty frame";
    default:
      return "no version reply in " + Count(r.tries, "attempt", "attempts") +
             " (each timed out or failed its sum check)";
  }
}

}  // namespace

// A positive result is the length of a stored frame and falls to the default uncounted, so the
// tally covers only tries that brought no content.
void ResultTally::Add(int32_t result) {
  switch (result) {
    case FRAMELINK_TIMEOUT:
    case FRAMELINK_NO_REPLY:
      ++timeouts;
      break;
    case FRAMELINK_BAD_CHECKSUM:
      ++badChecksums;
      break;
    case FRAMELINK_OVERFLOW:
      ++overflows;
      break;
    case FRAMELINK_IO_ERROR:
      ++ioErrors;
      break;
    case 0:
      ++empty;
      break;
    default:
      break;
  }
}

std::string DescribeFailure(const FailureReport& r) {
  // Only failures met by repeated tries append this. A tally of zeros is empty text and leaves the
  // sentence as it is.
  const std::string tally = TallyText(r.tally);
  switch (r.failure) {
    case Failure::kNone:
      return "";
    // The fields swap their usual sense here: expected carries the image length and got the flash
    // size.
    case Failure::kImageTooLarge:
      return "the image's " + std::to_string(r.expected) + " bytes exceed the device's flash of " +
             std::to_string(r.got) + " bytes";
    case Failure::kBlockUnanswered:
      return "no reply to " + BlockText(r) + " in " + Count(r.tries, "poll", "polls") + tally;
    case Failure::kReadUnanswered:
      return "no reply to the read-back of " + BlockText(r) + " in " +
             Count(r.tries, "attempt", "attempts") + tally;
    case Failure::kReadTooShort:
      return "the read-back of " + BlockText(r) + " stored " + std::to_string(r.got) + " bytes, " +
             std::to_string(r.expected) + " needed";
    case Failure::kMismatch:
      return "the byte at " + Hex32(r.address) + " (block " + std::to_string(r.block) +
             ") reads back " + Hex8(r.got) + ", the image holds " + Hex8(r.expected);
    case Failure::kConfirmUnanswered:
      return "no answer to the confirmation in " + Count(r.tries, "attempt", "attempts") + tally;
    case Failure::kConfirmRefused:
      // The status appears as a number and as a character: 0x45 reads 0x45 ('E').
      return "the boot loader refused the confirmation with status " + Hex8(r.got) + " ('" +
             static_cast<char>(r.got) + "')";
    case Failure::kEraseUnanswered:
      return "no reply to the erase in " + Count(r.tries, "poll", "polls") + tally;
    case Failure::kVersionUnanswered:
      return VersionUnansweredText(r);
    case Failure::kVersionTooShort:
      // Stored counts include the checksum byte, which the text leaves out. ReadVersion needs 8
      // stored bytes, so the text says 7; a reply stored as 5 is told as 4 bytes.
      return "a version reply of " + Count(r.got - 1, "byte", "bytes") +
             " holds no version: " + std::to_string(r.expected - 1) +
             " are needed for the flash size, version and id";
  }
  // Reached only by a value outside the enumerators, as each of them returns above.
  return "";
}

}  // namespace flashdesk
