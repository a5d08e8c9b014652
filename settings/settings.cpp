#include "settings/settings.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "common/program_path.h"
#include "settings/profile.h"

namespace flashdesk {
namespace {

#ifdef _WIN32
constexpr char kPathSeparator = '\\';
#else
constexpr char kPathSeparator = '/';
#endif
constexpr const char* kSettingsExtension = ".INI";

// The reader hands the profile layer a buffer of this many blanks while
// declaring only kSettingMaxChars + 1 of them; the copy stops at the first NUL.
constexpr size_t kReadBufferBlanks = 54;

std::string ReadCut(const std::string& path, const std::string& section, const std::string& key,
                    size_t maxChars) {
  std::vector<char> buffer(std::max(kReadBufferBlanks, maxChars + 1), ' ');
  ProfileReadString(section, key, "", buffer.data(), static_cast<uint32_t>(maxChars + 1), path);
  return std::string(buffer.data(), strnlen(buffer.data(), buffer.size()));
}

namespace fs = std::filesystem;

const char* KindOf(fs::file_type type) {
  switch (type) {
    case fs::file_type::directory:
      return "a folder";
    case fs::file_type::fifo:
      return "a named pipe";
    case fs::file_type::character:
    case fs::file_type::block:
      return "a device";
    case fs::file_type::socket:
      return "a socket";
    default:
      return nullptr;
  }
}

}  // namespace

SettingsState SettingsFile::State() const {
  std::error_code error;
  const fs::file_status status = fs::status(path_, error);
  if (status.type() == fs::file_type::not_found) return {SettingsAccess::Missing, "does not exist"};
  if (error) return {SettingsAccess::Unreadable, "cannot be read (" + error.message() + ")"};
  if (status.type() != fs::file_type::regular) {
    const char* kind = KindOf(status.type());
    return {SettingsAccess::NotAFile,
            kind ? std::string("is ") + kind + ", not a regular file" : "is not a regular file"};
  }
  std::FILE* file = std::fopen(path_.c_str(), "rb");
  if (file == nullptr) {
    return {SettingsAccess::Unreadable,
            std::string("cannot be read (") + std::strerror(errno) + ")"};
  }
  std::fclose(file);
  return {};
}

std::string SettingsPathFor(const std::string& baseName) {
  return ProgramDir() + kPathSeparator + baseName + kSettingsExtension;
}

std::string DefaultSettingsPath() {
  return SettingsPathFor(std::filesystem::path(ProgramPath()).stem().string());
}

SettingsFile::SettingsFile(std::string path) : path_(std::move(path)) {}

SettingsFile SettingsFile::BesideProgram() { return SettingsFile(DefaultSettingsPath()); }

SettingsFile SettingsFile::Named(const std::string& baseName) {
  return SettingsFile(SettingsPathFor(baseName));
}

std::string SettingsFile::ReadSetting(const std::string& section, const std::string& key) const {
  return ReadCut(path_, section, key, kSettingMaxChars);
}

std::string SettingsFile::ReadSettingText(const std::string& section, const std::string& key,
                                          size_t maxChars) const {
  return ReadCut(path_, section, key, maxChars);
}

int32_t SettingsFile::WriteSetting(const std::string& value, const std::string& section,
                                   const std::string& key) const {
  return ProfileWriteString(section, key, value, path_);
}

std::string ReadSetting(const std::string& section, const std::string& key) {
  return SettingsFile::BesideProgram().ReadSetting(section, key);
}

int32_t WriteSetting(const std::string& value, const std::string& section, const std::string& key) {
  return SettingsFile::BesideProgram().WriteSetting(value, section, key);
}

}  // namespace flashdesk
