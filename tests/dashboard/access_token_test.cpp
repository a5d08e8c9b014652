// The stop token: what an Authorization header must carry, what a token
// file may hold, and a made token.
#include "dashboard/access_token.h"

#include <gtest/gtest.h>

#include <set>

#include "tests/support/temp_folder.h"

namespace flashdesk::dashboard {
namespace {

constexpr const char* kToken = "k3y-0f-the-station-42";

AccessToken TokenFromText(const std::string& content) {
  testing::TempFolder folder;
  std::string why;
  auto token = AccessToken::FromFile(folder.Write("token", content), why);
  EXPECT_TRUE(token) << why;
  return *token;
}

TEST(AccessToken, AllowsOnlyTheBearerOfTheToken) {
  const AccessToken token = TokenFromText(kToken + std::string("\n"));
  struct Case {
    std::string header;
    bool allowed;
  };
  const Case cases[] = {
      {std::string("Bearer ") + kToken, true},
      {std::string("bearer ") + kToken, true},  // the scheme is not case-sensitive
      {std::string("  Bearer   ") + kToken + "  ", true},
      {"", false},
      {"Bearer", false},
      {"Bearer ", false},
      {kToken, false},                                                  // no scheme
      {std::string("Basic ") + kToken, false},                          // another scheme
      {std::string("Bearer") + kToken, false},                          // no blank after the scheme
      {std::string("Bearer ") + kToken + "x", false},                   // longer
      {std::string("Bearer ") + std::string(kToken).substr(1), false},  // shorter
      {"Bearer K3Y-0F-THE-STATION-42", false},  // the token is case-sensitive
      {std::string("Bearer ") + kToken + " " + kToken, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(token.Allows(c.header), c.allowed) << "[" << c.header << "]";
}

TEST(AccessToken, ConstantTimeEqualsIsPlainEqualityByItsResult) {
  struct Case {
    const char* expected;
    const char* presented;
    bool equal;
  };
  const Case cases[] = {{"abc", "abc", true},   {"abc", "abd", false}, {"abc", "ab", false},
                        {"abc", "abcd", false}, {"", "", true},        {"abc", "", false}};
  for (const Case& c : cases) {
    EXPECT_EQ(ConstantTimeEquals(c.expected, c.presented), c.equal)
        << c.expected << " / " << c.presented;
  }
}

TEST(AccessToken, ATokenFileIsReadOrRefusedWithItsReason) {
  struct Case {
    std::string content;
    std::string token;   // empty: refused
    std::string reason;  // a part of the refusal
  };
  const Case cases[] = {
      {"0123456789abcdef\n", "0123456789abcdef", ""},
      {"  0123456789abcdef  \r\nsecond line ignored\n", "0123456789abcdef", ""},
      {"0123456789abcdef", "0123456789abcdef", ""},  // no line end
      {"", "", "holds no token"},
      {"\n0123456789abcdef\n", "", "holds no token"},
      {"0123456789abcde\n", "", "shorter than 16"},
      {"0123456789 abcdef\n", "", "a blank"},
      {"0123456789abcdef\xc3\xa9\n", "", "printable ASCII"},
      {std::string(300, 'a') + "\n", "", "longer than 256"},
      {std::string(100000, 'a'), "", "longer than 256"},
  };
  testing::TempFolder folder;
  for (const Case& c : cases) {
    std::string why;
    const auto token = AccessToken::FromFile(folder.Write("token", c.content), why);
    if (c.token.empty()) {
      EXPECT_FALSE(token) << c.content.substr(0, 40);
      EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    } else {
      ASSERT_TRUE(token) << why;
      EXPECT_EQ(token->Text(), c.token);
    }
  }
  std::string why;
  EXPECT_FALSE(AccessToken::FromFile(folder / "missing", why));
  EXPECT_NE(why.find("cannot read the dashboard token file"), std::string::npos) << why;
  EXPECT_NE(why.find("No such file"), std::string::npos) << why;
}

TEST(AccessToken, AMadeTokenIsNewEachTimeAndAllowsItsBearer) {
  std::set<std::string> made;
  for (int i = 0; i < 8; ++i) {
    std::string why;
    const auto token = AccessToken::Make(why);
    ASSERT_TRUE(token) << why;
    EXPECT_EQ(token->Text().size(), 32u);
    EXPECT_EQ(token->Text().find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_TRUE(token->Allows("Bearer " + token->Text()));
    made.insert(token->Text());
  }
  EXPECT_EQ(made.size(), 8u);
}

}  // namespace
}  // namespace flashdesk::dashboard
