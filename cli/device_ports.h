// The ports a device command or the station works on: the ones given, the
// simulated device (--simulate, served in this process while the command
// runs), or the saved one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cli/command_context.h"

namespace flashdesk::cli {

class DevicePorts {
 public:
  DevicePorts();
  ~DevicePorts();

  // False, with the reason said, when there is no port to work on.
  // `bitRate` is the simulated device's.
  bool Choose(CommandContext& context, int32_t bitRate);

  const std::vector<std::string>& Names() const { return names_; }
  // Why Choose found no port, as it said it.
  const std::string& Problem() const { return problem_; }

 private:
  struct Simulated;
  std::vector<std::string> names_;
  std::string problem_;
  std::unique_ptr<Simulated> simulated_;
};

}  // namespace flashdesk::cli
