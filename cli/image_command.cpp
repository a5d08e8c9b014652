// image FILE --output BIN: the image-length bytes of the imported image, as
// writing and verifying send them, in a binary file.
#include <string_view>
#include <utility>

#include "cli/command_context.h"
#include "cli/command_line.h"
#include "cli/commands.h"
#include "cli/image_import.h"
#include "platform/output_file.h"
#include "session/exit_status.h"

namespace flashdesk::cli {

void AddImageCommand(CLI::App& app, CommandLine& line) {
  CLI::App* sub =
      app.add_subcommand("image", "import FILE and write its image-length bytes to --output");
  Chooses(*sub, line, Action::Image);
  TakesGlobalOptions(*sub, line, kOutputOptions);
  HexFileArgument(*sub, line);
  sub->add_option("--output", line.options.output, "the binary file")
      ->required()
      ->transform(Absolute())
      ->check(NeedsFileName("image --output"));
}

int RunImageCommand(CommandContext& context) {
  const ImportedImage imported = ImportImage(context);
  int exitCode = imported.exitCode;
  int32_t length = 0;
  std::string error = imported.problem;
  if (exitCode == kExitOk) {
    length = ImageLength(imported.image);
    const std::string_view bytes(reinterpret_cast<const char*>(imported.image.ProgramImage.data()),
                                 static_cast<size_t>(length));
    const OutputWrite written = WriteOutputFile(context.options.output, bytes);
    if (written.ok) {
      context.window.Say("Wrote " + std::to_string(length) + " bytes " + written.where);
    } else {
      error = "cannot write " + written.error;
      context.Failure(error);
      exitCode = kExitFileError;
    }
  }
  JsonObject json = {{"command", "image"},
                     {"file", context.options.file},
                     {"output", context.options.output},
                     {"bytes", length},
                     {"exit", exitCode}};
  // A script reading the JSON alone learns why the output was not written.
  if (!error.empty()) json["error"] = error;
  context.Json(std::move(json));
  return exitCode;
}

}  // namespace flashdesk::cli
