// What the plant tests share: the connection strings of the two engines the
// station is tested against, PostgreSQL (the suite's one server, started by
// pg_server.py before the tests; its state file named by
// FLASHDESK_PLANT_SERVER) and SQLite (a database file in a folder of the
// test's own).
#pragma once

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "tests/support/temp_folder.h"

namespace flashdesk::testing {

inline nlohmann::json PlantServer() {
  const char* path = std::getenv("FLASHDESK_PLANT_SERVER");
  if (path == nullptr) return nullptr;
  std::ifstream in(path);
  if (!in) return nullptr;
  return nlohmann::json::parse(in, nullptr, false);
}

inline std::string SqliteConnection(const TempFolder& folder) {
  return "Driver=SQLite3;Database=" + folder.File("plant.db") + ";Timeout=30000";
}

}  // namespace flashdesk::testing
