// flashdesk-cli: the boot loader's commands from a terminal or a script.
#include "cli/app.h"
#include "cli/options.h"

int main(int argc, char** argv) {
  int exitCode = 0;
  const auto options = flashdesk::cli::ParseCommandLine(argc, argv, exitCode);
  if (!options) return exitCode;
  return flashdesk::cli::RunCommandLine(*options);
}
