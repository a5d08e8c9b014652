#include <atomic>
#include <filesystem>
#include <fstream>

#include "cli/output_file.h"

namespace flashdesk::cli {
namespace {

namespace fs = std::filesystem;

// A new file beside `path` that no other writer uses.
std::string TempBeside(const std::string& path) {
  static std::atomic<unsigned> counter{0};
  for (;;) {
    std::string name = path + ".part-" + std::to_string(counter.fetch_add(1));
    std::error_code ignored;
    if (!fs::exists(name, ignored)) return name;
  }
}

}  // namespace

// A temporary file beside the path, then renamed over it.
OutputWrite WriteOutputFile(const std::string& path, std::string_view bytes) {
  OutputWrite result;
  result.where = "to " + path;
  const std::string temp = TempBeside(path);
  {
    std::ofstream file(temp, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    file.close();
    if (!file) {
      std::error_code ignored;
      fs::remove(temp, ignored);
      result.error = path + ": cannot be written";
      return result;
    }
  }
  std::error_code error;
  fs::rename(temp, path, error);
  if (error) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    result.error = path + ": " + error.message();
    return result;
  }
  result.ok = true;
  return result;
}

}  // namespace flashdesk::cli
