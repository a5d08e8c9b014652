/*
 * Looks up a path's type and puts it into words for messages.
 */
#include "platform/file_kind.h"

namespace flashdesk {

namespace fs = std::filesystem;

const char* FileKindName(fs::file_type type) {
  switch (type) {
    case fs::file_type::fifo:
      return "a named pipe";
    case fs::file_type::directory:
      return "a folder";
    case fs::file_type::character:
    case fs::file_type::block:
      return "a device";
    case fs::file_type::socket:
      return "a socket";
    default:
      return nullptr;
  }
}

std::string KindIfNotAFile(const std::string& path) {
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  // A status call that fails also gives the empty string, so empty alone does not prove a regular
  // file.
  if (error || !fs::exists(status) || fs::is_regular_file(status)) return "";
  const char* kind = FileKindName(status.type());
  // Regular files have already returned, so nullptr here means a type without a name.
  return kind ? kind : "something else";
}

}  // namespace flashdesk
