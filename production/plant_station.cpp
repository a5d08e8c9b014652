/*
 * Decides whether a station may start against the plant database, then hands out serial numbers
 * and feeds log lines to the attempt rows. Prepare makes its checks in order and stops at the
 * first that fails, with a text saying why. CheckNumbers settles list_ and listLeft_ on the way.
 * Take works over numbers_, while the record queue calls back into SendRecord, which works over
 * rows_.
 */
#include "production/plant_station.h"

#include "production/attempt_row.h"

namespace flashdesk {

using plant::DbFailure;
using plant::kSchemaVersion;

PlantStation::PlantStation(PlantStationConfig config)
    : config_(std::move(config)),
      numbers_(plant::ConnectionString(config_.connection)),
      rows_(plant::ConnectionString(config_.connection)) {
  // The callback uses this station and its rows_, so the station must stay at one address.
  // records_ is declared after rows_ and so is destroyed first: its destructor joins the sender
  // thread while the connection still exists.
  records_ = std::make_unique<RecordQueue>(
      config_.logPath,
      [this](const nlohmann::json& line, std::string& failure) {
        return SendRecord(line, failure);
      },
      config_.onRecords);
}

bool PlantStation::SendRecord(const nlohmann::json& line, std::string& failure) {
  DbFailure why;
  if (rows_.AddAttempt(AttemptRow(line), why)) return true;
  failure = why.Describe();
  return false;
}

std::string PlantStation::Prepare() {
  const std::string where = "the plant database " + Named();
  DbFailure failure;
  if (!numbers_.Connect(failure)) {
    return "cannot reach " + where + ": " + failure.Describe();
  }
  const auto version = numbers_.SchemaVersion(failure);
  if (!version) {
    return "cannot read the schema's version in " + where + ": " + failure.Describe() +
           " (are its tables made? flashdesk-cli database init makes them)";
  }
  if (*version != kSchemaVersion) {
    return where + " holds schema version " + std::to_string(*version) + "; this station knows " +
           std::to_string(kSchemaVersion) +
           (*version == 0 ? " (flashdesk-cli database init makes it)" : "");
  }
  // Must come before the rights check, which is given the list_ set here.
  if (std::string refused = CheckNumbers(where); !refused.empty()) return refused;
  if (const std::string refused =
          numbers_.CheckStationRights(config_.product, config_.takesNumbers, list_);
      !refused.empty()) {
    return where + ": " + refused;
  }
  // The rows a station left queued go before any board of this run.
  size_t before = 0;
  // Counted before sending, because SendQueued returns only what is left; when that is 0, this
  // count is what was sent. Lines that are no records are not counted.
  for (const QueuedLine& line : QueuedLines(config_.logPath))
    before += line.record.is_null() ? 0 : 1;
  if (records_->SendQueued() > 0) {
    return "cannot send the rows queued in " + config_.logPath + " to " + where + ": " +
           records_->LastFailure();
  }
  sentAtStart_ = before;
  return "";
}

std::string PlantStation::CheckNumbers(const std::string& where) {
  if (!config_.takesNumbers) return "";
  DbFailure failure;
  const auto counter = numbers_.Counter(config_.product, failure);
  // No counter and no failure text means the query worked but found no row.
  if (!counter) {
    if (!failure.text.empty()) {
      return "cannot read the counter rows in " + where + ": " + failure.Describe();
    }
    return where + " has no counter row for product " + config_.product +
           " (flashdesk-cli database init --product " + config_.product + " makes one)";
  }
  list_ = counter->source == plant::kListSource;
  // A counter past the last number would refuse the first board only once
  // the ports are open and a board is on: say so before.
  if (!list_ && counter->next > LastSerial()) {
    // With a last number of 999, a next of 999 still passes and 1000 is refused.
    return "the serial numbers of product " + config_.product + " are used up: the next would be " +
           std::to_string(counter->next) + ", the last is " + std::to_string(LastSerial());
  }
  if (list_) {
    auto left = numbers_.ListLeft(config_.product, failure);
    if (!left)
      return "cannot read the list of product " + config_.product + ": " + failure.Describe();
    listLeft_ = std::move(*left);
  }
  return "";
}

// The last number as the counter row can hold it.
int64_t PlantStation::LastSerial() const {
  // One below INT64_MAX, so that a counter past the last number still fits in int64_t and compares
  // as greater.
  return config_.lastSerial > static_cast<uint64_t>(INT64_MAX - 1)
             ? INT64_MAX - 1
             : static_cast<int64_t>(config_.lastSerial);
}

plant::SerialTaken PlantStation::Take() {
  return numbers_.Take(config_.product, LastSerial(), config_.station + "@" + config_.host);
}

}  // namespace flashdesk
