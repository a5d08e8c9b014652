// unixODBC's driver manager bound at first use, once a run.
#include <iterator>

#include "plant/odbc_functions.h"
#include "plant/odbc_library.h"

namespace flashdesk::plant {
namespace detail {

OdbcBinding BindOdbc(const std::string& soname) {
  static const char* const kNames[] = {
#define FLASHDESK_ODBC_NAME(name) #name,
      FLASHDESK_ODBC_FUNCTIONS(FLASHDESK_ODBC_NAME)
#undef FLASHDESK_ODBC_NAME
  };
  OdbcBinding binding;
  std::string why;
  binding.library = SystemLibrary::Open(soname, why);
  if (!binding.library.IsOpen()) {
    binding.problem = "the ODBC library " + soname + " could not be loaded: " + why;
    return binding;
  }
  void* slots[std::size(kNames)] = {};
  const std::string missing = BindFunctions(binding.library, kNames, slots, std::size(kNames));
  if (!missing.empty()) {
    binding.problem = "the ODBC library " + soname + " has no function " + missing;
    binding.library = SystemLibrary();
    return binding;
  }
  // The slots are in the order of the names, which is the table's.
  size_t i = 0;
#define FLASHDESK_ODBC_TAKE(name) \
  binding.functions.name = reinterpret_cast<decltype(&::name)>(slots[i++]);
  FLASHDESK_ODBC_FUNCTIONS(FLASHDESK_ODBC_TAKE)
#undef FLASHDESK_ODBC_TAKE
  return binding;
}

}  // namespace detail

const OdbcFunctions* Odbc(std::string& problem) {
  // Bound once and never closed: a connection may still be open while the
  // program ends.
  static const detail::OdbcBinding* const binding =
      new detail::OdbcBinding(detail::BindOdbc(kOdbcLibrary));
  if (!binding->Bound()) {
    problem = binding->problem;
    return nullptr;
  }
  return &binding->functions;
}

}  // namespace flashdesk::plant
