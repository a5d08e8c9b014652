/*
 * Cuts the last component off ProgramPath; an empty path stays empty.
 */
#include "platform/program_path.h"

#include <filesystem>

namespace flashdesk {

std::string ProgramDir() { return std::filesystem::path(ProgramPath()).parent_path().string(); }

}  // namespace flashdesk
