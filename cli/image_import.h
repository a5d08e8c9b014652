// The window's Open command as the tool runs it, with the window's texts:
// the status panel says whether the HEX file was imported, and a file with
// no data in program flash is refused with the window's message.
#pragma once

#include <string>

#include "cli/command_context.h"
#include "image/program_image.h"

namespace flashdesk::cli {

struct ImportedImage {
  FlashImage image;
  int exitCode = 0;        // kExitOk, or kExitBadHex when the file gave no image
  std::string statusText;  // the import's status text, for a result that names no device
  std::string problem;     // why the file gave no image; empty once it did
};

// Imports the options' HEX file; a file that gives no image is also said as
// a failure line.
ImportedImage ImportImage(CommandContext& context);

}  // namespace flashdesk::cli
