/*
 * Picks the ports a command works on, taking the first source that applies: the simulator, then
 * the ports given as options, then the saved one. A refusal is both kept for the accessor and said
 * through the context.
 */
#include "cli/device_ports.h"

#include "cli/saved_choices.h"
#ifdef FLASHDESK_CLI_SIMULATOR
#include "sim/sim.h"
#endif

namespace flashdesk::cli {

#ifdef FLASHDESK_CLI_SIMULATOR
struct DevicePorts::Simulated {
  explicit Simulated(const sim::Config& config) : device(config) {}
  sim::PtyDevice device;
};
#else
struct DevicePorts::Simulated {};
#endif

// Defined here, not in the header, because destroying the unique_ptr needs Simulated complete,
// which it is only in this file.
DevicePorts::DevicePorts() = default;
DevicePorts::~DevicePorts() = default;

bool DevicePorts::Choose(CommandContext& context, [[maybe_unused]] int32_t bitRate) {
  if (context.options.simulate) {
#ifdef FLASHDESK_CLI_SIMULATOR
    sim::Config config;
    config.bitRate = static_cast<uint32_t>(bitRate);
    // Held as a member so the device behind the path lives as long as this object.
    simulated_ = std::make_unique<Simulated>(config);
    names_ = {simulated_->device.Path()};
    return true;
#else
    problem_ = "--simulate: this build has no simulator";
    context.Failure(problem_);
    return false;
#endif
  }
  names_ = context.options.ports;
  if (!names_.empty()) return true;
  if (const auto saved = SavedPort(context.settings)) {
    names_ = {*saved};
    return true;
  }
  problem_ =
      context.settingsProblem.empty()
          ? "no port given and none saved in " + context.settings.Path() + ": use --port NAME"
          : "no port given, and the saved one cannot be read: use --port NAME";
  context.Failure(problem_);
  return false;
}

}  // namespace flashdesk::cli
