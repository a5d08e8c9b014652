/*
 * Exercises reading and writing of INI settings against real files in a temporary folder. Tables
 * of file texts pin down how a section and key are matched, how a value is trimmed and cut, and
 * which bytes a write may change. The other tests cover what surrounds that: paths that are not
 * regular files, missing permissions, symbolic links, the lock file and writers working at the
 * same moment. Reads report failure as empty text and writes as 0, so a refused write is followed
 * by a look at the file itself.
 */
#include "settings/profile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "settings/settings.h"
#include "tests/support/temp_folder.h"

namespace flashdesk {
namespace {

using testing::TempFolder;

// One lookup in one file text. An empty value is expected both for a key that is there without a
// value and for one that is not found, since ReadSetting returns the same text for both.
struct ReadCase {
  const char* name;
  std::string file;
  const char* section;
  const char* key;
  std::string value;
};

// Matching ignores case and the first match wins, for sections as for keys. Blanks around a value
// go, but those inside a pair of double quotes stay. The cut is at 19 characters: of the 25
// letters A to Y, the value ends with S, the 19th.
const ReadCase kReadCases[] = {
    {"plain", "[VERURUVIDE]\nportindex=3\nbitrateindex=8\n", "VERURUVIDE", "bitrateindex", "8"},
    {"CR LF lines", "[VERURUVIDE]\r\nportindex=3\r\n", "VERURUVIDE", "portindex", "3"},
    {"section and key in any case", "[verurUVIDE]\nPortIndex=3\n", "VERURUVIDE", "portindex", "3"},
    {"blanks around key, = and value", "[S]\n  key \t=\t  some value \t\n", "s", "KEY",
     "some value"},
    {"blanks inside the brackets", "[ S ]\nk=1\n", "S", "k", "1"},
    {"value in double quotes", "[S]\nk= \"a b \" \n", "S", "k", "a b "},
    {"one quote is part of the value", "[S]\nk=\"a\n", "S", "k", "\"a"},
    {"= inside the value", "[S]\nk=a=b\n", "S", "k", "a=b"},
    {"empty value", "[S]\nk=\nj=2\n", "S", "k", ""},
    {"first matching key wins", "[S]\nk=1\nK=2\n", "S", "k", "1"},
    {"first matching section wins", "[S]\nk=1\n[s]\nk=2\n", "S", "k", "1"},
    {"key of another section", "[A]\nk=1\n[B]\nj=2\n", "B", "k", ""},
    {"key before any section", "k=1\n[S]\nj=2\n", "S", "k", ""},
    {"missing section", "[A]\nk=1\n", "B", "k", ""},
    {"comment is no key", "[S]\n;k=1\n", "S", "k", ""},
    {"line without =", "[S]\nk\n", "S", "k", ""},
    {"last line without terminator", "[S]\nk=7", "S", "k", "7"},
    {"8-bit bytes kept", "[DEVICELIST]\n42=Gr\xE4t \xFF\n", "DEVICELIST", "42", "Gr\xE4t \xFF"},
    {"value cut to 19 characters", "[DEVICELIST]\n7=ABCDEFGHIJKLMNOPQRSTUVWXY\n", "DEVICELIST", "7",
     "ABCDEFGHIJKLMNOPQRS"},
    {"lone CR in the middle of a line kept", "[S]\nk=a\rb\n", "S", "k", "a\rb"},
};

TEST(ReadSetting, FindsValuesAsTheProfileFunctionsDo) {
  TempFolder folder;
  for (const auto& c : kReadCases) {
    // Each case writes its text under the same file name, so a case sees only its own bytes.
    const SettingsFile settings(folder.Write("flashdesk.INI", c.file));
    EXPECT_EQ(settings.ReadSetting(c.section, c.key), c.value) << c.name;
  }
}

TEST(ReadSetting, MissingOrUnreadableFileGivesEmptyText) {
  TempFolder folder;
  EXPECT_EQ(SettingsFile(folder.File("none.INI")).ReadSetting("VERURUVIDE", "portindex"), "");
  // The folder itself is given as the settings path: it exists, yet has no text to read.
  EXPECT_EQ(SettingsFile(folder.Path().string()).ReadSetting("VERURUVIDE", "portindex"), "");
}

// Only a regular file is read or replaced: a named pipe would leave the read
// waiting, a device would be read for ever (or, as root, replaced by a
// file). Each reads as missing values, a write fails and leaves it as it
// was, and the state says what it is.
TEST(SettingsFile, OnlyARegularFileIsReadAndTheStateSaysWhy) {
  TempFolder folder;
  const std::string fifo = folder.File("fifo.INI");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The links show that the state describes what a link leads to, not the link: a link to a pipe
  // is reported as a pipe.
  std::filesystem::create_symlink(fifo, folder.File("to-fifo.INI"));
  std::filesystem::create_symlink("/dev/null", folder.File("to-device.INI"));
  std::filesystem::create_directory(folder.File("folder.INI"));
  // The target is never made, so this link must give the same state and reason as a file that does
  // not exist.
  std::filesystem::create_symlink(folder.File("gone.INI"), folder.File("dangling.INI"));
  folder.Write("plain.INI", "[VERURUVIDE]\nportindex=3\n");
  // The reason is compared word for word, so changing a message means changing this table too.
  const struct {
    const char* file;
    SettingsAccess access;
    const char* reason;
  } cases[] = {
      {"plain.INI", SettingsAccess::Readable, ""},
      {"none.INI", SettingsAccess::Missing, "does not exist"},
      {"dangling.INI", SettingsAccess::Missing, "does not exist"},
      {"fifo.INI", SettingsAccess::NotAFile, "is a named pipe, not a regular file"},
      {"to-fifo.INI", SettingsAccess::NotAFile, "is a named pipe, not a regular file"},
      {"to-device.INI", SettingsAccess::NotAFile, "is a device, not a regular file"},
      {"folder.INI", SettingsAccess::NotAFile, "is a folder, not a regular file"},
  };
  for (const auto& c : cases) {
    const SettingsFile settings(folder.File(c.file));
    const SettingsState state = settings.State();
    EXPECT_EQ(state.access, c.access) << c.file;
    EXPECT_EQ(state.reason, c.reason) << c.file;
    // Only the unusable kinds go on to the write. On a missing file a write would succeed and
    // create it, and on plain.INI it would change the 3 that is read after the loop.
    if (c.access != SettingsAccess::NotAFile) continue;
    EXPECT_EQ(settings.ReadSetting("VERURUVIDE", "portindex"), "") << c.file;
    EXPECT_EQ(settings.WriteSetting("4", "VERURUVIDE", "portindex"), 0) << c.file;
  }
  EXPECT_EQ(SettingsFile(folder.File("plain.INI")).ReadSetting("VERURUVIDE", "portindex"), "3");
  // The writes above were aimed at these too. A write that put a new file in place by renaming
  // would have turned the pipe or the link into a regular file.
  EXPECT_TRUE(std::filesystem::is_fifo(fifo));
  EXPECT_TRUE(std::filesystem::is_symlink(folder.File("to-device.INI")));
}

// A file its user may not read is told apart from a missing one. Root reads
// any file, so as root the state is taken in a child running as nobody.
TEST(SettingsFile, StateTellsAnUnreadableFileFromAMissingOne) {
  TempFolder folder;
  const std::string path = folder.Write("flashdesk.INI", "[VERURUVIDE]\nportindex=3\n");
  ASSERT_EQ(::chmod(path.c_str(), 0), 0);
  // Others may now enter the folder, so that the child running as nobody is stopped by the file's
  // own mode and not on the way to it.
  ASSERT_EQ(::chmod(folder.Path().c_str(), 0755), 0);
  // The state travels as an int because the child can hand it back only as its exit status. A new
  // SettingsFile is made at each call, so the check runs with the rights of the calling process.
  const auto access = [&] { return static_cast<int>(SettingsFile(path).State().access); };
  int seen = access();
  if (::geteuid() == 0) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit, which runs no exit handlers and does not flush output
    // buffers copied from the parent. Status 100 reports that the rights could not be dropped.
    if (child == 0) {
      // The group goes first: once the user is no longer root, the process may not change its
      // group.
      const bool dropped = ::setgid(65534) == 0 && ::setuid(65534) == 0;
      ::_exit(dropped ? access() : 100);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // WEXITSTATUS means something only after a normal exit, so a child ended by a signal must stop
    // the test here.
    ASSERT_TRUE(WIFEXITED(status));
    seen = WEXITSTATUS(status);
  }
  EXPECT_EQ(seen, static_cast<int>(SettingsAccess::Unreadable));
  // The parent has kept its own rights, so root still reads the 3 despite mode 0, while another
  // user gets empty text.
  EXPECT_EQ(SettingsFile(path).ReadSetting("VERURUVIDE", "portindex"), ::geteuid() == 0 ? "3" : "");
}

// The count returned leaves out the terminator. With size 4, abcdef gives abc, a terminator and
// the result 3; a default is copied and counted the same way. Size 0 has no room even for a
// terminator, and the result is 0.
TEST(ProfileReadString, CopiesAtMostTheBufferSizeLessOne) {
  TempFolder folder;
  const std::string path = folder.Write("p.INI", "[S]\nk=abcdef\n");
  char buffer[8];
  EXPECT_EQ(ProfileReadString("S", "k", "", buffer, 4, path), 3u);
  EXPECT_STREQ(buffer, "abc");
  EXPECT_EQ(ProfileReadString("S", "missing", "dflt", buffer, sizeof buffer, path), 4u);
  EXPECT_STREQ(buffer, "dflt");
  EXPECT_EQ(ProfileReadString("S", "k", "", buffer, 0, path), 0u);
}

// One write: the whole file before it, the setting, and the whole file expected after it, byte for
// byte.
struct WriteCase {
  const char* name;
  std::string before;
  const char* value;
  const char* section;
  const char* key;
  std::string after;
};

// Starting text for tests whose writes must fail or must keep other lines. Its portindex is 1, and
// the tests write other values, so a write that got through is visible.
const std::string kShipped =
    "; settings\n[VERURUVIDE]\nportindex=1\nbitrateindex=8\n\n[DEVICELIST]\n42=Sim\n";

// A replaced value keeps the key's spelling, the blanks before the value and the line end, but
// blanks after the old value go. A new key follows the section's last entry, ahead of blank lines
// and comments that lead to the next section. A new section comes at the end after one blank line,
// using the line ends the file already has and first ending an unfinished last line.
const WriteCase kWriteCases[] = {
    {"empty file", "", "3", "VERURUVIDE", "portindex", "[VERURUVIDE]\nportindex=3\n"},
    {"value replaced, every other line kept", kShipped, "3", "VERURUVIDE", "portindex",
     "; settings\n[VERURUVIDE]\nportindex=3\nbitrateindex=8\n\n[DEVICELIST]\n42=Sim\n"},
    {"key spelling, spacing and CR LF kept", "[verUruvide]\r\n  PortIndex = 01  \r\nx=1\r\n", "3",
     "VERURUVIDE", "portindex", "[verUruvide]\r\n  PortIndex = 3\r\nx=1\r\n"},
    {"quoted value replaced whole", "[S]\nk=\"old\"\n", "5", "S", "k", "[S]\nk=5\n"},
    {"first of two keys replaced", "[S]\nk=1\nk=2\n", "9", "S", "k", "[S]\nk=9\nk=2\n"},
    {"new key after the section's last entry", "[VERURUVIDE]\nportindex=1\n\n; ports\n[PORTS]\n",
     "8", "VERURUVIDE", "bitrateindex",
     "[VERURUVIDE]\nportindex=1\nbitrateindex=8\n\n; ports\n[PORTS]\n"},
    {"new key in an empty last section", "[VERURUVIDE]", "3", "VERURUVIDE", "portindex",
     "[VERURUVIDE]\nportindex=3\n"},
    {"new section appended in the file's line ends", "[DEVICELIST]\r\n42=x\r\n", "3", "VERURUVIDE",
     "portindex", "[DEVICELIST]\r\n42=x\r\n\r\n[VERURUVIDE]\r\nportindex=3\r\n"},
    {"new section after a last line without terminator", "[A]\nk=1", "3", "VERURUVIDE", "portindex",
     "[A]\nk=1\n\n[VERURUVIDE]\nportindex=3\n"},
    {"odd bytes of other lines kept", "[A]\nk=a\rb \xFF\t\n[S]\nj=1\n", "2", "S", "j",
     "[A]\nk=a\rb \xFF\t\n[S]\nj=2\n"},
};

TEST(WriteSetting, ChangesOnlyWhatItMust) {
  TempFolder folder;
  for (const auto& c : kWriteCases) {
    const SettingsFile settings(folder.Write("flashdesk.INI", c.before));
    EXPECT_NE(settings.WriteSetting(c.value, c.section, c.key), 0) << c.name;
    EXPECT_EQ(TempFolder::Read(settings.Path()), c.after) << c.name;
    // Reading back through the same object shows that a write is seen at once by the SettingsFile
    // that made it.
    EXPECT_EQ(settings.ReadSetting(c.section, c.key), c.value) << c.name;
  }
}

// The folder's entries besides the settings file and its lock file (which
// stays, as every lock file does): a temporary left behind shows here.
size_t EntriesIn(const std::filesystem::path& folder) {
  size_t entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    // extension() gives only the last suffix, so flashdesk.INI.lock counts as .lock and
    // flashdesk.INI does not.
    if (entry.path().extension() != ".lock") ++entries;
  }
  return entries;
}

TEST(WriteSetting, CreatesTheFileAndLeavesNoTemporaryBehind) {
  TempFolder folder;
  const SettingsFile settings(folder.File("flashdesk.INI"));
  EXPECT_EQ(settings.ReadSetting("VERURUVIDE", "portindex"), "");
  EXPECT_NE(settings.WriteSetting("3", "VERURUVIDE", "portindex"), 0);
  // The first write had to make both file and section; this one must find that section and add to
  // it, not start a second.
  EXPECT_NE(settings.WriteSetting("8", "VERURUVIDE", "bitrateindex"), 0);
  EXPECT_EQ(TempFolder::Read(settings.Path()), "[VERURUVIDE]\nportindex=3\nbitrateindex=8\n");
  EXPECT_EQ(EntriesIn(folder.Path()), 1u);
}

TEST(WriteSetting, FailedWriteReturnsZeroAndLeavesTheFileAsItWas) {
  TempFolder folder;
  const std::string path = folder.Write("flashdesk.INI", kShipped);
  const SettingsFile settings(path);
  // Written as it is, this value would end its line and start a section X, so line breaks are
  // refused, in the section name as well.
  EXPECT_EQ(settings.WriteSetting("3\n[X]", "VERURUVIDE", "portindex"), 0)
      << "line break in the value";
  EXPECT_EQ(settings.WriteSetting("3", "VERURUVIDE\r", "portindex"), 0)
      << "line break in the section";
  EXPECT_EQ(settings.WriteSetting("3", "VERURUVIDE", ""), 0) << "no key";
  EXPECT_EQ(TempFolder::Read(path), kShipped);

  // The parent folders do not exist, and a settings file without a default does not make them.
  EXPECT_EQ(SettingsFile(folder.File("no/such/folder.INI")).WriteSetting("3", "S", "k"), 0);
  EXPECT_EQ(SettingsFile(folder.Path().string()).WriteSetting("3", "S", "k"), 0) << "a folder";
  EXPECT_TRUE(std::filesystem::is_directory(folder.Path()));

  // Root is not held back by permission bits, so these two writes would succeed for it.
  if (::geteuid() != 0) {
    ::chmod(folder.Path().c_str(), 0555);
    EXPECT_EQ(settings.WriteSetting("3", "VERURUVIDE", "portindex"), 0)
        << "folder without write access";
    ::chmod(folder.Path().c_str(), 0755);
    ::chmod(path.c_str(), 0);
    // The folder would allow a new file to take this one's place, but the lines to be kept cannot
    // be read, so the write must give up.
    EXPECT_EQ(settings.WriteSetting("3", "VERURUVIDE", "portindex"), 0) << "unreadable file";
    ::chmod(path.c_str(), 0644);
  }
  // Both modes have been put back by now; otherwise this read would fail for want of permission.
  EXPECT_EQ(TempFolder::Read(path), kShipped);
  EXPECT_EQ(EntriesIn(folder.Path()), 1u);
}

TEST(WriteSetting, KeepsTheFileModeAndASymbolicLink) {
  TempFolder folder;
  const std::string target = folder.Write("real.INI", kShipped);
  ::chmod(target.c_str(), 0640);
  const std::string link = folder.File("flashdesk.INI");
  std::filesystem::create_symlink(target, link);
  // The write goes through the link: the target gets the new value and the link stays a link.
  EXPECT_NE(SettingsFile(link).WriteSetting("4", "VERURUVIDE", "portindex"), 0);
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(SettingsFile(target).ReadSetting("VERURUVIDE", "portindex"), "4");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // The mask drops the file type and keeps the permission bits. Mode 0640 must survive even if the
  // content arrives in a newly made file.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// Several programs saving at the same moment (here threads, each with its
// own open of the lock file, as processes have): every write that said it
// succeeded is in the file.
TEST(WriteSetting, WritesAtTheSameMomentAreAllKept) {
  constexpr int kWriters = 8;
  TempFolder folder;
  const SettingsFile settings(folder.Write("flashdesk.INI", kShipped));
  // Sized before the threads start, so each writes its own element without a lock and the vector
  // never moves.
  std::vector<int32_t> results(kWriters);
  std::vector<std::thread> writers;
  for (int i = 0; i < kWriters; ++i) {
    // The index is captured by value because the loop goes on changing it; the rest is captured by
    // reference and outlives the threads, which are joined below.
    writers.emplace_back([&, i] {
      results[i] = settings.WriteSetting("/dev/ttyUSB" + std::to_string(i), kSectionPorts,
                                         "COM" + std::to_string(i + 1));
    });
  }
  for (auto& writer : writers) writer.join();
  for (int i = 0; i < kWriters; ++i) {
    const std::string key = "COM" + std::to_string(i + 1);
    // Waiting for the lock must not make a writer give up: all eight have to succeed, not merely
    // report honestly.
    ASSERT_NE(results[i], 0) << key;
    EXPECT_EQ(settings.ReadSettingText(kSectionPorts, key, 100), "/dev/ttyUSB" + std::to_string(i))
        << key << " lost:\n"
        << TempFolder::Read(settings.Path());
  }
  // The entries that were there before must survive eight rewrites of the file.
  EXPECT_EQ(settings.ReadSetting(kSectionDevices, "42"), "Sim");
  EXPECT_EQ(EntriesIn(folder.Path()), 1u);
}

// The lock file beside the settings file (beside the file a link leads to)
// is never opened through a link: a write then fails and changes nothing,
// neither the settings nor the file the link points to.
TEST(WriteSetting, TheLockIsTakenBesideTheFileAndNeverThroughALink) {
  TempFolder folder;
  const std::string real = folder.Write("real.INI", kShipped);
  const std::string link = folder.File("flashdesk.INI");
  std::filesystem::create_symlink(real, link);
  ASSERT_NE(SettingsFile(link).WriteSetting("4", kSectionSaved, kKeyPortIndex), 0);
  EXPECT_TRUE(std::filesystem::is_regular_file(real + ".lock"));
  EXPECT_FALSE(std::filesystem::exists(link + ".lock"));

  const std::string victim = folder.Write("victim", "precious");
  // The write above left its lock file here; it has to go before a link can take its name.
  std::filesystem::remove(real + ".lock");
  std::filesystem::create_symlink(victim, real + ".lock");
  EXPECT_EQ(SettingsFile(real).WriteSetting("5", kSectionSaved, kKeyPortIndex), 0);
  // The 4 comes from the first write, through the link; the refused 5 must not have replaced it.
  EXPECT_EQ(SettingsFile(real).ReadSetting(kSectionSaved, kKeyPortIndex), "4");
  EXPECT_EQ(TempFolder::Read(victim), "precious");
}

}  // namespace
}  // namespace flashdesk
