// The system's odbc32, which the Windows programs link (a system DLL).
#include "plant/odbc_functions.h"

namespace flashdesk::plant {

const OdbcFunctions* Odbc(std::string&) {
  static const OdbcFunctions functions = {
#define FLASHDESK_ODBC_LINKED(name) &::name,
      FLASHDESK_ODBC_FUNCTIONS(FLASHDESK_ODBC_LINKED)
#undef FLASHDESK_ODBC_LINKED
  };
  return &functions;
}

}  // namespace flashdesk::plant
