// The replace-file under each way its callers use it (durable with a fixed
// temporary, durable with a unique one, without waiting for the disk, and
// create-only): a new file, a replaced one, and the failures that must leave
// the old file whole; in every case no temporary is left behind.
#include "platform/replace_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "tests/support/temp_folder.h"

namespace flashdesk {
namespace {

namespace fs = std::filesystem;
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

// A file no larger than this can be written while the case runs: a write
// past it fails as on a full disk.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    oldHandler_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, oldHandler_);
  }

 private:
  rlimit saved_{};
  sighandler_t oldHandler_;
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

}  // namespace
}  // namespace flashdesk
