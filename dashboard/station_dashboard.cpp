/*
 * Passes the station's events on to view_, which server_ shows to browsers. A fixture's index is
 * also its tile's index in the view. Bind comes first, Ready starts the serving, and Summary shows
 * the end and stops it. The only state kept here between events is each fixture's progress
 * maximum, which turns raw progress values into percent.
 */
#include "dashboard/station_dashboard.h"

namespace flashdesk::dashboard {
namespace {

// Until a maximum is told, a progress value counts as percent already.
constexpr float kDefaultMaximum = 100.0f;

// The number as it is written into the board: the ASCII forms as their
// bytes, the binary ones in decimal after the prefix.
std::string SerialText(const std::optional<SerialField>& field, uint64_t number) {
  if (!field) return std::to_string(number);
  if (field->format == SerialFormat::Decimal || field->format == SerialFormat::Hex) {
    return SerialBytes(*field, number);
  }
  // A binary field with prefix "SN" and number 42 reads "SN42".
  return field->prefix + std::to_string(number);
}

BoardResult ResultOf(AttemptResult result) {
  switch (result) {
    case AttemptResult::kPassed:
      return BoardResult::Passed;
    case AttemptResult::kInterrupted:
      return BoardResult::Interrupted;
    // Each result not named above counts as a failed board, one added to the enum later included.
    default:
      return BoardResult::Failed;
  }
}

}  // namespace

// The facts are copied into view_, not moved, because maximum_ still needs the number of ports
// afterwards. server_ is given view_ by reference, so view_ must stay declared before it.
StationDashboard::StationDashboard(DashboardSetup setup)
    : serial_(std::move(setup.serial)),
      serving_(std::move(setup.serving)),
      view_(setup.facts),
      server_(view_, std::move(setup.token), std::move(setup.address), std::move(setup.stop)),
      maximum_(setup.facts.ports.size(), kDefaultMaximum) {}

// Covers a station that ends without a Summary; after one, this is a second Stop.
StationDashboard::~StationDashboard() { server_.Stop(); }

bool StationDashboard::Bind(std::string& why) { return server_.Bind(why); }

// The station takes its stop requests by now, so the server's threads,
// started here, take none of them.
void StationDashboard::Ready(const StationConfig&, const std::string& imageSha256) {
  // The image's hash is set before serving, so the first status served has it. The address is told
  // last, once the server runs.
  view_.Ready(imageSha256);
  server_.Serve();
  if (serving_) serving_(server_.Url());
}

void StationDashboard::FixtureWaiting(const FixtureRef& fixture) { view_.Waiting(Index(fixture)); }

void StationDashboard::BoardFound(const FixtureRef& fixture, int board) {
  view_.BoardFound(Index(fixture), board, 1);
}

void StationDashboard::AttemptBegun(const FixtureRef& fixture, int board, int attempt, int) {
  // An attempt above 1 keeps the serial and device id that the board got earlier.
  view_.BoardFound(Index(fixture), board, attempt);
}

void StationDashboard::OperationCaption(const FixtureRef& fixture, const std::string& text) {
  view_.Operation(Index(fixture), text);
}

void StationDashboard::ProgressBegun(const FixtureRef& fixture, int) {
  // Keeps the last operation's maximum from scaling the new one's values.
  if (Index(fixture) < maximum_.size()) maximum_[Index(fixture)] = kDefaultMaximum;
}

void StationDashboard::ProgressMaximum(const FixtureRef& fixture, float maximum) {
  if (Index(fixture) < maximum_.size()) maximum_[Index(fixture)] = maximum;
}

void StationDashboard::ProgressValue(const FixtureRef& fixture, float value) {
  if (Index(fixture) >= maximum_.size()) return;
  const float maximum = maximum_[Index(fixture)];
  // Avoids dividing by zero. Otherwise 512 of 2048 gives 25; fractions are cut off, and the view
  // limits the result to 0 to 100.
  if (maximum <= 0.0f) return;
  view_.Progress(Index(fixture), static_cast<int>(100.0f * value / maximum));
}

void StationDashboard::SerialTaken(const FixtureRef& fixture, int, uint64_t serial) {
  // The tile shows the text; the number serves to count the serials left.
  view_.SerialTaken(Index(fixture), SerialText(serial_, serial), serial);
}

void StationDashboard::WaitingForDatabase(const FixtureRef& fixture, const std::string& why) {
  view_.WaitingForDatabase(Index(fixture), why);
}

void StationDashboard::DatabaseBack(const FixtureRef& fixture) {
  view_.DatabaseBack(Index(fixture));
}

void StationDashboard::AdapterGone(const FixtureRef& fixture, const std::string&) {
  view_.AdapterGone(Index(fixture));
}

void StationDashboard::AdapterBack(const FixtureRef& fixture) { view_.AdapterBack(Index(fixture)); }

void StationDashboard::RowsWaiting(bool waiting, size_t queued, const std::string& why) {
  view_.RowsWaiting(waiting, queued, why);
}

void StationDashboard::AttemptEnded(const FixtureRef& fixture, const AttemptRecord& record) {
  // A negative id means that the attempt read none. Every attempt is logged, but only the one that
  // finishes the board changes the counts, so a board passed on its second attempt counts once, as
  // passed.
  if (record.deviceId >= 0) view_.DeviceFound(Index(fixture), record.deviceId);
  view_.AttemptLogged(AttemptLine(record));
  if (record.BoardDone()) view_.BoardEnded(Index(fixture), ResultOf(record.result), record.failure);
}

void StationDashboard::FixtureEnded(const FixtureRef& fixture, const BoardTally&) {
  view_.PortEnded(Index(fixture));
}

void StationDashboard::StopRequested(StopStage stage) {
  view_.Stopping(stage == StopStage::Finishing
                     ? StationView::kFinishing
                     : "Stopping: the boards in progress are interrupted");
}

void StationDashboard::Halted(const std::string& why, int) {
  // Shares the stopping text with StopRequested, so the later of the two is the one shown.
  view_.Stopping("Stopping before the next boards: " + why);
}

// The streams get the last status before the server ends with the station.
void StationDashboard::Summary(const StationSummary&) {
  view_.Ended();
  server_.Stop();
}

}  // namespace flashdesk::dashboard
