// flashdesk-sim run the way a script runs it: the line it prints, the link
// it makes and removes, the options reaching the device, --load and --save,
// and ending on a signal or on the application's start.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>

#include "sim/port_link.h"
#include "tests/sim/host_port.h"
#include "tests/support/temp_folder.h"

extern char** environ;

namespace flashdesk::sim {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using testing::Bytes;
using testing::Decode;
using testing::Frame;
using testing::Hex;
using testing::HostPort;
using testing::ToHex;

using TempDir = flashdesk::testing::TempFolder;

// One run of the program, its standard output and error read through pipes.
class SimProcess {
 public:
  explicit SimProcess(std::vector<std::string> args) {
    args.insert(args.begin(), FLASHDESK_SIM_PROGRAM);
    int out[2];
    int err[2];
    if (::pipe(out) < 0 || ::pipe(err) < 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, err[0]);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  ~SimProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
    if (err_ >= 0) ::close(err_);
  }

  // The first line of standard output (without its newline), or "" when
  // the program ended or fell silent first.
  std::string FirstLine() {
    std::string line;
    const Bytes got = ReadFd(out_, [](const Bytes& b) { return !b.empty() && b.back() == '\n'; });
    line.assign(got.begin(), got.end());
    if (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
  }

  void Signal(int signal) { ::kill(pid_, signal); }

  // Waits for the program to end (its output pipes close) and returns its
  // exit status, or -1 when it did not end in time or died from a signal.
  int Wait(milliseconds deadline = milliseconds(20'000)) {
    errors_ = ReadFd(
        err_, [](const Bytes&) { return false; }, deadline);
    const bool errorsEnded = eof_;
    ReadFd(
        out_, [](const Bytes&) { return false; }, deadline);
    if (!errorsEnded || !eof_) return -1;
    int status = 0;
    if (::waitpid(pid_, &status, 0) != pid_) return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string Errors() const { return {errors_.begin(), errors_.end()}; }

 private:
  Bytes ReadFd(int fd, const std::function<bool(const Bytes&)>& enough,
               milliseconds deadline = milliseconds(20'000)) {
    Bytes got;
    eof_ = false;
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!enough(got)) {
      const auto left =
          std::chrono::duration_cast<milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd pfd{fd, POLLIN, 0};
      if (::poll(&pfd, 1, static_cast<int>(left.count()) + 1) <= 0) continue;
      char byte;
      const ssize_t n = ::read(fd, &byte, 1);
      if (n <= 0) {
        eof_ = true;
        break;
      }
      got.push_back(static_cast<uint8_t>(byte));
    }
    return got;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  bool eof_ = false;
  Bytes errors_;
};

Bytes Exchange(HostPort& host, const std::string& request,
               milliseconds deadline = milliseconds(10'000)) {
  if (!host.Write(Frame(Hex(request)))) return {};
  const auto received = Decode(host.ReadFrames(1, deadline));
  return received.frames.empty() ? Bytes{} : received.frames[0];
}

Bytes FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string LinkTarget(const std::string& path) {
  std::error_code error;
  return fs::read_symlink(path, error).string();
}

TEST(SimProgramTest, ServesAtItsLinkAndSavesTheFlashOnSigterm) {
  TempDir dir;
  const std::string link = dir / "port";
  SimProcess sim({"--link", link, "--save", dir / "flash.bin", "--flash-size", "4096"});
  const std::string line = sim.FirstLine();
  const std::string pty = LinkTarget(link);
  ASSERT_EQ(pty.rfind("/dev/pts/", 0), 0u) << line;
  EXPECT_EQ(line, "flashdesk-sim: serving on " + link + " (" + pty + ")");
  {
    HostPort host(link);
    ASSERT_TRUE(host.Open());
    EXPECT_EQ(ToHex(Exchange(host, "02 00 01 00 00 01 00 9D 0A 0B 0C 0D")),
              "02 00 01 00 00 01 00 9D");
  }
  sim.Signal(SIGTERM);
  EXPECT_EQ(sim.Wait(), 0) << sim.Errors();
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
  Bytes expected(4096, 0xFF);
  expected[0x100] = 0x0A;
  expected[0x101] = 0x0B;
  expected[0x102] = 0x0C;
  expected[0x103] = 0x0D;
  EXPECT_EQ(FileBytes(dir / "flash.bin"), expected);
}

TEST(SimProgramTest, OptionsReachTheDevice) {
  TempDir dir;
  const std::string link = dir / "port";
  SimProcess sim({"--link", link, "--flash-size", "0x1000", "--major", "3", "--minor", "4",
                  "--device-id", "0x2A", "--confirm-status", "0x47", "--noise"});
  ASSERT_FALSE(sim.FirstLine().empty());
  HostPort host(link);
  ASSERT_TRUE(host.Open());
  EXPECT_EQ(ToHex(Exchange(host, "09 00 02 00")), "00 10 00 00 03 04 2A");
  EXPECT_EQ(ToHex(Exchange(host, "08 00 01 01 04 04 00 00")), "47");
  sim.Signal(SIGINT);
  EXPECT_EQ(sim.Wait(), 0) << sim.Errors();
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
}

TEST(SimProgramTest, StartsFromALoadedFlashAndEndsWhenTheApplicationRuns) {
  TempDir dir;
  const std::string link = dir / "port";
  { std::ofstream(dir / "in.bin", std::ios::binary) << "\x11\x22\x33\x44\x55\x66\x77\x88"; }
  SimProcess sim({"--link", link, "--flash-size", "64", "--load", dir / "in.bin", "--save",
                  dir / "out.bin", "--exit-after-run"});
  ASSERT_FALSE(sim.FirstLine().empty());
  HostPort host(link);
  ASSERT_TRUE(host.Open());
  EXPECT_EQ(ToHex(Exchange(host, "01 00 02 00 00 00 00 9D")),
            "01 00 02 00 00 00 00 9D 11 22 33 44 55 66 77 88");
  ASSERT_TRUE(host.Write(Frame(Hex("00 00 00 00 00 00"))));
  EXPECT_EQ(sim.Wait(), 0) << sim.Errors();
  Bytes expected = Hex("11 22 33 44 55 66 77 88");
  expected.resize(64, 0xFF);
  EXPECT_EQ(FileBytes(dir / "out.bin"), expected);
}

// SIGUSR1 takes the board off the line as an operator does, in the middle of
// its work: its flash is saved as it was, and the next board comes blank with
// the next device id.
TEST(SimProgramTest, SigusrTakesTheBoardOff) {
  TempDir dir;
  const std::string link = dir / "port";
  SimProcess sim({"--link", link, "--flash-size", "64", "--swaps", "1", "--swap-away", "50",
                  "--save", dir / "flash"});
  ASSERT_FALSE(sim.FirstLine().empty());
  HostPort host(link);
  ASSERT_TRUE(host.Open());
  EXPECT_EQ(ToHex(Exchange(host, "02 00 01 00 00 00 00 9D 0A 0B 0C 0D")),
            "02 00 01 00 00 00 00 9D");
  EXPECT_EQ(ToHex(Exchange(host, "09 00 02 00")), "40 00 00 00 01 02 2A");
  sim.Signal(SIGUSR1);
  // The line is silent while no board is on it; then the next one answers.
  const auto deadline = std::chrono::steady_clock::now() + milliseconds(20'000);
  std::string version;
  while (version != "40 00 00 00 01 02 2B" && std::chrono::steady_clock::now() < deadline) {
    version = ToHex(Exchange(host, "09 00 02 00", milliseconds(100)));
  }
  EXPECT_EQ(version, "40 00 00 00 01 02 2B");
  sim.Signal(SIGTERM);
  EXPECT_EQ(sim.Wait(), 0) << sim.Errors();
  Bytes first = Hex("0A 0B 0C 0D");
  first.resize(64, 0xFF);
  EXPECT_EQ(FileBytes(dir / "flash.1"), first);
  EXPECT_EQ(FileBytes(dir / "flash.2"), Bytes(64, 0xFF));
}

// Also an endless file: read no further than the flash and one byte.
TEST(SimProgramTest, RefusesAFlashFileLargerThanTheFlash) {
  TempDir dir;
  { std::ofstream(dir / "big.bin", std::ios::binary) << std::string(65, 'x'); }
  for (const std::string& file : {std::string(dir / "big.bin"), std::string("/dev/zero")}) {
    SimProcess sim({"--link", dir / "port", "--flash-size", "64", "--load", file});
    EXPECT_EQ(sim.Wait(), 1) << file;
    EXPECT_NE(sim.Errors().find("more than the flash"), std::string::npos) << sim.Errors();
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "port")));
  }
}

// Only a link that an earlier run could have left (to a pseudo-terminal) is
// replaced; anything else at the path is kept and the program ends.
TEST(SimProgramTest, ReplacesOnlyAStaleLinkToAPseudoTerminal) {
  const struct {
    const char* name;
    std::function<void(const std::string&, const TempDir&)> make;
    bool replaced;
  } kCases[] = {
      {"stale link to a pseudo-terminal",
       [](const std::string& at, const TempDir&) { fs::create_symlink("/dev/pts/999999", at); },
       true},
      {"regular file", [](const std::string& at, const TempDir&) { std::ofstream(at) << "keep"; },
       false},
      {"directory", [](const std::string& at, const TempDir&) { fs::create_directory(at); }, false},
      {"link to a file",
       [](const std::string& at, const TempDir& dir) {
         std::ofstream(dir / "target") << "keep";
         fs::create_symlink(dir / "target", at);
       },
       false},
      {"link to a terminal that is not a pseudo-terminal",
       [](const std::string& at, const TempDir&) { fs::create_symlink("/dev/tty", at); }, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string link = dir / "port";
    c.make(link, dir);
    const auto before = fs::symlink_status(link).type();
    const std::string targetBefore = LinkTarget(link);
    SimProcess sim({"--link", link});
    if (c.replaced) {
      ASSERT_FALSE(sim.FirstLine().empty());
      EXPECT_NE(LinkTarget(link), targetBefore);
      sim.Signal(SIGTERM);
      EXPECT_EQ(sim.Wait(), 0);
      EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
    } else {
      EXPECT_EQ(sim.Wait(), 1);
      EXPECT_NE(sim.Errors().find("will not replace"), std::string::npos) << sim.Errors();
      EXPECT_EQ(fs::symlink_status(link).type(), before);
      EXPECT_EQ(LinkTarget(link), targetBefore);
    }
  }
}

// A simulator still serving keeps its link: a second one on the same path
// refuses it and leaves it alone. One that was killed (no chance to clean
// up) leaves its link and lock file behind, and the next one takes them.
TEST(SimProgramTest, RefusesALinkThatALiveSimulatorServes) {
  TempDir dir;
  const std::string link = dir / "port";
  SimProcess first({"--link", link});
  ASSERT_FALSE(first.FirstLine().empty());
  const std::string served = LinkTarget(link);

  SimProcess second({"--link", link});
  EXPECT_EQ(second.Wait(), 1);
  EXPECT_NE(second.Errors().find("another flashdesk-sim (process "), std::string::npos)
      << second.Errors();
  EXPECT_EQ(LinkTarget(link), served);
  {
    HostPort host(link);
    ASSERT_TRUE(host.Open());
    EXPECT_EQ(ToHex(Exchange(host, "09 00 02 00")), "00 00 08 00 01 02 2A");
  }

  first.Signal(SIGKILL);
  EXPECT_EQ(first.Wait(), -1);
  EXPECT_EQ(LinkTarget(link), served);
  SimProcess third({"--link", link});
  ASSERT_FALSE(third.FirstLine().empty()) << third.Errors();
  {
    HostPort host(link);
    ASSERT_TRUE(host.Open());
    EXPECT_EQ(ToHex(Exchange(host, "09 00 02 00")), "00 00 08 00 01 02 2A");
  }
  third.Signal(SIGTERM);
  EXPECT_EQ(third.Wait(), 0) << third.Errors();
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
  EXPECT_FALSE(fs::exists(LockPathOf(link)));
}

}  // namespace
}  // namespace flashdesk::sim
