/*
 * Covers the settings file kept per user and its fallback to a default file. The user's folder is
 * derived from the environment; reads take each key from the user's file first and then from the
 * default, and the first write creates the user's file as a copy of the default with the change
 * made. A user's file that exists but cannot be used is reported through Problem, while reads fall
 * back to the default and writes are refused.
 */
#include "settings/settings_location.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "settings/settings.h"
#include "tests/support/temp_folder.h"

namespace flashdesk {
namespace {

using testing::TempFolder;
namespace fs = std::filesystem;

// Its portindex of 1 differs from the values the tests put in user files, so a result shows which
// file it came from.
const std::string kDefaults =
    "; shipped\n[VERURUVIDE]\nportindex=1\nbitrateindex=8\n[DEVICELIST]\n42=Simulator\n";

// Sets an environment variable for one scope and puts the old value back.
class ScopedEnv {
 public:
  // A null value removes the variable for the scope. Only the pointer to the name is kept, so the
  // name must outlive the object; string literals do.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied before the change, since setenv may invalidate the text getenv
    // points to.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  // Empty optional: the variable was not set, which the destructor restores by unsetting it. A
  // variable set to empty text is a different case.
  std::optional<std::string> old_;
};

// XDG_CONFIG_HOME counts only as an absolute path. Unset, empty or relative, it gives way to
// .config under HOME.
TEST(UserSettingsFolder, FollowsTheXdgConfigurationFolder) {
  const struct {
    const char* config;
    const char* home;
    std::string folder;
  } cases[] = {
      {"/srv/cfg", "/home/u", "/srv/cfg/flashdesk"},
      {nullptr, "/home/u", "/home/u/.config/flashdesk"},
      {"", "/home/u", "/home/u/.config/flashdesk"},
      {"relative/cfg", "/home/u", "/home/u/.config/flashdesk"},
  };
  for (const auto& c : cases) {
    ScopedEnv config("XDG_CONFIG_HOME", c.config);
    ScopedEnv home("HOME", c.home);
    EXPECT_EQ(UserSettingsFolder(), c.folder) << (c.config ? c.config : "(unset)");
  }
}

TEST(UserSettingsFile, ReadsTheDefaultUntilTheFirstWriteCreatesItFromThere) {
  TempFolder folder;
  const std::string defaults = folder.Write("default.INI", kDefaults);
  // None of the folders on this path exist yet, so the first write has to make them as well.
  const std::string user = folder.File("home/.config/flashdesk/flashdesk.INI");
  const SettingsFile settings(user, defaults);

  EXPECT_EQ(settings.ReadSetting(kSectionSaved, kKeyPortIndex), "1");
  EXPECT_EQ(settings.ReadSetting(kSectionDevices, "42"), "Simulator");
  EXPECT_EQ(settings.Problem(), "") << "a file not made yet is no problem";
  EXPECT_FALSE(fs::exists(user)) << "reading creates nothing";

  ASSERT_NE(settings.WriteSetting("3", kSectionSaved, kKeyPortIndex), 0);
  EXPECT_EQ(TempFolder::Read(user),
            "; shipped\n[VERURUVIDE]\nportindex=3\nbitrateindex=8\n[DEVICELIST]\n42=Simulator\n");
  EXPECT_EQ(TempFolder::Read(defaults), kDefaults) << "the default is never written";
  EXPECT_EQ(fs::status(fs::path(user).parent_path()).permissions(), fs::perms::owner_all)
      << "the folder made for the user is the user's alone";
  // Two entries are expected: the settings file and its lock file.
  EXPECT_EQ(std::distance(fs::directory_iterator(fs::path(user).parent_path()), {}), 2)
      << "a temporary file left beside the file and its lock?";
  EXPECT_TRUE(fs::is_regular_file(user + ".lock"));
  EXPECT_EQ(settings.ReadSetting(kSectionSaved, kKeyPortIndex), "3");
}

TEST(UserSettingsFile, KeysItLacksComeFromTheDefaultAndItsOwnEmptyValuesStay) {
  TempFolder folder;
  const std::string defaults = folder.Write("default.INI", kDefaults);
  const SettingsFile settings(folder.Write("user.INI", "[VERURUVIDE]\nportindex=\n"), defaults);
  // The key is there with nothing after the =, and that counts as the user's choice: the default's
  // 1 must not show through.
  EXPECT_EQ(settings.ReadSetting(kSectionSaved, kKeyPortIndex), "");
  EXPECT_EQ(settings.ReadSetting(kSectionSaved, kKeyBitRateIndex), "8");
  EXPECT_EQ(settings.ReadSetting(kSectionDevices, "42"), "Simulator");
  EXPECT_EQ(settings.ReadSetting(kSectionDevices, "43"), "");
}

TEST(UserSettingsFile, IsNeverReplacedByTheDefault) {
  TempFolder folder;
  const std::string defaults = folder.Write("default.INI", kDefaults);
  const std::string user = folder.Write("user.INI", "[VERURUVIDE]\nportindex=5\n");
  // A file already there counts as success, and its bytes stay.
  EXPECT_TRUE(CreateSettingsFromDefaults(user, defaults));
  EXPECT_EQ(TempFolder::Read(user), "[VERURUVIDE]\nportindex=5\n");
  ASSERT_NE(SettingsFile(user, defaults).WriteSetting("2", kSectionSaved, kKeyBitRateIndex), 0);
  // Only the written key is added; the default's comment and device names are not merged in.
  EXPECT_EQ(TempFolder::Read(user), "[VERURUVIDE]\nportindex=5\nbitrateindex=2\n");
}

// A file that cannot serve is reported, is not read, refuses writes and
// stays exactly as it was; with no default every setting reads as empty.
TEST(UnusableSettingsFile, IsReportedNotReadAndKeptAsItIs) {
  const struct {
    const char* name;
    bool folder;
    std::string bytes;
    mode_t mode;
    const char* why;
  } cases[] = {
      {"a folder", true, "", 0755, "not a regular file"},
      {"zeroed by a crash", false, "[VERURUVIDE]\nportindex=6\n" + std::string(64, '\0'), 0644,
       "NUL bytes"},
      {"unreadable", false, "[VERURUVIDE]\nportindex=6\n", 0, "Permission denied"},
  };
  for (const auto& c : cases) {
    // With mode 0 root would read the 6 and be allowed to write, so the case proves nothing there.
    if (c.mode == 0 && ::geteuid() == 0) continue;  // root reads it all the same
    // The default changes only what a read gives, never whether the problem is reported or the
    // write refused.
    for (const bool withDefaults : {true, false}) {
      TempFolder folder;
      const std::string defaults = withDefaults ? folder.Write("default.INI", kDefaults) : "";
      const std::string user = folder.File("user.INI");
      if (c.folder) {
        fs::create_directory(user);
      } else {
        folder.Write("user.INI", c.bytes);
      }
      ::chmod(user.c_str(), c.mode);
      const SettingsFile settings(user, defaults);

      const std::string problem = settings.Problem();
      EXPECT_NE(problem.find(user), std::string::npos) << c.name << ": " << problem;
      EXPECT_NE(problem.find(c.why), std::string::npos) << c.name << ": " << problem;
      // The file's bytes say 6, so 1 or empty text proves that nothing was taken from it, not even
      // the readable part before the NUL bytes.
      EXPECT_EQ(settings.ReadSetting(kSectionSaved, kKeyPortIndex), withDefaults ? "1" : "")
          << c.name;
      EXPECT_EQ(settings.WriteSetting("4", kSectionSaved, kKeyPortIndex), 0) << c.name;
      ::chmod(user.c_str(), c.folder ? 0755 : 0644);
      // The mode was restored just above so that the test itself can look at what the refused
      // write left.
      EXPECT_EQ(fs::is_directory(user), c.folder) << c.name;
      if (!c.folder) {
        EXPECT_EQ(TempFolder::Read(user), c.bytes) << c.name;
      }
    }
  }
}

}  // namespace
}  // namespace flashdesk
