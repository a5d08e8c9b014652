/*
 * Adds --config to the tool and stands between CLI11's TOML and INI readers and the parse. Each
 * item read is matched to its option first; an unknown name or a value cut inside its quotes ends
 * the parse with a UsageError that names the file. The option's validators then tell whether its
 * values are paths, and relative ones are rewritten against the file's folder before CLI11 applies
 * them.
 */
#include "cli/config_file.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "link/ports.h"
#include "settings/port_map.h"

namespace flashdesk::cli {
namespace {

namespace fs = std::filesystem;

// What CLI11 marks the start and the end of a section with.
bool IsSectionMark(const CLI::ConfigItem& item) { return item.name == "++" || item.name == "--"; }

// Works on a lower-cased copy, so LINE.INI counts as INI; a file called just .ini has no extension
// and is read as TOML.
bool EndsWithIni(std::string name) {
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return fs::path(name).extension() == ".ini";
}

// CLI11 throws for a validator name the option lacks, so the exception is the ordinary "no" here.
bool HasValidator(CLI::Option& option, const char* name) {
  try {
    return option.get_validator(name) != nullptr;
  } catch (const CLI::OptionNotFound&) {
    return false;
  }
}

// CLI11's own reading, with what it lets through refused and the paths
// taken against the file's folder.
class ConfigFileFormat final : public CLI::Config {
 public:
  explicit ConfigFileFormat(CLI::App& app) : app_(app) {}

  std::string to_config(const CLI::App* app, bool defaults, bool descriptions,
                        std::string prefix) const override {
    return CLI::ConfigTOML().to_config(app, defaults, descriptions, std::move(prefix));
  }

  std::vector<CLI::ConfigItem> from_config(std::istream& input) const override {
    const std::string file = FileName();
    const bool ini = EndsWithIni(file);
    std::vector<CLI::ConfigItem> items =
        ini ? CLI::ConfigINI().from_config(input) : CLI::ConfigTOML().from_config(input);
    // Made absolute first, because a bare name such as line.toml has an empty parent path.
    const fs::path folder = fs::absolute(file).parent_path();
    for (CLI::ConfigItem& item : items) {
      if (IsSectionMark(item)) continue;
      CLI::Option* option = Find(item);
      if (option == nullptr) throw UsageError(file + ": " + Unknown(item));
      // Must come before the paths are rewritten: with the folder put in front, a value would no
      // longer begin with its stray quote.
      RefuseCutQuotes(file, item, ini ? ';' : '#');
      TakePathsFrom(folder, *option, item);
    }
    return items;
  }

 private:
  // The file being read: --config takes one.
  std::string FileName() const {
    const CLI::Option* config = app_.get_config_ptr();
    // The reader is handed only a stream, so the name comes from the option, and two results would
    // leave it unclear which file is being read.
    if (config == nullptr || config->results().size() != 1) {
      throw UsageError("--config takes one file; give it once");
    }
    return config->results().front();
  }

  // The option the item sets, found as CLI11 finds it: in the command its
  // section names, by its long name, its short one or its positional one.
  CLI::Option* Find(const CLI::ConfigItem& item) const {
    CLI::App* app = &app_;
    try {
      // Walks down one command per section part: [database.init] goes to database, then to its
      // init.
      for (const std::string& parent : item.parents) app = app->get_subcommand(parent);
    } catch (const CLI::OptionNotFound&) {
      return nullptr;
    }
    if (CLI::Option* option = app->get_option_no_throw("--" + item.name)) return option;
    if (item.name.size() == 1) {
      if (CLI::Option* option = app->get_option_no_throw("-" + item.name)) return option;
    }
    return app->get_option_no_throw(item.name);
  }

  static std::string Unknown(const CLI::ConfigItem& item) {
    if (item.parents.empty()) {
      return "'" + item.name +
             "' is not an option given before the command; a command's own options go under "
             "its name, such as [station]";
    }
    return "'" + item.fullname() + "' is not an option of flashdesk-cli";
  }

  // CLI11 drops a matched pair of quotes; one left alone means the comment
  // sign inside the quotes ended the value.
  static void RefuseCutQuotes(const std::string& file, const CLI::ConfigItem& item, char comment) {
    // An INI value "a;b" arrives as "a, which opens with a quote and ends in another character.
    // The size test catches a lone quote, which would otherwise match itself.
    for (const std::string& value : item.inputs) {
      if (value.empty() || (value.front() != '"' && value.front() != '\'')) continue;
      if (value.size() >= 2 && value.back() == value.front()) continue;
      throw UsageError(file + ": the value of " + item.fullname() + " is cut short: a " +
                       std::string(1, comment) +
                       " starts a comment even inside quotes; give such a text on the command "
                       "line");
    }
  }

  static void TakePathsFrom(const fs::path& folder, CLI::Option& option, CLI::ConfigItem& item) {
    const bool paths = HasValidator(option, kPathValues);
    const bool ports = HasValidator(option, kPortValues);
    if (!paths && !ports) return;
    for (std::string& value : item.inputs) {
      // An empty value stays empty, so that checks such as NeedsFileName still see it; joined to
      // the folder it would become the folder's own path.
      if (value.empty() || !fs::path(value).is_relative()) continue;
      // A port name or adapter serial also looks like a relative path, so it is ruled out before
      // the join.
      if (ports && (IsPortName(value) || ports::AdapterSerialIn(value))) continue;
      // With the folder /work/jobs, ../fw/a.hex becomes /work/fw/a.hex; the dots are resolved as
      // text, without looking at the disk.
      value = (folder / value).lexically_normal().string();
    }
  }

  CLI::App& app_;
};

}  // namespace

void AddConfigFile(CLI::App& app) {
  app.set_config("--config", "",
                 "read options from FILE (TOML, or INI for a name ending in .ini): those "
                 "given before the command at the top, a command's own under its name, such "
                 "as [station]; relative paths are taken from FILE's folder, and the command "
                 "line wins over the file")
      ->type_name("FILE")
      ->check(CLI::ExistingFile);
  // The app owns this formatter, which holds a reference back to it, so the app must stay where it
  // is while it parses.
  app.config_formatter(std::make_shared<ConfigFileFormat>(app));
  app.allow_config_extras(CLI::config_extras_mode::error);
}

}  // namespace flashdesk::cli
