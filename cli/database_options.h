// The options naming the plant database, shared by station and database:
// --database CONNECTION, --database-file FILE, and FLASHDESK_DATABASE when
// neither is given. A connection string usually holds a password, which a
// command line shows to every user of the machine (ps); the file and the
// environment do not.
#pragma once

#include <CLI/CLI.hpp>
#include <optional>
#include <string>
#include <vector>

#include "cli/options.h"

namespace flashdesk::cli {

inline constexpr const char* kDatabaseEnvironment = "FLASHDESK_DATABASE";

// Adds --database and --database-file to `sub`, in a group of their own.
CLI::Option_group* DatabaseConnectionOptions(CLI::App& sub, DatabaseConnection& connection);

// The connection string: the option's, the file's first line that is not
// blank, or the environment's. Nothing, with why (never the string
// itself), when there is none or the file cannot be read.
std::optional<std::string> ConnectionText(const DatabaseConnection& connection, std::string& why);

// Whether a database is named at all (an option or the environment).
bool DatabaseNamed(const DatabaseConnection& connection);

// The values of a list file: one a line, blanks around them and blank
// lines left out. Nothing, with why, when the file cannot be read or
// holds a value twice.
std::optional<std::vector<std::string>> ReadValueList(const std::string& path, std::string& why);

}  // namespace flashdesk::cli
