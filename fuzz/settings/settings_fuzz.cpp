// The settings reader and writer on arbitrary file content. Besides "no
// crash, no sanitizer report", it holds the writer to its promises: what it
// writes reads back, the entries of other sections read as before, and no
// line other than the one written (or the lines added) changes.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "settings/settings.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

const std::string& ScratchPath() {
  static const std::string path =
      "/tmp/flashdesk-settings-fuzz-" + std::to_string(::getpid()) + ".INI";
  return path;
}

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace flashdesk;
  const std::string content(reinterpret_cast<const char*>(data), size);
  const std::string& path = ScratchPath();
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
  }
  const SettingsFile settings(path);
  const std::string device = settings.ReadSetting(kSectionDevices, "42");
  const std::string port = settings.ReadSettingText(kSectionPorts, "COM1", 4095);
  Require(device.size() <= kSettingMaxChars);
  (void)settings.ReadSetting(kSectionSaved, kKeyPortIndex);

  Require(settings.WriteSetting("7", kSectionSaved, kKeyPortIndex) != 0);
  const std::string after = Read(path);
  Require(settings.ReadSetting(kSectionSaved, kKeyPortIndex) == "7");
  Require(settings.ReadSetting(kSectionDevices, "42") == device);
  Require(settings.ReadSettingText(kSectionPorts, "COM1", 4095) == port);
  // Outside one stretch, the old and the new file are the same bytes; in
  // that stretch the old file loses at most part of one line (the old
  // value) and the new one gains only the written key, value and section.
  size_t prefix = 0;
  while (prefix < content.size() && prefix < after.size() && content[prefix] == after[prefix])
    ++prefix;
  size_t suffix = 0;
  while (suffix < content.size() - prefix && suffix < after.size() - prefix &&
         content[content.size() - 1 - suffix] == after[after.size() - 1 - suffix]) {
    ++suffix;
  }
  const std::string removed = content.substr(prefix, content.size() - prefix - suffix);
  const std::string added = after.substr(prefix, after.size() - prefix - suffix);
  Require(removed.find('\n') == std::string::npos);
  Require(added.find_first_not_of("[VERURUVIDE]portindex=7\r\n") == std::string::npos);
  ::unlink(path.c_str());
  return 0;
}
