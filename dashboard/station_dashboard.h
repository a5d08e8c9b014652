// The dashboard as one of the station's observers: it turns the engine's
// events into the StationView its server shows, and starts serving once the
// station is ready. The engine knows nothing of it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dashboard/dashboard_server.h"
#include "dashboard/station_view.h"
#include "production/station.h"

namespace flashdesk::dashboard {

struct DashboardSetup {
  ListenAddress address;
  AccessToken token;
  StationFacts facts;  // the ports, the image's name, the tool's version
  // The station's serial field, for the numbers' text on the tiles.
  std::optional<SerialField> serial;
  // What the stop action does: the station's StationStop::Request.
  std::function<void()> stop;
  // Told the page's address once the dashboard serves (at the station's
  // readiness).
  std::function<void(const std::string& url)> serving;
};

class StationDashboard final : public StationObserver {
 public:
  explicit StationDashboard(DashboardSetup setup);
  ~StationDashboard() override;

  // Takes the port, before the station starts; false with the reason.
  bool Bind(std::string& why);
  const StationView& View() const { return view_; }

  void Ready(const StationConfig& config, const std::string& imageSha256) override;
  void FixtureWaiting(const FixtureRef& fixture) override;
  void BoardFound(const FixtureRef& fixture, int board) override;
  void AttemptBegun(const FixtureRef& fixture, int board, int attempt, int attempts) override;
  void OperationCaption(const FixtureRef& fixture, const std::string& text) override;
  void ProgressBegun(const FixtureRef& fixture, int bytesPerUnit) override;
  void ProgressMaximum(const FixtureRef& fixture, float maximum) override;
  void ProgressValue(const FixtureRef& fixture, float value) override;
  void SerialTaken(const FixtureRef& fixture, int board, uint64_t serial) override;
  void WaitingForDatabase(const FixtureRef& fixture, const std::string& why) override;
  void DatabaseBack(const FixtureRef& fixture) override;
  void RowsWaiting(bool waiting, size_t queued, const std::string& why) override;
  void AttemptEnded(const FixtureRef& fixture, const AttemptRecord& record) override;
  void AdapterGone(const FixtureRef& fixture, const std::string& why) override;
  void AdapterBack(const FixtureRef& fixture) override;
  void FixtureEnded(const FixtureRef& fixture, const BoardTally& boards) override;
  void StopRequested(StopStage stage) override;
  void Halted(const std::string& why, int exitStatus) override;
  void Summary(const StationSummary& summary) override;

 private:
  static size_t Index(const FixtureRef& fixture) { return static_cast<size_t>(fixture.index); }

  const std::optional<SerialField> serial_;
  const std::function<void(const std::string&)> serving_;
  StationView view_;
  DashboardServer server_;
  // Each fixture's progress maximum, written by that fixture's thread alone.
  std::vector<float> maximum_;
};

}  // namespace flashdesk::dashboard
