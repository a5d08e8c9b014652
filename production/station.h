// The production-line station: on every port at once, one thread each, wait
// for a board (a synchronisation answer), erase it, write the image with its
// own serial number, verify and confirm it (and start it, if asked), log
// every attempt, wait until the board is taken off, and wait for the next.
// The first stop request (Ctrl-C, SIGTERM) lets the boards in progress
// finish; a second one interrupts them. Everything it does is told to its
// observers (production/station_observer.h); it shows nothing itself.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "client/link.h"
#include "image/program_image.h"
#include "production/serial_number.h"
#include "production/station_observer.h"
#include "production/station_stop.h"
#include "settings/settings.h"

namespace flashdesk {

struct StationConfig {
  std::vector<std::string> ports;  // one fixture each, as given (COM entries are mapped)
  int32_t bitRate = 0;
  // The verify's wait before a block's reply is read; at 0 every reply is
  // waited for by its arrival on the port.
  uint32_t readWaitMs = 0;
  // How long the ports' adapters hold received bytes back; unset: what the
  // system says of each adapter, where it says.
  std::optional<uint32_t> holdBackMs;
  int retries = 0;   // further attempts, from the erase, for a board that failed
  int boards = 0;    // boards per fixture before it ends; 0: until stopped
  bool run = false;  // start the application once a board is written
  // The field each board's serial number is written to, and where the
  // numbers come from: the counter file, a list file, or (neither named)
  // the plant database's counter row or list of `product`; no field: no
  // serial numbers.
  std::optional<SerialField> serial;
  std::string counterPath;
  std::string serialListPath;
  uint64_t lastSerial = UINT64_MAX;  // a counter gives no number past this
  // A board that already holds a serial number in the field (read before
  // the erase: not blank, in the field's form) keeps it.
  bool keepSerial = false;
  // The plant database by its ODBC connection string (empty: none): the
  // attempts' rows, queued in the log, and with `serial` its numbers.
  std::string database;
  std::string product;      // the counter row the numbers come from
  std::string stationName;  // in the rows and the log (default: the host's name)
  std::string logPath;      // the production log; empty: none
  bool trace = false;       // tell the observers every frame on the links
  FlashImage image;         // as imported; each fixture patches a copy of its own
  std::string imageFile;
};

// Runs the station until every fixture has ended, telling `observers` (in
// that order, each event to each) what happens, and returns its exit status
// (session/exit_status.h). `link` and `settings` are shared by the fixtures'
// threads. `stop`, where given, takes stop requests from elsewhere while the
// station is ready.
int RunStation(const StationConfig& config, Link& link, const SettingsFile& settings,
               const std::vector<StationObserver*>& observers, StationStop* stop = nullptr);

}  // namespace flashdesk
