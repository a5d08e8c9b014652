/*
 * Settles which plant database a command uses and reads the files its options name. The parser
 * fills a DatabaseConnection; ConnectionText later turns it into one string, trying the option,
 * then the file, then the environment. DatabaseNamed looks at the same three sources without
 * opening the file. Functions that can fail return nothing and put the reason in `why`, which is
 * left untouched on success.
 */
#include "cli/database_options.h"

#include <cstdlib>
#include <fstream>
#include <set>

#include "cli/command_line.h"

namespace flashdesk::cli {
namespace {

// Takes the carriage return too, which the files' binary reading leaves at the end of a CRLF line.
// A text of blanks alone gives "".
std::string Trimmed(std::string text) {
  const char* blanks = " \t\r\n";
  const size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

}  // namespace

CLI::Option_group* DatabaseConnectionOptions(CLI::App& sub, DatabaseConnection& connection) {
  CLI::Option_group* group = sub.add_option_group(
      "Plant database", std::string("the plant's database through ODBC (else the environment's ") +
                            kDatabaseEnvironment + ")");
  CLI::Option* given =
      group
          ->add_option("--database", connection.given,
                       "the ODBC connection string (DSN=... or Driver=...;Server=...); its "
                       "password shows in the process list: prefer --database-file")
          ->type_name("CONNECTION");
  CLI::Option* file = group
                          ->add_option("--database-file", connection.file,
                                       "a file whose first line is the connection string")
                          ->type_name("FILE")
                          ->transform(Absolute());
  given->excludes(file);
  return group;
}

// True does not promise a usable string: the file may still be unreadable or blank, which
// ConnectionText finds out.
bool DatabaseNamed(const DatabaseConnection& connection) {
  const char* environment = std::getenv(kDatabaseEnvironment);
  return !connection.given.empty() || !connection.file.empty() ||
         (environment != nullptr && *environment != '\0');
}

std::optional<std::string> ConnectionText(const DatabaseConnection& connection, std::string& why) {
  if (!connection.given.empty()) return connection.given;
  // A file that was named but fails ends the search; the environment is not tried in its place.
  if (!connection.file.empty()) {
    std::ifstream in(connection.file, std::ios::binary);
    if (!in) {
      why = "cannot read the database file " + connection.file;
      return std::nullopt;
    }
    for (std::string line; std::getline(in, line);) {
      if (std::string text = Trimmed(line); !text.empty()) return text;
    }
    why = "the database file " + connection.file + " holds no connection string";
    return std::nullopt;
  }
  const char* environment = std::getenv(kDatabaseEnvironment);
  // A variable set to an empty text counts as not set, here and in DatabaseNamed.
  if (environment != nullptr && *environment != '\0') return std::string(environment);
  why =
      std::string("no plant database: give --database, --database-file or ") + kDatabaseEnvironment;
  return std::nullopt;
}

// Keeps the file's order; the set serves just to find repeats. A file without values gives an
// empty list, not a failure.
std::optional<std::vector<std::string>> ReadValueList(const std::string& path, std::string& why) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    why = "cannot read the serial list " + path;
    return std::nullopt;
  }
  std::vector<std::string> values;
  std::set<std::string> seen;
  size_t number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    std::string value = Trimmed(line);
    if (value.empty()) continue;
    if (!seen.insert(value).second) {
      why = "the serial list " + path + " holds " + value + " twice (again on line " +
            std::to_string(number) + ")";
      return std::nullopt;
    }
    values.push_back(std::move(value));
  }
  return values;
}

}  // namespace flashdesk::cli
