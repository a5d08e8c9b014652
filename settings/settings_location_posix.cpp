// The settings file's place on POSIX systems: beside the program, or the
// user's own file in the XDG configuration folder for an installed program.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <vector>

#include "platform/program_path.h"
#include "platform/replace_file.h"
#include "platform/unique_fd.h"
#include "settings/settings.h"
#include "settings/settings_location.h"

// The installed default's folder as seen from the programs' folder; the
// build sets it from the install layout.
#ifndef FLASHDESK_INSTALLED_DATA_FROM_BIN
#define FLASHDESK_INSTALLED_DATA_FROM_BIN "../share/flashdesk"
#endif

namespace flashdesk {
namespace {

constexpr const char* kSettingsExtension = ".INI";
constexpr const char* kUserFolderName = "flashdesk";
constexpr const char* kConfigUnderHome = ".config";
// Folders made for the user's settings are the user's alone.
constexpr mode_t kUserFolderMode = 0700;

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool FolderWritable(const std::string& folder) {
  return !folder.empty() && ::access(folder.c_str(), W_OK) == 0;
}

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return home;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir && found->pw_dir[0] == '/') {
    return found->pw_dir;
  }
  return "";
}

// The whole file, or false when it cannot be opened or read.
bool ReadAll(const std::string& path, std::string& text) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.Get() < 0) return false;
  char chunk[8192];
  for (;;) {
    const ssize_t n = ::read(fd.Get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    text.append(chunk, static_cast<size_t>(n));
  }
}

// Makes every missing folder of `folder`, each private to the user.
bool MakeFolders(const std::filesystem::path& folder) {
  std::filesystem::path partial;
  for (const auto& part : folder) {
    partial /= part;
    if (::mkdir(partial.c_str(), kUserFolderMode) != 0 && errno != EEXIST) return false;
  }
  struct stat st {};
  return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string UserSettingsFolder() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config != nullptr && config[0] == '/') return std::string(config) + "/" + kUserFolderName;
  const std::string home = HomeFolder();
  if (home.empty()) return "";
  return home + "/" + kConfigUnderHome + "/" + kUserFolderName;
}

SettingsPlace LocateSettings(const std::string& baseName) {
  const std::string folder = ProgramDir();
  const std::string name = baseName + kSettingsExtension;
  const std::string beside = folder + "/" + name;
  const std::string installed =
      (std::filesystem::path(folder) / FLASHDESK_INSTALLED_DATA_FROM_BIN / name)
          .lexically_normal()
          .string();
  const std::string userFolder = UserSettingsFolder();
  const std::string user = userFolder.empty() ? "" : userFolder + "/" + name;
  if (Exists(beside)) {
    // A copy with its own file: the file is used where it is, unless the
    // folder cannot take a write; then it is the user's default.
    if (FolderWritable(folder)) return {beside, ""};
    return {user, beside};
  }
  // Installed: never write into the programs' folder, whoever runs it.
  if (Exists(installed)) return {user, installed};
  if (FolderWritable(folder)) return {beside, ""};
  return {user, ""};
}

bool CreateSettingsFromDefaults(const std::string& file, const std::string& defaults) {
  if (file.empty()) return false;
  struct stat st {};
  if (::lstat(file.c_str(), &st) == 0) return true;
  const std::filesystem::path folder = std::filesystem::path(file).parent_path();
  if (!MakeFolders(folder)) return false;

  std::string text;
  if (!defaults.empty() && SettingsStateOf(defaults).access == SettingsAccess::Readable &&
      !ReadAll(defaults, text)) {
    text.clear();
  }
  // Never over a file another program made in the meantime; one the folder
  // could not be flushed for is there all the same.
  ReplaceOptions options;
  options.keepExisting = true;
  options.temporarySuffix = ".new.";
  options.uniqueTemporary = true;
  const ReplaceResult made = ReplaceFileContents(file, text, options);
  const bool ok = made.ok || made.failedStep == ReplaceStep::FlushFolder;
  return ok && ::lstat(file.c_str(), &st) == 0;
}

}  // namespace flashdesk
