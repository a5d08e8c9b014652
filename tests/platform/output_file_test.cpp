// Output files as their paths ask: a regular file replaced in one step, a
// link's target replaced in its own folder (the link kept), a device or a
// named pipe written in place (the node kept), and a failed write reported
// with the system's reason.
#include "platform/output_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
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

std::string ReadFile(const std::string& path) { return TempFolder::Read(path); }

void WriteFile(const std::string& path, const std::string& contents) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << contents;
}

size_t EntriesIn(const fs::path& folder) {
  return static_cast<size_t>(std::distance(fs::directory_iterator(folder), {}));
}

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(OutputFile, ReplacesARegularFileOrTheTargetOfALink) {
  const struct {
    const char* name;
    // Makes what lies at `out` before the write; returns the file that
    // must hold the bytes afterwards.
    std::function<std::string(const TempFolder&, const std::string&)> make;
    size_t entries;  // in the folder afterwards: nothing left behind
    const char* where;
  } cases[] = {
      {"nothing there yet", [](auto&, auto& out) { return out; }, 1, "to OUT"},
      {"an older file, its mode kept",
       [](auto&, auto& out) {
         WriteFile(out, "older and longer contents");
         ::chmod(out.c_str(), 0640);
         return out;
       },
       1, "to OUT"},
      {"a link to a file in another folder",
       [](auto& folder, auto& out) {
         fs::create_directories(folder / "real");
         WriteFile(folder / "real/image.bin", "old");
         fs::create_symlink("real/image.bin", out);
         return folder / "real/image.bin";
       },
       3, "to TARGET (the target of the link OUT)"},
      {"a link to a link to a file not made yet",
       [](auto& folder, auto& out) {
         fs::create_symlink(folder / "second", out);
         fs::create_symlink("made.bin", folder / "second");
         return folder / "made.bin";
       },
       3, "to TARGET (the target of the link OUT)"},
  };
  for (const auto& c : cases) {
    TempFolder folder;
    const std::string out = folder / "out.bin";
    const std::string target = c.make(folder, out);
    const mode_t mode = fs::exists(target) ? ModeOf(target) : 0;
    const bool link = fs::is_symlink(out);
    const OutputWrite written = WriteOutputFile(out, "new bytes");
    ASSERT_TRUE(written.ok) << c.name << ": " << written.error;
    EXPECT_EQ(ReadFile(target), "new bytes") << c.name;
    EXPECT_EQ(fs::is_symlink(out), link) << c.name;
    if (mode != 0) {
      EXPECT_EQ(ModeOf(target), mode) << c.name;
    }
    std::string where = c.where;
    where.replace(where.find("OUT"), 3, out);
    if (const size_t at = where.find("TARGET"); at != std::string::npos) {
      where.replace(at, 6, target);
    }
    EXPECT_EQ(written.where, where) << c.name;
    size_t entries = EntriesIn(folder.Path());
    if (fs::exists(folder / "real")) entries += EntriesIn(folder / "real");
    EXPECT_EQ(entries, c.entries) << c.name << ": a temporary file left behind?";
  }
}

// A named pipe gets the bytes; it stays a pipe. A device that refuses them
// (/dev/full, reached through a link in the test's folder) is a failure
// with the system's reason, and stays the device it was.
TEST(OutputFile, FailedWriteLeavesNoFile) {
  TempFolder folder;
  const std::string path = (folder.Path() / "missing-folder" / "out.hex").string();
  EXPECT_FALSE(WriteOutputFile(path, ":00000001FF\n").ok);
  EXPECT_FALSE(fs::exists(path));
}

TEST(OutputFile, WritesADeviceOrANamedPipeInPlace) {
  TempFolder folder;
  const std::string fifo = folder / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  const OutputWrite piped = WriteOutputFile(fifo, "through the pipe");
  EXPECT_TRUE(piped.ok) << piped.error;
  EXPECT_EQ(piped.where, "into the named pipe " + fifo + " (written in place)");
  char buffer[64] = {};
  EXPECT_EQ(::read(reader, buffer, sizeof buffer), 16);
  EXPECT_STREQ(buffer, "through the pipe");
  ::close(reader);
  EXPECT_TRUE(fs::is_fifo(fifo));

  const std::string full = folder / "full";
  fs::create_symlink("/dev/full", full);
  const OutputWrite refused = WriteOutputFile(full, "no room");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error, "/dev/full: No space left on device");
  EXPECT_TRUE(fs::is_symlink(full));
  EXPECT_TRUE(fs::is_character_file("/dev/full"));

  // A pipe named through /proc/self/fd (as /dev/stdout names the pipe of
  // `flashdesk-cli ... --output /dev/stdout | xxd`): its link leads to no
  // path, yet the pipe takes the bytes.
  int ends[2] = {-1, -1};
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  ASSERT_EQ(::fcntl(ends[0], F_SETFL, O_NONBLOCK), 0);  // an empty pipe fails the read
  const std::string throughFd = "/proc/self/fd/" + std::to_string(ends[1]);
  const OutputWrite intoPipe = WriteOutputFile(throughFd, "through the fd");
  EXPECT_TRUE(intoPipe.ok) << intoPipe.error;
  EXPECT_EQ(OutputFileProblem(throughFd), "");
  char fromPipe[64] = {};
  EXPECT_EQ(::read(ends[0], fromPipe, sizeof fromPipe), 14);
  EXPECT_STREQ(fromPipe, "through the fd");
  ::close(ends[0]);
  ::close(ends[1]);

  const OutputWrite intoFolder = WriteOutputFile(folder.Path().string(), "x");
  EXPECT_FALSE(intoFolder.ok);
  EXPECT_TRUE(fs::is_directory(folder.Path()));
}

}  // namespace
}  // namespace flashdesk
