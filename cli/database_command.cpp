// database init | status: the plant database's tables, schema version and
// counter rows, made where missing or shown, and the rows a station's log
// still holds for it.
#include <limits>

#include "cli/command_context.h"
#include "cli/command_line.h"
#include "cli/commands.h"
#include "cli/database_options.h"
#include "plant/plant_database.h"
#include "production/record_queue.h"
#include "session/exit_status.h"

namespace flashdesk::cli {
namespace {

using plant::DbFailure;
using plant::PlantDatabase;

// The database a run uses, or the exit status with the failure shown.
struct OpenedDatabase {
  // Null after a failure, with exitCode then holding what Refuse returned; callers test the
  // pointer before they use anything else.
  std::unique_ptr<PlantDatabase> database;
  int exitCode = kExitOk;
};

// Shows a failure both as text and as a JSON result, and returns the exit status so that a caller
// can end with it directly. `named` is the masked connection text; it is empty while no connection
// text has been read, and the JSON then has no database entry.
int Refuse(CommandContext& context, const char* action, const std::string& named,
           const std::string& why) {
  context.Failure("database " + std::string(action) + ": " + why);
  JsonObject result = {{"command", "database"}, {"action", action}};
  if (!named.empty()) result["database"] = named;
  result["ok"] = false;
  result["exit"] = static_cast<int>(kExitDatabase);
  result["failure"] = why;
  context.Json(std::move(result));
  return kExitDatabase;
}

// Finds the connection text, then connects. Either failure is reported here through Refuse, so a
// caller that gets no database returns exitCode without a message of its own.
OpenedDatabase Open(CommandContext& context, const char* action) {
  OpenedDatabase opened;
  std::string why;
  const auto text = ConnectionText(context.options.database.connection, why);
  if (!text) {
    opened.exitCode = Refuse(context, action, "", why);
    return opened;
  }
  opened.database = std::make_unique<PlantDatabase>(plant::ConnectionString(*text));
  DbFailure failure;
  if (!opened.database->Connect(failure)) {
    // This may refer to text inside the database object, so the message is built before the object
    // is dropped.
    const std::string& named = opened.database->Connection().Masked();
    opened.exitCode =
        Refuse(context, action, named,
               "cannot reach the plant database " + named + ": " + failure.Describe());
    // The object exists even though it could not connect; dropping it is what tells the callers of
    // the failure.
    opened.database.reset();
  }
  return opened;
}

// Works in the order list file, connection, tables, counter row, and a failure in one of these
// ends the command through Refuse. A counter row reported as already there is no failure: the
// command still ends with kExitOk.
int Init(CommandContext& context) {
  const DatabaseOptions& o = context.options.database;
  std::optional<std::vector<std::string>> values;
  // The list is read before the database is opened, so an unreadable file or a value held twice
  // ends the command before any table is made.
  if (!o.listPath.empty()) {
    std::string why;
    values = ReadValueList(o.listPath, why);
    if (!values) return Refuse(context, "init", "", why);
  }
  OpenedDatabase opened = Open(context, "init");
  if (!opened.database) return opened.exitCode;
  PlantDatabase& database = *opened.database;
  const std::string& named = database.Connection().Masked();
  DbFailure failure;
  if (!database.CreateSchema(failure)) {
    return Refuse(context, "init", named,
                  "cannot make the tables in " + named + ": " + failure.Describe());
  }
  // A version that cannot be read is shown as 0 and does not end the command, whereas Status
  // refuses in that case.
  const auto version = database.SchemaVersion(failure);
  context.window.Say("Plant database " + named + ": schema version " +
                     std::to_string(version.value_or(0)) + ", its tables in place");
  JsonObject result = {{"command", "database"},
                       {"action", "init"},
                       {"database", named},
                       {"schemaVersion", version.value_or(0)}};
  if (!o.product.empty()) {
    bool created = false;
    // The optional is set whenever a list file was given, so the option picks the kind of row, not
    // the number of values found in the file.
    const bool added = values ? database.AddList(o.product, *values, created, failure)
                              : database.AddCounter(o.product, o.firstSerial, created, failure);
    if (!added) {
      return Refuse(
          context, "init", named,
          "cannot make the counter row of product " + o.product + ": " + failure.Describe());
    }
    // The row is read back so that the message tells what the table holds, not what was asked for:
    // with a row already standing at 500, --first-serial 1 is answered with "next serial number
    // 500". If no row comes back, the message ends after its first part.
    const auto row = database.Counter(o.product, failure);
    std::string said = "Product " + o.product + ": ";
    said += created ? "counter row made" : "counter row there already, left as it is";
    if (row && row->source == plant::kListSource) {
      said += ", a list of " + std::to_string(row->listValues) + " values, " +
              std::to_string(row->listLeft) + " not given yet";
    } else if (row) {
      said += ", next serial number " + std::to_string(row->next);
    }
    context.window.Say(said);
    result["product"] = o.product;
    result["created"] = created;
  }
  result["ok"] = true;
  result["exit"] = static_cast<int>(kExitOk);
  context.Json(std::move(result));
  return kExitOk;
}

// Nothing is said of the database until both the version and the counter rows are read, so a
// refusal never follows half a listing. The log comes last: its queued rows are shown only once
// the database has answered.
int Status(CommandContext& context) {
  const DatabaseOptions& o = context.options.database;
  OpenedDatabase opened = Open(context, "status");
  if (!opened.database) return opened.exitCode;
  PlantDatabase& database = *opened.database;
  const std::string& named = database.Connection().Masked();
  DbFailure failure;
  const auto version = database.SchemaVersion(failure);
  if (!version) {
    return Refuse(context, "status", named,
                  "cannot read the schema's version in " + named + ": " + failure.Describe() +
                      " (flashdesk-cli database init makes the tables)");
  }
  const auto counters = database.Counters(failure);
  if (!counters) {
    return Refuse(context, "status", named,
                  "cannot read the counter rows in " + named + ": " + failure.Describe());
  }
  context.window.Say("Plant database " + named + ": schema version " + std::to_string(*version));
  JsonObject rows = JsonObject::array();
  // The JSON gives `next` for both kinds of row and adds the two list figures for a list alone. A
  // list of 10 values with 7 left reads "7 of 10 values not given yet".
  for (const plant::CounterRow& row : *counters) {
    const bool list = row.source == plant::kListSource;
    context.window.Say("  product " + row.product + ": " +
                       (list ? "list, " + std::to_string(row.listLeft) + " of " +
                                   std::to_string(row.listValues) + " values not given yet"
                             : "counter, next serial number " + std::to_string(row.next)));
    JsonObject entry = {{"product", row.product}, {"source", row.source}, {"next", row.next}};
    if (list) {
      entry["listValues"] = row.listValues;
      entry["listLeft"] = row.listLeft;
    }
    rows.push_back(std::move(entry));
  }
  if (counters->empty()) context.window.Say("  no counter rows");
  JsonObject result = {{"command", "database"},
                       {"action", "status"},
                       {"database", named},
                       {"schemaVersion", *version},
                       {"counters", std::move(rows)}};
  // Without --log the JSON has neither log nor queued, so a script can tell "not asked" from a
  // count of 0.
  if (!o.logPath.empty()) {
    size_t queued = 0;
    // A line whose record is null is not counted: three queued lines, one of them with a null
    // record, give 2.
    for (const QueuedLine& line : QueuedLines(o.logPath)) queued += line.record.is_null() ? 0 : 1;
    context.window.Say("Rows queued in " + o.logPath + ": " + std::to_string(queued));
    result["log"] = o.logPath;
    result["queued"] = queued;
  }
  result["ok"] = true;
  result["exit"] = static_cast<int>(kExitOk);
  context.Json(std::move(result));
  return kExitOk;
}

}  // namespace

void AddDatabaseCommand(CLI::App& app, CommandLine& line) {
  CLI::App* sub = app.add_subcommand(
      "database",
      "the plant database: make its tables and counter rows (init), or show them "
      "and the rows a station's log still holds for it (status)");
  Chooses(*sub, line, Action::Database);
  TakesGlobalOptions(*sub, line, kOutputOptions);
  // Exactly one of init and status must follow, which RunDatabaseCommand relies on.
  sub->require_subcommand(1, 1);
  // The options and the callback below write through this reference while parsing, so `line` must
  // outlive the parse.
  DatabaseOptions& o = line.options.database;
  DatabaseConnectionOptions(*sub, o.connection);

  CLI::App* init = sub->add_subcommand(
      "init",
      "make the tables and the schema's version where missing, and the counter row of "
      "--product (nothing that is there changes)");
  // CLI11 calls this on entering init, even when no option follows it.
  init->preparse_callback([&o](size_t) { o.init = true; });
  CLI::Option* product =
      init->add_option("--product", o.product, "the product's counter row")->type_name("NAME");
  // The upper bound is one below the type's maximum, so the number after the highest first serial
  // still fits in int64_t.
  CLI::Option* first =
      init->add_option("--first-serial", o.firstSerial, "a new counter row's first number")
          ->check(CLI::Range(int64_t{0}, std::numeric_limits<int64_t>::max() - 1))
          ->capture_default_str();
  CLI::Option* list =
      init->add_option("--serial-list", o.listPath,
                       "a file of values (one a line) the product's boards take in turn, in "
                       "place of a counter")
          ->type_name("FILE")
          ->transform(Absolute());
  // The parser refuses these combinations, so Init need not check for a first number beside a
  // list, or for either without --product.
  first->needs(product)->excludes(list);
  list->needs(product);

  CLI::App* status = sub->add_subcommand(
      "status", "the schema's version, the counter rows, and with --log the rows still queued");
  status->add_option("--log", o.logPath, "a station's production log")
      ->type_name("FILE")
      ->transform(Absolute());
}

// Status needs no mark of its own: with one subcommand required, whatever is not init is status.
int RunDatabaseCommand(CommandContext& context) {
  return context.options.database.init ? Init(context) : Status(context);
}

}  // namespace flashdesk::cli
