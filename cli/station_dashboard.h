// station --dashboard [ADDR:]PORT and --dashboard-token FILE: the options,
// and the dashboard made from them for a run, its port taken before the
// station starts.
#pragma once

#include <CLI/CLI.hpp>
#include <memory>

#include "cli/command_context.h"
#include "cli/command_line.h"
#include "dashboard/station_dashboard.h"

namespace flashdesk::cli {

void DashboardOptions(CLI::App& sub, CommandLine& line);

// The dashboard the options ask for, bound to its port; none when they ask
// for none, or when it cannot be made: then `why` says why and `exitCode`
// is the station's status.
std::unique_ptr<dashboard::StationDashboard> MakeDashboard(CommandContext& context,
                                                           const StationConfig& config,
                                                           StationStop& stop, std::string& why,
                                                           int& exitCode);

}  // namespace flashdesk::cli
