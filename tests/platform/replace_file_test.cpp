// The replace-file under each way its callers use it (durable with a fixed
// temporary, durable with a unique one, without waiting for the disk, and
// create-only): a new file, a replaced one, and the failures that must leave
// the old file whole; in every case no temporary is left behind.
#include "platform/replace_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "tests/support/file_size_limit.h"
#include "tests/support/temp_folder.h"

namespace flashdesk {
namespace {

namespace fs = std::filesystem;
using testing::FileSizeLimit;
using testing::TempFolder;

size_t EntriesIn(const fs::path& folder) {
  return static_cast<size_t>(std::distance(fs::directory_iterator(folder), {}));
}

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

ReplaceOptions Durable() { return {}; }

ReplaceOptions DurableUnique() {
  ReplaceOptions options;
  options.temporarySuffix = ".tmp.";
  options.uniqueTemporary = true;
  return options;
}

ReplaceOptions NoWait() {
  ReplaceOptions options;
  options.durable = false;
  options.temporarySuffix = ".part-";
  options.uniqueTemporary = true;
  return options;
}

ReplaceOptions CreateOnly() {
  ReplaceOptions options = DurableUnique();
  options.keepExisting = true;
  return options;
}

const struct {
  const char* name;
  ReplaceOptions (*options)();
} kWays[] = {
    {"durable, FILE.tmp", Durable},
    {"durable, unique temporary", DurableUnique},
    {"without waiting for the disk", NoWait},
    {"create only", CreateOnly},
};

TEST(ReplaceFile, NewOrReplacedFileLeavesNoTemporaryAndKeepsTheMode) {
  for (const auto& way : kWays) {
    for (const bool existing : {false, true}) {
      SCOPED_TRACE(std::string(way.name) + (existing ? ", over an older file" : ", new file"));
      TempFolder folder;
      const std::string target = folder / "file";
      if (existing) {
        folder.Write("file", "older and longer contents");
        ::chmod(target.c_str(), 0640);
      }
      const ReplaceOptions options = way.options();
      const ReplaceResult result = ReplaceFileContents(target, "new", options);
      ASSERT_TRUE(result.ok) << result.error;
      // Create-only leaves a file that is there.
      const bool kept = existing && options.keepExisting;
      EXPECT_EQ(TempFolder::Read(target), kept ? "older and longer contents" : "new");
      if (existing) {
        EXPECT_EQ(ModeOf(target), 0640u);
      }
      EXPECT_EQ(EntriesIn(folder.Path()), 1u) << "a temporary left behind?";
    }
  }
}

TEST(ReplaceFile, AFailureLeavesTheOldFileWhole) {
  const struct Case {
    const char* name;
    // Makes the failure happen around `target` for as long as it lives.
    std::function<std::shared_ptr<void>(const TempFolder&, const std::string&)> arrange;
    ReplaceStep step;
    bool needsNonRoot;  // root writes into any folder
  } cases[] = {
      {"a full disk", [](auto&, auto&) { return std::make_shared<FileSizeLimit>(4); },
       ReplaceStep::WriteTemporary, false},
      {"a folder that may not be written",
       [](const TempFolder& folder, auto&) {
         ::chmod(folder.Path().c_str(), 0555);
         return std::shared_ptr<void>(nullptr,
                                      [&folder](void*) { ::chmod(folder.Path().c_str(), 0755); });
       },
       ReplaceStep::MakeTemporary, true},
      {"the file's name taken by a folder in the meantime",
       [](auto&, const std::string& target) {
         fs::rename(target, target + ".old");
         fs::create_directories(target + "/inside");
         return std::shared_ptr<void>(nullptr, [target](void*) {
           fs::remove_all(target);
           fs::rename(target + ".old", target);
         });
       },
       ReplaceStep::PutInPlace, false},
  };
  for (const auto& way : kWays) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(way.name) + ", " + c.name);
      if (c.needsNonRoot && ::geteuid() == 0) continue;
      const ReplaceOptions options = way.options();
      // Create-only never puts a file over a folder: it finds the name taken.
      if (options.keepExisting && c.step == ReplaceStep::PutInPlace) continue;
      TempFolder folder;
      const std::string target = folder.Write("file", "old");
      ReplaceResult result;
      {
        const auto failure = c.arrange(folder, target);
        result = ReplaceFileContents(target, "new and longer", options);
      }
      EXPECT_FALSE(result.ok);
      EXPECT_EQ(result.failedStep, c.step);
      EXPECT_NE(result.error, 0);
      EXPECT_EQ(TempFolder::Read(target), "old");
      EXPECT_EQ(EntriesIn(folder.Path()), 1u) << "a temporary left behind?";
    }
  }
}

