// The lock file: made new with the mode asked for, opened for reading only
// (so a lock file another user made serves every user who may read it),
// and never opened through a link or as anything but a regular file.
#include "platform/file_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "tests/support/other_user.h"
#include "tests/support/temp_folder.h"

namespace flashdesk {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The umask for as long as it lives.
class Umask {
 public:
  explicit Umask(mode_t mask) : saved_(::umask(mask)) {}
  ~Umask() { ::umask(saved_); }

 private:
  mode_t saved_;
};

// A group's counter is 0664 under the umask 022 of one of its users: the
// lock made beside it is 0664 too, else the group's next user could not
// take it. Without a mode, the umask decides.
TEST(FileLock, ANewLockFileGetsTheModeAskedFor) {
  const struct {
    const char* name;
    std::optional<unsigned> mode;
    mode_t umask;
    mode_t made;
  } cases[] = {
      {"the group's mode under umask 022", 0664, 022, 0664},
      {"a private mode under umask 002", 0600, 002, 0600},
      {"no mode, umask 002", std::nullopt, 002, 0664},
      {"no mode, umask 022", std::nullopt, 022, 0644},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const std::string path = folder / "counter.lock";
    const Umask umask(c.umask);
    const FileLock lock(path, c.mode);
    ASSERT_TRUE(lock.Held()) << lock.Error();
    EXPECT_EQ(ModeOf(path), c.made);
  }
}

// What is at the lock's name decides whether it is opened; nothing is made
// or changed where a link points, and a named pipe does not hold the open up.
TEST(FileLock, OnlyARegularFileAtItsNameIsOpened) {
  const struct {
    const char* name;
    std::function<void(const TempFolder&, const std::string&)> plant;
    FileLock::Failure failure;
  } cases[] = {
      {"nothing yet", [](auto&, auto&) {}, FileLock::Failure::None},
      {"a lock file left by an earlier run", [](auto&, auto& path) { std::ofstream(path) << ""; },
       FileLock::Failure::None},
      {"a link to a missing file",
       [](auto& folder, auto& path) { fs::create_symlink(folder / "made-there", path); },
       FileLock::Failure::NotAFile},
      {"a link to another file",
       [](auto& folder, auto& path) {
         folder.Write("victim", "precious");
         fs::create_symlink(folder / "victim", path);
       },
       FileLock::Failure::NotAFile},
      {"a named pipe", [](auto&, auto& path) { ::mkfifo(path.c_str(), 0600); },
       FileLock::Failure::NotAFile},
      {"a folder", [](auto&, auto& path) { fs::create_directory(path); },
       FileLock::Failure::NotAFile},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const std::string path = folder / "counter.lock";
    c.plant(folder, path);
    const FileLock lock(path);
    EXPECT_EQ(lock.Failed(), c.failure) << lock.Error();
    EXPECT_EQ(lock.Held(), c.failure == FileLock::Failure::None);
    EXPECT_FALSE(fs::exists(folder / "made-there"));
    if (fs::exists(folder / "victim")) {
      EXPECT_EQ(TempFolder::Read(folder / "victim"), "precious");
    }
  }
}

// A folder that may not be written is the folder's fault; a lock file that
// may not be read is the file's own: the two are told apart.
TEST(FileLock, SaysWhetherTheFolderOrTheFileIsAtFault) {
  if (!testing::CanActAsOtherUser()) GTEST_SKIP() << "needs root to act as another user";
  TempFolder folder;
  ::chmod(folder.Path().c_str(), 0755);
  const std::string unreadable = folder / "unreadable.lock";
  std::ofstream(unreadable) << "";
  ::chmod(unreadable.c_str(), 0600);
  const auto failureOf = [](const std::string& path) {
    return [path] {
      const FileLock lock(path);
      return static_cast<int>(lock.Failed());
    };
  };
  EXPECT_EQ(testing::RunAsOtherUser(failureOf(folder / "new.lock")),
            static_cast<int>(FileLock::Failure::Create));
  EXPECT_EQ(testing::RunAsOtherUser(failureOf(unreadable)),
            static_cast<int>(FileLock::Failure::Open));
}

// A second operator locks the lock file the first one made, which he may
// read but not write.
TEST(FileLock, ALockFileAnotherUserMadeServesEveryReader) {
  if (!testing::CanActAsOtherUser()) GTEST_SKIP() << "needs root to act as another user";
  TempFolder folder;
  ::chmod(folder.Path().c_str(), 0755);
  const std::string path = folder / "counter.lock";
  { const FileLock first(path, 0644); }
  const int held = testing::RunAsOtherUser([&] { return FileLock(path).Held() ? 0 : 1; });
  EXPECT_EQ(held, 0);
}

}  // namespace
}  // namespace flashdesk
