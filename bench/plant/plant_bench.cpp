// What the plant database costs a station, measured through the station's
// own pieces: a serial number taken from a product's counter row (one
// committed transaction, as a fixture takes it before it writes a board)
// and an attempt's row sent from the production log through the record
// queue (the log line appended and flushed, then sent, then the mark beside
// the log moved), on two connections as a station holds them. Driven by
// plant_bench.py, which starts the server and sets the figures against a
// board's time on the line.
//
//   plant_bench cost PRODUCT BOARDS LOG
//     takes BOARDS numbers and sends BOARDS rows; prints one JSON line:
//     {"take": [ms...], "row": [ms...], "serials": [...]}
//   plant_bench take PRODUCT COUNT
//     connects, prints "ready", waits for a line on its input, then takes
//     COUNT numbers as fast as it can; prints one JSON line:
//     {"numbers": [...], "take": [ms...], "seconds": S, "failures": [...]}
//
// The connection string comes from FLASHDESK_DATABASE, as the tool takes it,
// so its password is never on a command line.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "plant/plant_database.h"
#include "platform/host_name.h"
#include "production/attempt_id.h"
#include "production/attempt_record.h"
#include "production/attempt_row.h"
#include "production/production_log.h"
#include "production/record_queue.h"

namespace flashdesk {
namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

constexpr const char* kStation = "bench";
constexpr int64_t kNoLast = INT64_MAX - 1;

double MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

int Fail(const std::string& why) {
  std::fprintf(stderr, "plant_bench: %s\n", why.c_str());
  return 1;
}

bool Connect(plant::PlantDatabase& database, std::string& why) {
  plant::DbFailure failure;
  if (database.Connect(failure)) return true;
  why = "cannot connect to " + database.Connection().Masked() + ": " + failure.Describe();
  return false;
}

// A passed board's log line as a station with a plant database writes it:
// the attempt's fields, its id, the station, its host and the product.
std::string BoardLine(const std::string& product, int board, uint64_t serial) {
  AttemptRecord record;
  record.time = "2026-01-01T08:00:00.000Z";
  record.port = "/dev/ttyUSB0";
  record.board = board;
  record.attempt = 1;
  record.attempts = 3;
  record.result = AttemptResult::kPassed;
  record.ok = true;
  record.deviceId = 42;
  record.version = "BL 2.07";
  record.flashSize = 512 * 1024;
  record.deviceName = "Controller board";
  record.image = "/srv/firmware/controller-4.2.hex";
  record.sha256 = std::string(64, 'a');
  record.serial = serial;
  record.steps = {Step::kConnect, Step::kErase, Step::kWrite, Step::kVerify, Step::kRun};
  record.seconds = 12.345;
  record.outcome = "Verify SUCCESS";
  json line = json::parse(AttemptLine(record));
  line[kAttemptIdKey] = NewAttemptId();
  line["station"] = kStation;
  line["host"] = HostName();
  line["product"] = product;
  return line.dump();
}

int Cost(const std::string& connection, const std::string& product, int boards,
         const std::string& logPath) {
  plant::PlantDatabase numbers{plant::ConnectionString(connection)};
  plant::PlantDatabase rows{plant::ConnectionString(connection)};
  std::string why;
  if (!Connect(numbers, why) || !Connect(rows, why)) return Fail(why);
  ProductionLog log;
  if (const std::string failure = log.Open(logPath); !failure.empty()) return Fail(failure);
  RecordQueue queue(
      logPath,
      [&rows](const json& line, std::string& failure) {
        plant::DbFailure refused;
        if (rows.AddAttempt(AttemptRow(line), refused)) return true;
        failure = refused.Describe();
        return false;
      },
      [](const RecordQueue::State&) {});

  json take = json::array(), row = json::array(), serials = json::array();
  for (int board = 1; board <= boards; ++board) {
    auto start = Clock::now();
    const plant::SerialTaken taken = numbers.Take(product, kNoLast, kStation);
    take.push_back(MillisecondsSince(start));
    if (taken.kind != plant::SerialTaken::Kind::Taken)
      return Fail("no number: " + taken.why + " " + taken.failure.Describe());
    serials.push_back(taken.number);

    start = Clock::now();
    std::string failure;
    if (!log.Append(BoardLine(product, board, static_cast<uint64_t>(taken.number)), failure))
      return Fail(failure);
    if (queue.SendQueued() != 0) return Fail("a row was not taken: " + queue.LastFailure());
    row.push_back(MillisecondsSince(start));
  }
  std::cout << json{{"take", take}, {"row", row}, {"serials", serials}}.dump() << std::endl;
  return 0;
}

int Take(const std::string& connection, const std::string& product, int count) {
  plant::PlantDatabase numbers{plant::ConnectionString(connection)};
  std::string why;
  if (!Connect(numbers, why)) return Fail(why);
  std::cout << "ready" << std::endl;
  std::string go;
  if (!std::getline(std::cin, go)) return Fail("no start line");

  json taken = json::array(), take = json::array(), failures = json::array();
  const auto start = Clock::now();
  for (int i = 0; i < count; ++i) {
    const auto one = Clock::now();
    const plant::SerialTaken number = numbers.Take(product, kNoLast, kStation);
    take.push_back(MillisecondsSince(one));
    if (number.kind == plant::SerialTaken::Kind::Taken)
      taken.push_back(number.number);
    else
      failures.push_back(number.why + " " + number.failure.Describe());
  }
  const double seconds = MillisecondsSince(start) / 1000.0;
  std::cout << json{{"numbers", taken},
                    {"take", take},
                    {"seconds", seconds},
                    {"failures", failures}}
                   .dump()
            << std::endl;
  return 0;
}

int Main(int argc, char** argv) {
  const char* connection = std::getenv("FLASHDESK_DATABASE");
  if (!connection || !*connection) return Fail("FLASHDESK_DATABASE names no database");
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 4 && args[0] == "cost")
    return Cost(connection, args[1], std::atoi(args[2].c_str()), args[3]);
  if (args.size() == 3 && args[0] == "take")
    return Take(connection, args[1], std::atoi(args[2].c_str()));
  return Fail("usage: plant_bench cost PRODUCT BOARDS LOG | take PRODUCT COUNT");
}

}  // namespace
}  // namespace flashdesk

int main(int argc, char** argv) { return flashdesk::Main(argc, argv); }
