// The dashboard's [ADDR:]PORT, and the Host names a loopback-only
// dashboard answers to.
#include "dashboard/listen_address.h"

#include <gtest/gtest.h>

namespace flashdesk::dashboard {
namespace {

// Two tables of cases fix what ParseListenAddress takes or refuses and which Host names
// IsLoopbackHost accepts. In the first, a row with a host is compared field by field with the
// parsed address, and a row without one must be refused with the given words. The second needs no
// parsed address, since it judges the bare text of a Host header. Rows share no state, so their
// order is free.
TEST(ListenAddress, ParsesAddressAndPort) {
  struct Case {
    std::string text;
    std::string host;  // empty: refused
    int port;
    std::string shown;  // Text(port), or a part of the refusal
    bool loopback;
  };
  // A bare port gets the loopback address, so nothing is opened to the network unless an address
  // is given. The twenty nines overflow 64 bits and must be refused like 65536, not wrapped into
  // range.
  const Case cases[] = {
      {"8080", "127.0.0.1", 8080, "127.0.0.1:8080", true},
      {"0", "127.0.0.1", 0, "127.0.0.1:0", true},
      {"0.0.0.0:8080", "0.0.0.0", 8080, "0.0.0.0:8080", false},
      {"192.168.10.7:80", "192.168.10.7", 80, "192.168.10.7:80", false},
      {"localhost:65535", "localhost", 65535, "localhost:65535", true},
      {"[::1]:8080", "::1", 8080, "[::1]:8080", true},
      {"[::]:8080", "::", 8080, "[::]:8080", false},
      {"127.0.0.2:9000", "127.0.0.2", 9000, "127.0.0.2:9000", true},
      {"127.example.com:80", "127.example.com", 80, "127.example.com:80", false},
      {"", "", 0, "a number from 0 to 65535", false},
      {"65536", "", 0, "a number from 0 to 65535", false},
      {"99999999999999999999", "", 0, "a number from 0 to 65535", false},
      {"-1", "", 0, "a number from 0 to 65535", false},
      {"http", "", 0, "not http", false},
      {"127.0.0.1:", "", 0, "a number from 0 to 65535", false},
      {":8080", "", 0, "no address before the port", false},
      {"::1:8080", "", 0, "in brackets", false},
  };
  for (const Case& c : cases) {
    std::string why;
    const auto address = ParseListenAddress(c.text, why);
    // The continue keeps a refused row away from the dereferences below.
    if (c.host.empty()) {
      EXPECT_FALSE(address) << c.text;
      EXPECT_NE(why.find(c.shown), std::string::npos) << c.text << ": " << why;
      continue;
    }
    ASSERT_TRUE(address) << c.text << ": " << why;
    EXPECT_EQ(address->host, c.host) << c.text;
    EXPECT_EQ(address->port, c.port) << c.text;
    EXPECT_EQ(address->Text(address->port), c.shown) << c.text;
    EXPECT_EQ(address->Loopback(), c.loopback) << c.text;
  }
}

TEST(ListenAddress, LoopbackHostNames) {
  struct Case {
    const char* host;
    bool loopback;
  };
  const Case cases[] = {
      {"127.0.0.1:8080", true},
      {"127.0.0.1", true},
      {"LOCALHOST:1", true},
      {"[::1]:8080", true},
      {"127.1.2.3:80", true},
      {"", false},
      {"evil.example:8080", false},
      {"127.0.0.1.evil.example", false},
      {"127.evil.example:8080", false},
      {"[::1", false},
      {"128.0.0.1", false},
      {"127.0.0.256", false},
      {"127.0.0", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsLoopbackHost(c.host), c.loopback) << c.host;
}

}  // namespace
}  // namespace flashdesk::dashboard
