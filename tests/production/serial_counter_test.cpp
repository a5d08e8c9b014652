// The counter file as a demanding plant meets it: named through a symbolic
// link, with links planted at its helpers' names, something other than a
// regular file at its name, and shared by a group of operators.
#include "production/serial_counter.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "tests/support/other_user.h"
#include "tests/support/temp_folder.h"

namespace flashdesk {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

std::string ReadFile(const std::string& path) { return TempFolder::Read(path); }

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// A counter named through a link is the file the link leads to: that file
// is advanced and locked beside, the link stays a link, and a station that
// names the file itself goes on from the same number.
TEST(SerialCounter, ANameThroughALinkAdvancesTheFileItLeadsTo) {
  const struct {
    const char* name;
    const char* link;    // the counter's name, in the test's folder
    const char* target;  // where it leads, as the link holds it
  } cases[] = {
      {"a link beside the file", "link", "real"},
      {"a link from another folder", "other/link", "../real"},
      {"a link to a link", "link", "second"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const std::string real = folder.Write("real", "500\n");
    fs::create_directories(fs::path(folder / c.link).parent_path());
    fs::create_symlink("real", folder / "second");
    fs::create_symlink(c.target, folder / c.link);
    SerialCounter viaLink(folder / c.link);
    EXPECT_EQ(viaLink.Check(9999), "");
    std::string failure;
    EXPECT_EQ(viaLink.Take(9999, failure), 500u) << failure;
    EXPECT_TRUE(fs::is_symlink(folder / c.link));
    EXPECT_EQ(ReadFile(real), "501\n");
    EXPECT_TRUE(fs::is_regular_file(real + ".lock"));
    EXPECT_FALSE(fs::exists(folder / (std::string(c.link) + ".lock")));
    SerialCounter direct(real);
    EXPECT_EQ(direct.Take(9999, failure), 501u) << failure;
  }
}

// Links planted at the names of the counter's temporary and lock files are
// never followed: nothing is written, cut or made where they point. A link
// at the temporary's name is removed and the temporary made anew; one at
// the lock's name refuses the counter, naming the lock file.
TEST(SerialCounter, LinksAtItsHelpersNamesAreNeverFollowed) {
  const struct {
    const char* name;
    const char* helper;   // COUNTER + this
    bool toVictim;        // the link leads to a file, else to nowhere
    const char* refusal;  // nullptr: numbers are taken
  } cases[] = {
      {"the temporary, to a file", ".tmp", true, nullptr},
      {"the temporary, to nowhere", ".tmp", false, nullptr},
      {"the lock, to a file", ".lock", true, "is not a regular file"},
      {"the lock, to nowhere", ".lock", false, "is not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const std::string path = folder.Write("ctr", "700\n");
    const std::string victim = folder / "victim";
    if (c.toVictim) {
      folder.Write("victim", "precious");
      ::chmod(victim.c_str(), 0600);
    }
    fs::create_symlink(victim, path + c.helper);
    SerialCounter counter(path);
    const std::string why = counter.Check(9999);
    std::string failure;
    const auto taken = counter.Take(9999, failure);
    if (c.refusal) {
      EXPECT_NE(why.find(c.refusal), std::string::npos) << why;
      EXPECT_NE(why.find(path + ".lock"), std::string::npos) << why;
      EXPECT_FALSE(taken.has_value());
      EXPECT_EQ(ReadFile(path), "700\n");
    } else {
      EXPECT_EQ(why, "");
      EXPECT_EQ(taken, 700u) << failure;
      EXPECT_EQ(ReadFile(path), "701\n");
    }
    if (c.toVictim) {
      EXPECT_EQ(ReadFile(victim), "precious");
      EXPECT_EQ(ModeOf(victim), 0600u);
    } else {
      EXPECT_FALSE(fs::exists(victim)) << "made where the link pointed";
    }
  }
}

// What the check says, from a child process, or "(still waiting)" when it
// has not answered within the deadline: a counter that leaves the station
// waiting at its start must fail the test, not hang it.
std::string CheckInChild(const std::string& path) {
  int out[2];
  if (::pipe(out) != 0) return "(no pipe)";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(out[0]);
    const std::string why = SerialCounter(path).Check(9999);
    const ssize_t written = ::write(out[1], why.data(), why.size());
    ::_exit(written == static_cast<ssize_t>(why.size()) ? 0 : 1);
  }
  ::close(out[1]);
  std::string why;
  pollfd watch{out[0], POLLIN, 0};
  constexpr int kDeadlineMs = 20'000;
  bool answered = false;
  while (::poll(&watch, 1, kDeadlineMs) > 0) {
    char chunk[512];
    const ssize_t got = ::read(out[0], chunk, sizeof chunk);
    if (got <= 0) {
      answered = true;
      break;
    }
    why.append(chunk, static_cast<size_t>(got));
  }
  ::close(out[0]);
  if (!answered) ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  return answered ? why : "(still waiting)";
}

// Only a regular file is read as the counter; anything else is refused at
// once, saying what it is.
TEST(SerialCounter, OnlyARegularFileIsACounter) {
  const struct {
    const char* name;
    std::function<void(const std::string&)> make;
    const char* refusal;
  } cases[] = {
      {"a named pipe", [](auto& path) { ::mkfifo(path.c_str(), 0600); },
       "is a named pipe, not a regular file"},
      {"a link to a device", [](auto& path) { fs::create_symlink("/dev/zero", path); },
       "is a device, not a regular file"},
      {"a folder", [](auto& path) { fs::create_directory(path); },
       "is a folder, not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const std::string path = folder / "ctr";
    c.make(path);
    const std::string why = CheckInChild(path);
    EXPECT_NE(why.find(c.refusal), std::string::npos) << why;
    std::string failure;
    if (std::string(c.name) != "a named pipe") {
      EXPECT_FALSE(SerialCounter(path).Take(9999, failure).has_value());
      EXPECT_NE(failure.find(c.refusal), std::string::npos) << failure;
    }
  }
}

// A counter shared by a group: the first operator's lock file is made with
// the counter's own mode whatever his umask, so the next operator of the
// group takes numbers from it; where he cannot, the file at fault is named.
TEST(SerialCounter, AGroupOfOperatorsSharesTheCounter) {
  if (!testing::CanActAsOtherUser()) GTEST_SKIP() << "needs root to act as another user";
  constexpr gid_t kGroup = 65534;
  const struct {
    const char* name;
    mode_t folderMode;
    mode_t lockMode;  // 0: made by the first operator
    const char* refusal;
  } cases[] = {
      {"the group's folder", 0775, 0, nullptr},
      {"a lock file only its maker may read", 0775, 0600,
       "cannot open the lock file COUNTER.lock: Permission denied (it must be readable by every "
       "operator"},
      {"a folder the group may not write", 0755, 0,
       "cannot make the lock file COUNTER.lock: Permission denied (the folder FOLDER must be "
       "writable by every operator"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder parent;
    ::chmod(parent.Path().c_str(), 0755);
    const std::string folder = parent / "plant";
    fs::create_directory(folder);
    ASSERT_EQ(::chown(folder.c_str(), 0, kGroup), 0);
    ::chmod(folder.c_str(), c.folderMode);
    const std::string path = folder + "/ctr";
    std::ofstream(path) << "1000\n";
    ASSERT_EQ(::chown(path.c_str(), 0, kGroup), 0);
    ::chmod(path.c_str(), 0664);
    const mode_t umask = ::umask(022);
    std::string failure;
    if (c.lockMode == 0 && c.folderMode == 0775) {
      ASSERT_EQ(SerialCounter(path).Take(9999, failure), 1000u) << failure;
      EXPECT_EQ(ModeOf(path + ".lock"), 0664u);
    } else if (c.lockMode != 0) {
      std::ofstream(path + ".lock") << "";
      ::chmod((path + ".lock").c_str(), c.lockMode);
    }
    ::umask(umask);
    const auto takeAsOther = [&] {
      std::string why;
      const auto number = SerialCounter(path).Take(9999, why);
      if (number) return static_cast<int>(*number - 1000);
      if (!c.refusal) return 102;
      std::string expected = c.refusal;
      expected.replace(expected.find("COUNTER"), 7, path);
      if (const size_t at = expected.find("FOLDER"); at != std::string::npos) {
        expected.replace(at, 6, folder);
      }
      return why.find(expected) != std::string::npos ? 100 : 101;
    };
    EXPECT_EQ(testing::RunAsOtherUser(takeAsOther, kGroup), c.refusal ? 100 : 1);
    if (!c.refusal) {
      EXPECT_EQ(ReadFile(path), "1002\n");
    }
  }
}

}  // namespace
}  // namespace flashdesk
