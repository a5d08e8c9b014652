// How the Linux build binds unixODBC's driver manager: by its soname, the
// functions looked up once into the table. Apart for its tests, which bind
// names that are not there.
#pragma once

#include <string>

#include "plant/odbc_functions.h"
#include "platform/system_library.h"

namespace flashdesk::plant {

// The driver manager the connections use (Debian's libodbc2).
inline constexpr const char* kOdbcLibrary = "libodbc.so.2";

namespace detail {

struct OdbcBinding {
  SystemLibrary library;
  OdbcFunctions functions;  // every slot set when bound
  std::string problem;      // why it is not bound; empty when it is
  bool Bound() const { return problem.empty(); }
};

// Opens `soname` and looks up every function of the table.
OdbcBinding BindOdbc(const std::string& soname);

}  // namespace detail
}  // namespace flashdesk::plant
