// station --dashboard and --dashboard-token as a user gives them: what is
// refused, with which words and status, and that a dashboard that cannot be
// served stops the station before it touches any port.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "tests/cli/cli_rig.h"

namespace flashdesk::clitest {
namespace {

// Runs the station command with dashboard options that must be refused, and checks the exit
// status, the words on stderr and how far the run got. Every case shares one command line whose
// --port names a path that does not exist, so a run that went past the dashboard would betray
// itself by failing to open it. A listening socket is held throughout the test to give one case an
// address in use.
constexpr int kExitUsage = 2;
// Kept apart from the usage status: here the options read well, but the system would not let the
// dashboard listen.
constexpr int kExitOpenFailed = 4;

// A port of 127.0.0.1 that this test listens on, so the station cannot.
class TakenPort {
 public:
  // The port is left at 0 in the zeroed address, so the system picks a free one and parallel runs
  // do not collide.
  TakenPort() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    // The order matters: bind settles the port, listen makes it busy for others, and getsockname
    // then writes the chosen port back into address.
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd_, 1) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      throw std::runtime_error("no port to take");
    }
    port_ = ntohs(address.sin_port);
  }
  ~TakenPort() { ::close(fd_); }
  int Port() const { return port_; }

 private:
  int fd_;
  int port_ = 0;
};

TEST(StationDashboardOptions, WhatIsRefusedAndWhy) {
  TempFolder folder;
  const std::string hex = MakeSample(folder, "image.hex");
  const std::string port = folder / "no-such-port";
  // Three characters before the line end, well under the 16 a token needs.
  WriteFile(folder / "short-token", "abc\n");
  // Must outlive the loop, because its destructor frees the port.
  const TakenPort taken;
  const std::string takenAddress = "127.0.0.1:" + std::to_string(taken.Port());
  struct Case {
    const char* name;
    std::vector<std::string> options;
    int status;
    std::string refusal;
  };
  // The token cases use port 0, so that no busy port can be the reason for the refusal. The last
  // address is from a range reserved for documentation, and its expected text stops before the
  // system's own reason.
  const Case cases[] = {
      {"a token without a dashboard",
       {"--dashboard-token", folder / "short-token"},
       kExitUsage,
       "station: --dashboard-token needs --dashboard [ADDR:]PORT"},
      {"a port out of range",
       {"--dashboard", "70000"},
       kExitUsage,
       "station: --dashboard 70000: the dashboard's port is a number from 0 to 65535"},
      {"an IPv6 address without brackets",
       {"--dashboard", "::1:8080"},
       kExitUsage,
       "an IPv6 address is written in brackets: [::1]:8080"},
      {"a token file that is not there",
       {"--dashboard", "0", "--dashboard-token", folder / "missing"},
       kExitUsage,
       "station refused: cannot read the dashboard token file " + folder / "missing" +
           ": No such file or directory"},
      {"a token too short",
       {"--dashboard", "0", "--dashboard-token", folder / "short-token"},
       kExitUsage,
       "is shorter than 16 characters"},
      {"a port another program listens on",
       {"--dashboard", takenAddress},
       kExitOpenFailed,
       "station refused: the dashboard cannot listen on " + takenAddress +
           ": Address already in use"},
      {"an address that is not this machine's",
       {"--dashboard", "192.0.2.1:8080"},
       kExitOpenFailed,
       "station refused: the dashboard cannot listen on 192.0.2.1:8080: "},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--port", port, "station", hex};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Outcome outcome = RunCli(args);
    EXPECT_EQ(outcome.status, c.status) << c.name << "\n" << outcome.All();
    // The refusal must be on stderr, while the two checks after it search all the output.
    EXPECT_TRUE(Contains(outcome.err, c.refusal)) << c.name << "\n" << outcome.All();
    // Refused before any port is opened.
    EXPECT_FALSE(Contains(outcome.All(), "cannot open " + port)) << c.name << "\n" << outcome.All();
    EXPECT_FALSE(Contains(outcome.All(), "station ready")) << c.name;
  }
}

}  // namespace
}  // namespace flashdesk::clitest
