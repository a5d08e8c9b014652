// unixODBC's driver manager bound by its soname at the first connection: a
// library that is not there, or is not a driver manager, gives the reason a
// connection's failure shows, never a crash.
#include "plant/odbc_library.h"

#include <gtest/gtest.h>

namespace flashdesk::plant {
namespace {

TEST(OdbcLibrary, IsBoundByItsSonameOrSaysWhyNot) {
  struct Case {
    const char* soname;
    const char* problemStart;  // empty when it binds
  } cases[] = {
      {kOdbcLibrary, ""},
      {"libodbc-not-there.so.2",
       "the ODBC library libodbc-not-there.so.2 could not be loaded: libodbc-not-there.so.2"},
      // Loads, but holds none of the driver manager's functions.
      {"libc.so.6", "the ODBC library libc.so.6 has no function SQLAllocHandle"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.soname);
    const detail::OdbcBinding binding = detail::BindOdbc(c.soname);
    EXPECT_EQ(binding.problem.substr(0, std::string(c.problemStart).size()), c.problemStart);
    EXPECT_EQ(binding.Bound(), std::string(c.problemStart).empty());
    if (binding.Bound()) {
      EXPECT_NE(binding.functions.SQLAllocHandle, nullptr);
      EXPECT_NE(binding.functions.SQLSetStmtAttr, nullptr);
    }
  }
}

}  // namespace
}  // namespace flashdesk::plant
