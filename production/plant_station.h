// A station's side of the plant database: the checks made before any port
// is opened, the product's serial numbers (its counter row, or its list of
// values) taken one board at a time, and the attempt rows sent through the
// record queue from the production log. Two connections: one for numbers,
// taken by the fixtures' threads in turn, and one for the queue's sender,
// so a row waiting for the database never holds up a board's number.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "plant/plant_database.h"
#include "production/record_queue.h"

namespace flashdesk {

struct PlantStationConfig {
  std::string connection;     // the ODBC connection string as given
  std::string product;        // the counter row
  bool takesNumbers = false;  // the station's serial numbers come from the product's row
  // The last number the station gives: the smaller of --last-serial and
  // what the serial field holds.
  uint64_t lastSerial = 0;
  std::string station;  // the station's name and host, in rows and list marks
  std::string host;
  std::string logPath;  // the production log: the rows' queue
  // Told when the database stops taking rows and when it takes them again.
  RecordQueue::Listener onRecords;
};

class PlantStation {
 public:
  explicit PlantStation(PlantStationConfig config);

  // The connection as every message names it: its password masked.
  const std::string& Named() const { return numbers_.Connection().Masked(); }
  const PlantStationConfig& Config() const { return config_; }

  // Before any port is opened: the database is reached, its schema is the
  // one this station knows, the product has its counter row, the station's
  // role may take numbers and add rows, and the rows a station left queued
  // in the log are sent. Empty text, or why the station cannot start.
  std::string Prepare();
  // After Prepare: whether the product's numbers are a list's values, and
  // the values not given yet (for the station to check against its field).
  bool IsList() const { return list_; }
  const std::vector<std::string>& ListLeft() const { return listLeft_; }

  // The product's next number or list value, committed before it returns.
  plant::SerialTaken Take();

  // The attempt rows: started by Prepare's caller once the station runs.
  RecordQueue& Records() { return *records_; }
  // How many rows Prepare found queued and sent.
  size_t SentAtStart() const { return sentAtStart_; }

 private:
  bool SendRecord(const nlohmann::json& line, std::string& failure);
  // The product's counter row (or list), when the numbers come from it.
  std::string CheckNumbers(const std::string& where);
  int64_t LastSerial() const;

  PlantStationConfig config_;
  plant::PlantDatabase numbers_;
  plant::PlantDatabase rows_;
  std::unique_ptr<RecordQueue> records_;
  bool list_ = false;
  std::vector<std::string> listLeft_;
  size_t sentAtStart_ = 0;
};

}  // namespace flashdesk
