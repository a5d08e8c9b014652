/*
 * Hands out serial numbers through one interface from a counter file, a list file or the plant
 * database, and turns field text and field bytes back into numbers. A station calls Check first
 * and then Take for each board; for a list file, Check also loads the values Take chooses from.
 * List values stay text while they are compared and marked as given, and become numbers through
 * ParseSerialText only when checked or handed out. SerialInField is the way back from a board, and
 * relies on SerialBytes to confirm what it read.
 */
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "platform/durable_append.h"
#include "platform/file_kind.h"
#include "platform/file_lock.h"
#include "platform/system_error.h"
#include "production/plant_station.h"
#include "production/serial_counter.h"
#include "production/serial_source.h"
#include "session/exit_status.h"

namespace flashdesk {
namespace {

constexpr const char* kUsedSuffix = ".used";
constexpr const char* kListLockSuffix = ".lock";

int DigitValue(char c, bool hex) {
  if (c >= '0' && c <= '9') return c - '0';
  if (hex && c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (hex && c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Digits to a number no larger than `largest`.
std::optional<uint64_t> Number(const std::string& digits, bool hex, uint64_t largest) {
  if (digits.empty()) return std::nullopt;
  const uint64_t base = hex ? 16 : 10;
  uint64_t value = 0;
  for (const char c : digits) {
    const int digit = DigitValue(c, hex);
    // A negative digit is caught first, so the casts see only real digits. The division tells
    // whether the next step would pass largest: with 999, "999" is accepted (99 is not above 990 /
    // 10) and "1000" is refused (100 is above 99). largest must be at least the digit, or the
    // subtraction wraps; a width of one already gives 9 or 15.
    if (digit < 0 || value > (largest - static_cast<uint64_t>(digit)) / base) return std::nullopt;
    value = value * base + static_cast<uint64_t>(digit);
  }
  return value;
}

// Removes blanks from both ends only. The carriage return matters because Lines reads in binary
// mode, where a "\r\n" line still ends in "\r".
std::string Trimmed(const std::string& text) {
  const char* blanks = " \t\r\n";
  const size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// Why `path` cannot be read as a list: empty when it can be tried.
std::string NotAFile(const std::string& what, const std::string& path) {
  const std::string kind = KindIfNotAFile(path);
  return kind.empty() ? "" : what + " " + path + " is " + kind + ", not a regular file";
}

// The list's permissions, which its lock and its record of values given are
// made with: every operator who may read the list takes values from it,
// whatever the umask of the one who gave the first.
std::optional<unsigned> ModeOf(const std::string& path) {
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  if (error) return std::nullopt;
  // Keeps the read and write bits and drops the rest: 0755 becomes 0644.
  return static_cast<unsigned>(status.permissions()) & 0666u;
}

// The lines of a text file that are not blank, trimmed; nothing when it
// cannot be read (a missing FILE.used is an empty one).
std::optional<std::vector<std::string>> Lines(const std::string& path, bool missingIsEmpty) {
  // Asked before the open, since opening a named pipe could wait for a writer.
  if (!KindIfNotAFile(path).empty()) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (missingIsEmpty) return std::vector<std::string>{};
    return std::nullopt;
  }
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (std::string value = Trimmed(line); !value.empty()) lines.push_back(std::move(value));
  }
  return lines;
}

// Why a list cannot serve when two of its values are one number in the
// field ("7" and "007", "00ab" and "00AB"): both would be written to boards
// as the same bytes. Every value must already be in the field's form.
std::string SameNumberTwice(const SerialField& field, const std::vector<std::string>& values,
                            const std::string& list) {
  // Points at the first spelling of each number, so the text can name both. The pointers lead into
  // values, which must stay unchanged meanwhile.
  std::map<uint64_t, const std::string*> seen;
  for (const std::string& value : values) {
    // The dereference is why callers first refuse any value that does not parse. emplace keeps the
    // earlier entry when the number is already there, and added is then false.
    const auto [first, added] = seen.emplace(*ParseSerialText(field, value), &value);
    if (added) continue;
    if (*first->second == value) return list + " holds " + value + " twice";
    return list + " holds " + *first->second + " and " + value +
           ", which are the same serial number in the field (" + SerialFormatName(field.format) +
           ")";
  }
  return "";
}

// Fixes the largest number at construction, so that Check and Take judge by the same limit. It has
// no lock of its own: ordering the takers is left to SerialCounter.
class CounterFileSource : public SerialSource {
 public:
  CounterFileSource(const std::string& path, uint64_t last, const std::string& limit)
      : counter_(path, limit), last_(last) {}
  std::string Check(int& exitStatus) override {
    exitStatus = kExitFileError;
    return counter_.Check(last_);
  }
  SerialTake Take() override {
    SerialTake taken;
    const auto number = counter_.Take(last_, taken.why);
    if (number) {
      taken.kind = SerialTake::Kind::Taken;
      taken.number = *number;
    }
    return taken;
  }

 private:
  SerialCounter counter_;
  uint64_t last_;
};

// Gives the values of a list file in the list's order. The file FILE.used is the only record of
// what is given, so a restarted station goes on where it stopped. Check fills values_ without
// holding mutex_, so it must finish before any thread calls Take.
class ListFileSource : public SerialSource {
 public:
  ListFileSource(const std::string& path, const SerialField& field) : path_(path), field_(field) {}

  std::string Check(int& exitStatus) override {
    exitStatus = kExitFileError;
    std::string why;
    if (!Load(why)) return why;
    why = NotAFile("the serial list's record of values given", path_ + kUsedSuffix);
    if (!why.empty()) return why;
    const auto used = Lines(path_ + kUsedSuffix, true);
    if (!used) return "cannot read " + path_ + kUsedSuffix;
    // Taken to find out early whether Take will be able to lock; it is released when Check
    // returns.
    const FileLock lock(path_ + kListLockSuffix, ModeOf(path_));
    if (!lock.Held()) {
      return "cannot lock " + path_ + kListLockSuffix + ": " + SystemErrorText(lock.Error()) +
             " (the serial list's folder must be writable)";
    }
    // Each value is marked there before its board is written: a record this
    // operator cannot add to would stop the station at its first board.
    DurableAppend record;
    if (const AppendResult opened = record.Open(path_ + kUsedSuffix, ModeOf(path_)); !opened.Ok()) {
      if (opened.failed == AppendResult::Step::NotAFile) {
        return "the serial list's record of values given " + path_ + kUsedSuffix + " is " +
               opened.kind + ", not a regular file";
      }
      return "cannot open " + path_ + kUsedSuffix +
             " to mark the values given: " + SystemErrorText(opened.error) +
             " (every operator of the station must be able to write it, as the list " + path_ + ")";
    }
    // Only a snapshot: other stations may take values after it, so Take reads the record again and
    // reports UsedUp itself.
    const std::set<std::string> given(used->begin(), used->end());
    size_t left = 0;
    for (const auto& value : values_) left += given.count(value) == 0 ? 1 : 0;
    if (left == 0) return "the serial list " + path_ + " is spent: every value is given";
    return "";
  }

  SerialTake Take() override {
    // The mutex orders this object's threads and the file lock orders the stations. Both are held
    // until the return, so that reading the record, choosing a value and marking it are one step;
    // letting go in between would let two takers choose the same value.
    std::lock_guard guard(mutex_);
    // Starts as Failed, so the early returns below need to set only the reason.
    SerialTake taken;
    const FileLock lock(path_ + kListLockSuffix, ModeOf(path_));
    if (!lock.Held()) {
      taken.why = "cannot lock " + path_ + kListLockSuffix + ": " + SystemErrorText(lock.Error());
      return taken;
    }
    // Read afresh on each call, because other stations add to the record between calls.
    const auto used = Lines(path_ + kUsedSuffix, true);
    if (!used) {
      taken.why = "cannot read " + path_ + kUsedSuffix;
      return taken;
    }
    // Values are matched as trimmed text, not as numbers, so a value must keep its spelling in the
    // list once it has been given.
    const std::set<std::string> given(used->begin(), used->end());
    // Takes the first value not yet given: with A, B and C in the list and A in the record, B is
    // marked and returned.
    for (const auto& value : values_) {
      if (given.count(value) != 0) continue;
      // Marked used on disk before it is the board's: a crash now loses a
      // value, never gives one twice.
      DurableAppend file;
      AppendResult done = file.Open(path_ + kUsedSuffix, ModeOf(path_));
      if (done.Ok()) done = file.AppendLine(value);
      if (!done.Ok()) {
        taken.why = "cannot mark " + value + " used in " + path_ + kUsedSuffix + ": " +
                    SystemErrorText(done.error);
        return taken;
      }
      taken.kind = SerialTake::Kind::Taken;
      // Cannot be empty, since Load accepted this value against the same field_.
      taken.number = *ParseSerialText(field_, value);
      return taken;
    }
    taken.kind = SerialTake::Kind::UsedUp;
    taken.why = "the serial list " + path_ + " is spent: all its " +
                std::to_string(values_.size()) + " values are given";
    return taken;
  }

 private:
  // The list, each value checked against the field, none twice.
  bool Load(std::string& why) {
    why = NotAFile("the serial list", path_);
    if (!why.empty()) return false;
    const auto lines = Lines(path_, false);
    if (!lines) {
      why = "cannot read the serial list " + path_;
      return false;
    }
    // Must come before SameNumberTwice, which dereferences the parsed number of every value.
    for (const std::string& value : *lines) {
      if (!ParseSerialText(field_, value)) {
        why = "the serial list " + path_ + " holds " + value + ", which the field (" +
              SerialFormatName(field_.format) + ") cannot take";
        return false;
      }
    }
    why = SameNumberTwice(field_, *lines, "the serial list " + path_);
    if (!why.empty()) return false;
    // Replaced only once every value fits and none repeats; a list refused above leaves the
    // earlier values in place.
    values_ = *lines;
    if (values_.empty()) {
      why = "the serial list " + path_ + " holds no values";
      return false;
    }
    return true;
  }

  const std::string path_;
  const SerialField field_;
  std::vector<std::string> values_;
  std::mutex mutex_;
};

// Gives numbers from the plant database, either from a counter or from a list of values. It adds
// no locking of its own and keeps only a reference to the PlantStation, which must outlive it.
class DatabaseSource : public SerialSource {
 public:
  DatabaseSource(PlantStation& plant, const SerialField& field) : plant_(plant), field_(field) {}

  std::string Check(int& exitStatus) override {
    exitStatus = kExitDatabase;
    // Comes first: the questions about the list are asked only when Prepare gives no reason
    // against it.
    if (std::string why = plant_.Prepare(); !why.empty()) return why;
    // The checks below concern list values, so a counter product is done here.
    if (!plant_.IsList()) return "";
    for (const std::string& value : plant_.ListLeft()) {
      if (!ParseSerialText(field_, value)) {
        return "the list of product " + plant_.Config().product + " holds " + value +
               ", which the field (" + SerialFormatName(field_.format) + ") cannot take";
      }
    }
    // Safe to call only after the loop above, for the same dereference as in the file list.
    if (std::string why = SameNumberTwice(field_, plant_.ListLeft(),
                                          "the list of product " + plant_.Config().product);
        !why.empty()) {
      return why;
    }
    if (plant_.ListLeft().empty()) {
      return "the list of product " + plant_.Config().product + " is spent: every value is given";
    }
    return "";
  }

  SerialTake Take() override {
    const plant::SerialTaken taken = plant_.Take();
    SerialTake result;
    result.why = taken.why;
    switch (taken.kind) {
      case plant::SerialTaken::Kind::Taken:
        if (plant_.IsList()) {
          // The value comes from the database at this moment and need not be one that Check saw,
          // so it is tested again.
          const auto number = ParseSerialText(field_, taken.value);
          if (!number) {
            result.kind = SerialTake::Kind::Failed;
            result.why = "the list value " + taken.value + " does not fit the field";
            return result;
          }
          result.number = *number;
        } else {
          result.number = static_cast<uint64_t>(taken.number);
        }
        result.kind = SerialTake::Kind::Taken;
        break;
      case plant::SerialTaken::Kind::UsedUp:
        result.kind = SerialTake::Kind::UsedUp;
        break;
      case plant::SerialTaken::Kind::Failed:
        // A failed take becomes Unavailable, which tells the caller to try again later; a value
        // that does not fit the field is Failed instead.
        result.kind = SerialTake::Kind::Unavailable;
        break;
    }
    return result;
  }

 private:
  PlantStation& plant_;
  const SerialField field_;
};

}  // namespace

std::unique_ptr<SerialSource> CounterFileSerials(const std::string& path, uint64_t last,
                                                 const std::string& limit) {
  return std::make_unique<CounterFileSource>(path, last, limit);
}

std::unique_ptr<SerialSource> ListFileSerials(const std::string& path, const SerialField& field) {
  return std::make_unique<ListFileSource>(path, field);
}

std::unique_ptr<SerialSource> DatabaseSerials(PlantStation& plant, const SerialField& field) {
  return std::make_unique<DatabaseSource>(plant, field);
}

std::optional<uint64_t> ParseSerialText(const SerialField& field, const std::string& text) {
  const uint64_t largest = LargestSerial(field);
  switch (field.format) {
    case SerialFormat::U32Le:
    case SerialFormat::U32Be:
      return Number(text, false, largest);
    case SerialFormat::Decimal:
      // The length is tested apart from the size because of leading zeros: in width 4, "00042" is
      // only 42 but has five digits. The binary forms have no such limit, so there "00042" is
      // taken as 42.
      if (text.size() > static_cast<size_t>(field.width)) return std::nullopt;
      return Number(text, false, largest);
    case SerialFormat::Hex:
      if (text.size() > static_cast<size_t>(field.width)) return std::nullopt;
      return Number(text, true, largest);
  }
  return std::nullopt;
}

// Reads a field back strictly: whatever SerialBytes would not write for the same field gives
// nothing. The length is tested first, so the prefix and the four binary bytes can then be indexed
// without further checks.
std::optional<uint64_t> SerialInField(const SerialField& field, const std::string& bytes) {
  if (bytes.size() != SerialFieldLength(field)) return std::nullopt;
  // Looks at the whole field, prefix included. Without a prefix, a binary 0 or 4294967295
  // therefore looks blank and gives nothing; behind a prefix such as "SN" both are read.
  if (bytes.find_first_not_of('\xFF') == std::string::npos) return std::nullopt;
  if (bytes.find_first_not_of('\0') == std::string::npos) return std::nullopt;
  if (bytes.compare(0, field.prefix.size(), field.prefix) != 0) return std::nullopt;
  const std::string number = bytes.substr(field.prefix.size());
  std::optional<uint64_t> value;
  switch (field.format) {
    case SerialFormat::U32Le:
    case SerialFormat::U32Be: {
      uint64_t word = 0;
      for (size_t i = 0; i < 4; ++i) {
        // Goes from the highest byte down in either order: the u32le bytes 04 03 02 01 are read
        // from the end and give 0x01020304. The cast to uint8_t keeps bytes from 0x80 up from
        // being sign-extended into the word.
        const size_t at = field.format == SerialFormat::U32Le ? 3 - i : i;
        word = (word << 8) | static_cast<uint8_t>(number[at]);
      }
      value = word;
      break;
    }
    case SerialFormat::Decimal:
      value = Number(number, false, LargestSerial(field));
      break;
    case SerialFormat::Hex:
      // As the station writes it: capitals only.
      if (number.find_first_of("abcdef") != std::string::npos) return std::nullopt;
      value = Number(number, true, LargestSerial(field));
      break;
  }
  // Written again exactly as read, or it does not fit the form.
  if (value && SerialBytes(field, *value) != bytes) return std::nullopt;
  return value;
}

}  // namespace flashdesk
