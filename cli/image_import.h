// The window's Open command as the tool runs it, with the window's texts:
// the status panel says whether the HEX file was imported, and a file with
// no data in program flash is refused with the window's message. Beyond the
// window, the tool says where a refused file went wrong, and warns of data
// the file holds outside program flash, which the import leaves out.
#pragma once

#include <string>
#include <vector>

#include "cli/command_context.h"
#include "image/hex_findings.h"
#include "image/program_image.h"

namespace flashdesk::cli {

struct ImportedImage {
  FlashImage image;
  int exitCode = 0;                   // kExitOk, or kExitBadHex when the file gave no image
  std::string statusText;             // the import's status text, for a result that names no device
  std::string problem;                // why the file gave no image; empty once it did
  std::vector<std::string> warnings;  // said on standard error, and kept for the JSON
};

// Imports the options' HEX file; a file that gives no image is also said as
// a failure line.
ImportedImage ImportImage(CommandContext& context);

// The warnings of what an accepted file holds beside the image: the data
// left out, and a hint where it lies at the flash's wire addresses. Each is
// said on standard error as it is returned.
std::vector<std::string> WarnOfFindings(CommandContext& context, const std::string& file,
                                        const HexFindings& findings);

// Why a file gave no image, as the failure line and the JSON say it:
// "FILE: line 3, column 12: 'G' is not a hexadecimal digit (-3)".
std::string RefusalText(const std::string& file, int16_t code, const HexFindings& findings);

}  // namespace flashdesk::cli
