// The production log: what it says of a name that is not a regular file,
// and a log removed or rotated while the station runs, opened again by its
// name, each time counted.
#include "production/production_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "tests/support/temp_folder.h"

namespace flashdesk {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

// Runs the production log against real names in a temporary folder: Open has to refuse what is not
// a regular file, and Append has to follow its name when the file there is removed or renamed.
// Open answers with an empty string or a reason. Append answers true or false, puts its reason in
// `failure` and tells through `reopened` whether that one line needed a fresh open.
TEST(ProductionLog, ANameThatIsNoRegularFileIsRefusedAtTheOpen) {
  const struct {
    const char* name;
    std::function<void(const TempFolder&, const std::string&)> make;
    const char* refusal;  // after "the production log PATH "
  } cases[] = {
      {"a named pipe", [](auto&, auto& path) { ::mkfifo(path.c_str(), 0600); },
       "is a named pipe, not a regular file"},
      {"a device", [](auto&, auto& path) { fs::create_symlink("/dev/full", path); },
       "is a device, not a regular file"},
      {"a link to nothing",
       [](auto& folder, auto& path) { fs::create_symlink(folder / "nowhere", path); },
       "is a symbolic link to nothing, not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const std::string path = folder / "production.log";
    c.make(folder, path);
    ProductionLog log;
    EXPECT_EQ(log.Open(path), "the production log " + path + " " + c.refusal);
    // Opening the dangling link with leave to create would make its target.
    EXPECT_FALSE(fs::exists(folder / "nowhere"));
  }
}

TEST(ProductionLog, ALogRemovedOrRotatedIsOpenedAgainAndCounted) {
  TempFolder folder;
  const std::string path = folder / "production.log";
  ProductionLog log;
  ASSERT_EQ(log.Open(path), "");
  std::string failure;
  // Starts true, so the first Append has to clear it itself.
  bool reopened = true;
  ASSERT_TRUE(log.Append("{\"board\":1}", failure, &reopened)) << failure;
  EXPECT_FALSE(reopened);
  fs::remove(path);
  ASSERT_TRUE(log.Append("{\"board\":2}", failure, &reopened)) << failure;
  EXPECT_TRUE(reopened);
  // The old file lives on under its new name, where a descriptor kept open would still write.
  fs::rename(path, folder / "production.log.1");
  ASSERT_TRUE(log.Append("{\"board\":3}", failure, &reopened)) << failure;
  EXPECT_TRUE(reopened);
  ASSERT_TRUE(log.Append("{\"board\":4}", failure, &reopened)) << failure;
  EXPECT_FALSE(reopened);
  // Once for the removal, once for the rename.
  EXPECT_EQ(log.Reopened(), 2);
  EXPECT_EQ(TempFolder::Read(folder / "production.log.1"), "{\"board\":2}\n");
  EXPECT_EQ(TempFolder::Read(path), "{\"board\":3}\n{\"board\":4}\n");
}

}  // namespace
}  // namespace flashdesk
