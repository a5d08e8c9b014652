// The append-and-flush file: only a regular file at its name is appended
// to, a missing one is made new and never through a link, and a name that
// no longer names the open file (removed, or renamed away and another put
// there) is opened anew before the next line.
#include "platform/durable_append.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>

#include "tests/support/file_size_limit.h"
#include "tests/support/temp_folder.h"

namespace flashdesk {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

TEST(DurableAppend, OnlyARegularFileIsAppendedTo) {
  const struct {
    const char* name;
    // Makes what lies at `path`; returns the file the line must reach, if any.
    std::function<std::string(const TempFolder&, const std::string&)> plant;
    AppendResult::Step failed;
    const char* kind;
  } cases[] = {
      {"nothing yet", [](auto&, auto& path) { return path; }, AppendResult::Step::None, ""},
      {"a log of earlier runs",
       [](auto& folder, auto&) { return folder.Write("production.log", "earlier\n"); },
       AppendResult::Step::None, ""},
      {"a link to a log in another folder",
       [](auto& folder, auto& path) {
         fs::create_directory(folder / "logs");
         const std::string real = folder.Write("logs/real.log", "earlier\n");
         fs::create_symlink(real, path);
         return real;
       },
       AppendResult::Step::None, ""},
      {"a link to nothing",
       [](auto& folder, auto& path) {
         fs::create_symlink(folder / "made-there", path);
         return std::string();
       },
       AppendResult::Step::NotAFile, "a symbolic link to nothing"},
      {"a named pipe",
       [](auto&, auto& path) {
         ::mkfifo(path.c_str(), 0600);
         return std::string();
       },
       AppendResult::Step::NotAFile, "a named pipe"},
      {"a link to a device",
       [](auto&, auto& path) {
         fs::create_symlink("/dev/null", path);
         return std::string();
       },
       AppendResult::Step::NotAFile, "a device"},
      {"a folder",
       [](auto&, auto& path) {
         fs::create_directory(path);
         return std::string();
       },
       AppendResult::Step::NotAFile, "a folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const std::string path = folder / "production.log";
    const std::string reached = c.plant(folder, path);
    const std::string before = reached.empty() ? "" : TempFolder::Read(reached);
    DurableAppend log;
    const AppendResult opened = log.Open(path);
    EXPECT_EQ(opened.failed, c.failed) << opened.error;
    EXPECT_EQ(opened.kind, c.kind);
    EXPECT_FALSE(fs::exists(folder / "made-there"));
    if (!opened.Ok()) continue;
    ASSERT_TRUE(log.AppendLine("board 1").Ok());
    EXPECT_EQ(TempFolder::Read(reached), before + "board 1\n");
  }
}

// The log removed, or rotated (renamed away, a new one put in its place):
// the next line goes to the file the name names, and says it reopened.
TEST(DurableAppend, ANameThatNoLongerNamesTheFileIsOpenedAnew) {
  const struct {
    const char* name;
    std::function<void(const TempFolder&, const std::string&)> change;
    const char* rotated;  // what the old file holds afterwards, if it is kept
    const char* named;    // what the name holds
  } cases[] = {
      {"removed", [](auto&, auto& path) { fs::remove(path); }, nullptr, "board 2\n"},
      {"renamed away, nothing in its place",
       [](auto& folder, auto& path) { fs::rename(path, folder / "production.log.1"); }, "board 1\n",
       "board 2\n"},
      {"renamed away, a new one in its place",
       [](auto& folder, auto& path) {
         fs::rename(path, folder / "production.log.1");
         folder.Write("production.log", "new\n");
       },
       "board 1\n", "new\nboard 2\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const std::string path = folder / "production.log";
    DurableAppend log;
    ASSERT_TRUE(log.Open(path).Ok());
    const AppendResult first = log.AppendLine("board 1");
    ASSERT_TRUE(first.Ok());
    EXPECT_FALSE(first.reopened);
    c.change(folder, path);
    const AppendResult second = log.AppendLine("board 2");
    ASSERT_TRUE(second.Ok()) << second.error;
    EXPECT_TRUE(second.reopened);
    EXPECT_EQ(TempFolder::Read(path), c.named);
    if (c.rotated) {
      EXPECT_EQ(TempFolder::Read(folder / "production.log.1"), c.rotated);
    }
    const AppendResult third = log.AppendLine("board 3");
    EXPECT_FALSE(third.reopened);
    EXPECT_EQ(TempFolder::Read(path), std::string(c.named) + "board 3\n");
  }
}

// A file shared by a group of operators is made with the mode it is given,
// whatever the umask of the operator who makes it, also when it is made
// again after a removal; without a mode the umask applies.
TEST(DurableAppend, ANewFileTakesTheModeItIsGiven) {
  const struct {
    const char* name;
    std::optional<unsigned> mode;
    mode_t made;
  } cases[] = {
      {"the group's mode", 0664u, 0664},
      {"no mode", std::nullopt, 0644},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const std::string path = folder / "list.used";
    const mode_t umask = ::umask(022);
    DurableAppend file;
    const bool opened = file.Open(path, c.mode).Ok();
    fs::remove(path);
    const bool appended = opened && file.AppendLine("001A2B3C4D5E").Ok();
    ::umask(umask);
    ASSERT_TRUE(appended);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, c.made);
  }
}

// A line the file can take only in part (a file size limit, a full disk)
// fails whole: the part written is cut off again.
TEST(DurableAppend, ALineThatDoesNotFitIsNotLeftTorn) {
  TempFolder folder;
  const std::string path = folder.Write("production.log", "board 1\n");
  DurableAppend log;
  ASSERT_TRUE(log.Open(path).Ok());
  AppendResult result;
  {
    const testing::FileSizeLimit limit(64);
    result = log.AppendLine(std::string(100, 'x'));
  }
  EXPECT_EQ(result.failed, AppendResult::Step::Write);
  EXPECT_EQ(result.error, EFBIG);
  EXPECT_EQ(TempFolder::Read(path), "board 1\n");
}

}  // namespace
}  // namespace flashdesk