// A fixed temporary that a crash left behind (here a folder, which no open
// can reuse) is a failure to make it; a stale file at that name is reused.
TEST(ReplaceFile, AFixedTemporaryIsMadeAnewOrReported) {
  TempFolder folder;
  const std::string target = folder.Write("counter", "1000\n");
  folder.Write("counter.tmp", "left by a crash, and longer");
  ASSERT_TRUE(ReplaceFileContents(target, "1001\n").ok);
  EXPECT_EQ(TempFolder::Read(target), "1001\n");
  EXPECT_FALSE(fs::exists(target + ".tmp"));

  fs::create_directory(target + ".tmp");
  const ReplaceResult result = ReplaceFileContents(target, "1002\n");
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.failedStep, ReplaceStep::MakeTemporary);
  EXPECT_EQ(result.temporary, target + ".tmp");
  EXPECT_EQ(TempFolder::Read(target), "1001\n");
}

// The name is replaced as given: a caller that keeps a link passes the file
// it leads to.
TEST(ReplaceFile, ALinkIsReplacedAsNamed) {
  TempFolder folder;
  const std::string real = folder.Write("real", "old");
  const std::string link = folder / "link";
  fs::create_symlink(real, link);
  ASSERT_TRUE(ReplaceFileContents(link, "new").ok);
  EXPECT_FALSE(fs::is_symlink(link));
  EXPECT_EQ(TempFolder::Read(link), "new");
  EXPECT_EQ(TempFolder::Read(real), "old");
}

// Whatever is planted at the temporary's name (a link to another file, a
// link to nowhere) is never written through: the file it leads to keeps its
// bytes and its mode, nothing is made where it points, and the target is
// replaced all the same. The check that a replace can be made is held to
// the same.
TEST(ReplaceFile, ALinkAtTheTemporarysNameIsNeverFollowed) {
  const struct {
    const char* name;
    ReplaceOptions (*options)();
    std::string temporary;  // the name planted: TARGET + this
  } ways[] = {
      {"durable, FILE.tmp", Durable, ".tmp"},
      {"unique temporary, its first name taken", DurableUnique,
       ".tmp." + std::to_string(::getpid()) + ".0"},
  };
  for (const auto& way : ways) {
    for (const bool dangling : {false, true}) {
      for (const bool onlyCheck : {false, true}) {
        SCOPED_TRACE(std::string(way.name) + (dangling ? ", a link to nowhere" : ", a link") +
                     (onlyCheck ? ", the check" : ", the replace"));
        TempFolder folder;
        const std::string target = folder.Write("counter", "700\n");
        const std::string victim = folder / "victim";
        if (!dangling) {
          folder.Write("victim", "precious");
          ::chmod(victim.c_str(), 0600);
        }
        fs::create_symlink(victim, target + way.temporary);
        const ReplaceOptions options = way.options();
        const ReplaceResult result = onlyCheck ? CheckReplaceable(target, options)
                                               : ReplaceFileContents(target, "701\n", options);
        EXPECT_TRUE(result.ok) << result.error;
        EXPECT_EQ(TempFolder::Read(target), onlyCheck ? "700\n" : "701\n");
        if (dangling) {
          EXPECT_FALSE(fs::exists(victim)) << "made where the link pointed";
        } else {
          EXPECT_EQ(TempFolder::Read(victim), "precious");
          EXPECT_EQ(ModeOf(victim), 0600u);
        }
      }
    }
  }
}

// A file a group shares keeps its group when it is replaced, so the
// group's other users can still read it (here the group nogroup, 65534,
// which root may give).
TEST(ReplaceFile, AReplacedFileKeepsItsGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root may give a file a group it is not in";
  constexpr gid_t kGroup = 65534;
  for (const auto& way : kWays) {
    const ReplaceOptions options = way.options();
    if (options.keepExisting) continue;
    SCOPED_TRACE(way.name);
    TempFolder folder;
    const std::string target = folder.Write("counter", "1\n");
    ASSERT_EQ(::chown(target.c_str(), static_cast<uid_t>(-1), kGroup), 0);
    ::chmod(target.c_str(), 0660);
    ASSERT_TRUE(ReplaceFileContents(target, "2\n", options).ok);
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_gid, kGroup);
    EXPECT_EQ(st.st_mode & 07777, 0660u);
  }
}

}  // namespace
}  // namespace flashdesk
