#include "cli/image_import.h"

#include "cli/hex_meanings.h"
#include "image/hex_file.h"
#include "session/exit_status.h"
#include "session/status_texts.h"

namespace flashdesk::cli {

ImportedImage ImportImage(CommandContext& context) {
  ImportedImage imported;
  const std::string& file = context.options.file;
  const int16_t code = ImportHexFile(imported.image, file, context.window);
  imported.statusText = code > 0 ? texts::kStatusHexImported : texts::kStatusHexInvalid;
  context.window.SetPanelText(1, imported.statusText);
  if (code <= 0) {
    imported.problem = file + ": " + HexMeaningOf(code) + " (" + std::to_string(code) + ")";
  } else if (imported.image.ImageExtent == 0) {
    context.window.ShowMessage(texts::kMessageNoHexData, kButtonsOk, std::nullopt);
    imported.problem = file + ": no data records in program flash";
  }
  if (!imported.problem.empty()) {
    context.Failure(imported.problem);
    imported.exitCode = kExitBadHex;
  }
  return imported;
}

}  // namespace flashdesk::cli
