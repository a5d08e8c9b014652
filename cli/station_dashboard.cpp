/*
 * Registers the station's two dashboard options and, for a run, turns their values into a
 * dashboard bound to its port. The address text is parsed twice: first by the option's check,
 * which refuses a bad one while the command line is read, then again when the setup is filled. A
 * null dashboard has two meanings, told apart by whether a reason and an exit code were set.
 */
#include "cli/station_dashboard.h"

#include <limits>

#include "link/ports.h"
#include "session/exit_status.h"
#include "session/port_name.h"

// The tool's version, shown on the page.
#ifndef FLASHDESK_TOOL_VERSION
#error "the build gives FLASHDESK_TOOL_VERSION"
#endif

namespace flashdesk::cli {
namespace {

// The last number a counter may give, where one is set: the page counts the
// numbers left.
std::optional<uint64_t> LastSerial(const StationConfig& config) {
  // The largest 64-bit value stands for no limit, so it gives nothing, just as a station without
  // serial numbers does.
  if (!config.serial || config.lastSerial == std::numeric_limits<uint64_t>::max()) {
    return std::nullopt;
  }
  return config.lastSerial;
}

// Each fixture's adapter as the tiles name it: "FTDI FT232R USB UART
// (A10K3XYZ)"; empty where the port is on none the system describes.
std::vector<std::string> Adapters(const StationConfig& config, const SettingsFile& settings) {
  const std::vector<ports::PortListing> listed = ports::ListPorts();
  std::vector<std::string> adapters;
  // One entry is added per configured port, empty ones too, so the list keeps the order and length
  // of config.ports, which goes into the setup beside it.
  for (const std::string& port : config.ports) {
    std::string text;
    if (const auto usb = ports::AdapterOf(listed, PortToOpen(settings, port))) {
      text = usb->manufacturer;
      // The space goes in only after a manufacturer: without one the text begins with the product,
      // as in "FT232R USB UART (A10K3XYZ)".
      if (!usb->product.empty()) text += (text.empty() ? "" : " ") + usb->product;
      if (!usb->serialNumber.empty()) text += " (" + usb->serialNumber + ")";
    }
    adapters.push_back(text);
  }
  return adapters;
}

// An empty answer accepts the text; otherwise the parser's reason follows the option and the value
// given.
std::string AddressRefusal(const std::string& text) {
  std::string why;
  if (dashboard::ParseListenAddress(text, why)) return "";
  return "station: --dashboard " + text + ": " + why;
}

}  // namespace

void DashboardOptions(CLI::App& sub, CommandLine& line) {
  // The options write through this reference after the function has returned, so `line` must
  // outlive the parsing.
  StationOptions& s = line.options.station;
  CLI::Option_group* group = sub.add_option_group(
      "Dashboard", "the station's own page, its status API and its stop action, served over HTTP");
  CLI::Option* address =
      group
          ->add_option("--dashboard", s.dashboard,
                       "serve the dashboard at [ADDR:]PORT: 127.0.0.1 (this machine alone) unless "
                       "an address is given; port 0 takes a free one")
          ->type_name("[ADDR:]PORT")
          ->check(Refuse(AddressRefusal));
  group
      ->add_option("--dashboard-token", s.dashboardTokenPath,
                   "the file whose first line is the token the dashboard's stop action needs "
                   "(without it a token is made for the run and shown once)")
      ->type_name("FILE")
      ->transform(Absolute())
      ->needs(address);
  // The condition holds when a token path is set but --dashboard was given zero times. It keeps a
  // pointer to the option and a reference to the station's options, so both must still exist when
  // the rule is tested.
  line.ruleWords.push_back(
      {[address, &s] { return !s.dashboardTokenPath.empty() && address->count() == 0; },
       "station: --dashboard-token needs --dashboard [ADDR:]PORT"});
}

std::unique_ptr<dashboard::StationDashboard> MakeDashboard(CommandContext& context,
                                                           const StationConfig& config,
                                                           StationStop& stop, std::string& why,
                                                           int& exitCode) {
  const StationOptions& s = context.options.station;
  // Not an error: `why` and `exitCode` stay as the caller set them.
  if (s.dashboard.empty()) return nullptr;
  const bool made = s.dashboardTokenPath.empty();
  std::optional<dashboard::AccessToken> token =
      made ? dashboard::AccessToken::Make(why)
           : dashboard::AccessToken::FromFile(s.dashboardTokenPath, why);
  if (!token) {
    // A token that cannot be made is a failure of the run; a token file that cannot be used is a
    // mistake in the command.
    exitCode = made ? kExitOpenFailed : kExitUsage;
    return nullptr;
  }
  // The made token is shown once, when the page is there; a token from a
  // file is never shown.
  const std::string shown = made ? token->Text() : "";
  // The address is dereferenced without a test, which relies on AddressRefusal having accepted the
  // same text. The callbacks hold references to `stop` and the console, so both must outlive the
  // dashboard.
  dashboard::DashboardSetup setup{
      *dashboard::ParseListenAddress(s.dashboard, why),
      std::move(*token),
      {config.imageFile, "", FLASHDESK_TOOL_VERSION, config.ports,
       Adapters(config, context.settings), LastSerial(config)},
      config.serial,
      [&stop] { stop.Request(); },
      [&console = context.console, shown](const std::string& url) {
        console.Line("flashdesk-cli: station dashboard at " + url +
                     (shown.empty() ? "" : "; its stop token for this run: " + shown));
      }};
  auto station = std::make_unique<dashboard::StationDashboard>(std::move(setup));
  // Binding comes before the dashboard is handed over, so a port that cannot be taken is reported
  // here and the unbound object is destroyed.
  if (!station->Bind(why)) {
    exitCode = kExitOpenFailed;
    return nullptr;
  }
  return station;
}

}  // namespace flashdesk::cli
