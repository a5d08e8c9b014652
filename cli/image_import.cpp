/*
 * Imports the HEX file named in the options and turns the result into a status text, a problem,
 * warnings and an exit code. A refused file gets a problem text but no warnings; an accepted one
 * is checked for left-out data and then for an empty image.
 */
#include "cli/image_import.h"

#include "cli/hex_meanings.h"
#include "image/hex_file.h"
#include "session/exit_status.h"
#include "session/status_texts.h"

namespace flashdesk::cli {

std::vector<std::string> WarnOfFindings(CommandContext& context, const std::string& file,
                                        const HexFindings& findings) {
  std::vector<std::string> warnings;
  // Said even with --quiet: the device is to get less than the file holds.
  for (const std::string& text :
       {LeftOutText(findings.leftOut), WireAddressHint(findings.leftOut)}) {
    if (text.empty()) continue;
    warnings.push_back(file + ": " + text);
    // The hint can't come first: it needs left-out data, which already produced the warning.
    context.Failure((warnings.size() == 1 ? "warning: " : "hint: ") + warnings.back());
  }
  return warnings;
}

std::string RefusalText(const std::string& file, int16_t code, const HexFindings& findings) {
  return file + ": " + HexFaultText(code, findings.fault) + " (" + std::to_string(code) + ")";
}

ImportedImage ImportImage(CommandContext& context) {
  ImportedImage imported;
  const std::string& file = context.options.file;
  HexFindings findings;
  const int16_t code = ImportHexFile(imported.image, file, context.window, findings);
  imported.statusText = code > 0 ? texts::kStatusHexImported : texts::kStatusHexInvalid;
  context.window.SetPanelText(1, imported.statusText);
  if (code <= 0) {
    imported.problem = RefusalText(file, code, findings);
  } else {
    imported.warnings = WarnOfFindings(context, file, findings);
    // A valid file can still hold nothing for program flash. The panel keeps the imported status,
    // yet the problem set here makes the exit code kExitBadHex.
    if (imported.image.ImageExtent == 0) {
      context.window.ShowMessage(texts::kMessageNoHexData, kButtonsOk, std::nullopt);
      imported.problem = file + ": " + NoFlashDataText();
    }
  }
  if (!imported.problem.empty()) {
    context.Failure(imported.problem);
    imported.exitCode = kExitBadHex;
  }
  return imported;
}

}  // namespace flashdesk::cli
