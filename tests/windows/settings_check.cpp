// The settings file on Windows, through the system's profile functions:
// reading and writing the saved indexes, the device names, the 19-character
// cut, letter case, creation of file, section and key, replacing in place,
// a failed write, and the file's name beside the program. Works in a folder
// of its own under the system's temporary folder. Prints one line per check;
// exits 1 when any check fails.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "settings/profile.h"
#include "settings/settings.h"

namespace {

int failures = 0;

void Check(bool ok, const std::string& what) {
  std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
  if (!ok) {
    ++failures;
  }
}

void CheckEqual(const std::string& got, const std::string& expected, const std::string& what) {
  Check(got == expected,
        what + ": \"" + got + "\"" + (got == expected ? "" : " (expected \"" + expected + "\")"));
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++n;
  }
  return n;
}

// A fresh folder for this run's files.
std::string MakeWorkFolder() {
  char temp[MAX_PATH + 1] = {};
  GetTempPathA(MAX_PATH, temp);
  const std::string folder =
      std::string(temp) + "flashdesk-settings-" + std::to_string(GetCurrentProcessId());
  CreateDirectoryA(folder.c_str(), nullptr);
  return folder;
}

// Without a file every read is empty; the first write creates the file, the
// section and the key; later writes replace the value in place.
void CheckWritesAndReads(const std::string& folder) {
  const std::string path = folder + "\\fresh.INI";
  const flashdesk::SettingsFile settings(path);
  CheckEqual(settings.ReadSetting("VERURUVIDE", "portindex"), "", "no file: portindex");
  CheckEqual(settings.ReadSetting("DEVICELIST", "42"), "", "no file: device 42");

  Check(settings.WriteSetting("3", "VERURUVIDE", "portindex") != 0, "first write succeeds");
  const std::string created = ReadFile(path);
  Check(created.find("[VERURUVIDE]") != std::string::npos &&
            created.find("portindex=3") != std::string::npos,
        "first write creates section and key");
  CheckEqual(settings.ReadSetting("VERURUVIDE", "portindex"), "3", "read back portindex");

  settings.WriteSetting("8", "VERURUVIDE", "bitrateindex");
  settings.WriteSetting("5", "VERURUVIDE", "portindex");
  const std::string rewritten = ReadFile(path);
  Check(Count(rewritten, "portindex=") == 1 && Count(rewritten, "[VERURUVIDE]") == 1 &&
            rewritten.find("portindex=5") < rewritten.find("bitrateindex=8"),
        "a new value replaces the old one in place");
  CheckEqual(settings.ReadSetting("VERURUVIDE", "bitrateindex"), "8", "second key");
}

struct ReadCase {
  const char* what;
  const char* section;
  const char* key;
  const char* expected;
};

// Reads from a settings file placed beside the program by its installer.
void CheckReads(const std::string& folder) {
  const std::string path = folder + "\\given.INI";
  WriteFile(path,
            "[VERURUVIDE]\r\n"
            "portindex=07\r\n"
            "bitrateindex = 4 \r\n"
            "[DEVICELIST]\r\n"
            "16=Tavix T32-128K\r\n"
            "42=A name of twenty-five ch\r\n"
            "43=\"Quoted name\"\r\n");
  const ReadCase cases[] = {
      {"value as stored", "VERURUVIDE", "portindex", "07"},
      {"blanks around = and value", "VERURUVIDE", "bitrateindex", "4"},
      {"section and key in other case", "veruruvide", "PortIndex", "07"},
      {"device name", "DEVICELIST", "16", "Tavix T32-128K"},
      {"25 characters cut to 19", "DEVICELIST", "42", "A name of twenty-fi"},
      {"quotes removed", "DEVICELIST", "43", "Quoted name"},
      {"unlisted device id", "DEVICELIST", "44", ""},
      {"missing section", "NOSUCH", "portindex", ""},
  };
  const flashdesk::SettingsFile settings(path);
  for (const ReadCase& c : cases) {
    CheckEqual(settings.ReadSetting(c.section, c.key), c.expected, c.what);
  }
}

// The profile layer itself: the count it returns and the cut to the size.
void CheckProfileLayer(const std::string& folder) {
  const std::string path = folder + "\\layer.INI";
  WriteFile(path, "[S]\r\nk=abcdef\r\n");
  char buffer[8] = {};
  Check(flashdesk::ProfileReadString("S", "k", "", buffer, 4, path) == 3 &&
            std::string(buffer) == "abc",
        "profile read cut to size - 1, count returned");
  Check(flashdesk::ProfileReadString("S", "missing", "dflt", buffer, sizeof buffer, path) == 4 &&
            std::string(buffer) == "dflt",
        "profile read of a missing key gives the default");
}

void CheckFailedWrite(const std::string& folder) {
  const flashdesk::SettingsFile settings(folder + "\\no-such-folder\\x.INI");
  Check(settings.WriteSetting("3", "VERURUVIDE", "portindex") == 0,
        "write into a missing folder returns 0");
}

// The file beside the program is named after the executable, with ".INI".
void CheckDefaultPath() {
  char module[MAX_PATH + 1] = {};
  const DWORD n = GetModuleFileNameA(nullptr, module, MAX_PATH);
  std::string expected(module, n);
  expected = expected.substr(0, expected.rfind('.')) + ".INI";
  CheckEqual(flashdesk::DefaultSettingsPath(), expected, "settings file beside the program");
}

}  // namespace

int main() {
  const std::string folder = MakeWorkFolder();
  CheckWritesAndReads(folder);
  CheckReads(folder);
  CheckProfileLayer(folder);
  CheckFailedWrite(folder);
  CheckDefaultPath();
  for (const char* name : {"fresh.INI", "given.INI", "layer.INI"}) {
    DeleteFileA((folder + "\\" + name).c_str());
  }
  RemoveDirectoryA(folder.c_str());
  std::printf("%s\n", failures == 0 ? "all settings checks passed" : "settings checks FAILED");
  return failures == 0 ? 0 : 1;
}
