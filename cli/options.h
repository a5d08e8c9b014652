// The command line of flashdesk-cli, parsed with CLI11.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "production/serial_number.h"
#include "session/device_job.h"

namespace flashdesk::cli {

enum class Action { Device, Check, Image, Ports, Station, Save, Database };

// Where the plant database's ODBC connection string comes from: the option,
// else the file holding it, else the environment (FLASHDESK_DATABASE).
struct DatabaseConnection {
  std::string given;  // --database
  std::string file;   // --database-file

  bool operator==(const DatabaseConnection&) const = default;
};

// The station: board after board on every port.
struct StationOptions {
  bool run = false;     // start the application after a board is written
  int retries = 2;      // further attempts, from the erase, for a board that failed
  int boards = 0;       // boards per port before the port ends; 0: until stopped
  std::string logPath;  // the production log; empty: none
  std::optional<SerialField> serial;
  std::string counterPath;     // the serial counter file
  std::string serialListPath;  // a file of values, each given once
  std::optional<uint64_t> lastSerial;
  bool keepSerial = false;  // a board that holds a number in the field keeps it
  std::string product;      // the plant database's counter row
  std::string stationName;  // the station in the plant database's rows
  DatabaseConnection database;
  std::string dashboard;           // [ADDR:]PORT the dashboard serves on; empty: none
  std::string dashboardTokenPath;  // the file of its stop token; empty: one is made

  bool operator==(const StationOptions&) const = default;
};

// database init and database status.
struct DatabaseOptions {
  bool init = false;  // init; else status
  DatabaseConnection connection;
  std::string product;      // init: the counter row to make
  int64_t firstSerial = 1;  // init: where a new counter row starts
  std::string listPath;     // init: the product's values instead of a counter
  std::string logPath;      // status: the production log whose queued rows to count

  bool operator==(const DatabaseOptions&) const = default;
};

struct Options {
  Action action = Action::Device;
  JobCommand command = JobCommand::Info;  // for Action::Device
  std::vector<std::string> ports;
  std::optional<int32_t> baud;
  bool simulate = false;
  bool trace = false;
  bool json = false;
  bool quiet = false;
  // The verify's and read's wait before a block's reply is read; unset: 0,
  // each reply taken as it arrives.
  std::optional<uint32_t> readWaitMs;
  std::optional<uint32_t> holdBackMs;
  std::string file;        // write, verify, check, image: the HEX file; read: the output
  bool eraseFirst = true;  // write: erase before writing (--no-erase: not)
  int32_t readSize = 0;
  bool keepBlankRecords = false;  // read --keep-blank: also the records of erased bytes
  std::string output;             // image --output
  StationOptions station;
  DatabaseOptions database;
  std::string mapDevice;  // save --map: the device path of the --port COM entry

  // Every value the parse gave, whether from the command line or a --config file.
  bool operator==(const Options&) const = default;
};

// The settings file both the window and the tool use: flashdesk.INI.
inline constexpr const char* kSettingsBaseName = "flashdesk";

// Parses argv. Returns the options, or sets `exitCode` (0 after --help,
// kExitUsage after an error, with the message printed) and returns nothing.
// File paths come back absolute, taken against the caller's folder.
std::optional<Options> ParseCommandLine(int argc, char** argv, int& exitCode);

}  // namespace flashdesk::cli
