// What stands at a name that should hold a regular file, in the words the
// messages use, so that a counter, a list, a log or the settings file that
// is a named pipe or a folder is named the same way everywhere.
#pragma once

#include <filesystem>
#include <string>

namespace flashdesk {

// "a named pipe", "a device", "a folder" or "a socket"; nullptr for a
// regular file and for any other type.
const char* FileKindName(std::filesystem::file_type type);

// What is at `path` (through links) when something other than a regular
// file is there ("something else" for a type without a name above); empty
// for a regular file and where nothing is.
std::string KindIfNotAFile(const std::string& path);

}  // namespace flashdesk
