// libserialport bound by its soname at the first listing: a library that is
// not there, or is another one, gives the reason the tool shows, never a
// crash.
#include "link/serial_port_library.h"

#include <gtest/gtest.h>

#include "link/ports.h"

namespace flashdesk::ports {
namespace {

TEST(SerialPortLibrary, IsBoundByItsSonameOrSaysWhyNot) {
  struct Case {
    const char* soname;
    const char* problemStart;  // empty when it binds
  } cases[] = {
      {kSerialPortLibrary, ""},
      {"libserialport-not-there.so.0",
       "the port listing library libserialport-not-there.so.0 could not be loaded: "
       "libserialport-not-there.so.0"},
      {"libc.so.6", "the port listing library libc.so.6 has no function sp_list_ports"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.soname);
    const detail::SerialPortBinding binding = detail::BindSerialPort(c.soname);
    EXPECT_EQ(binding.problem.substr(0, std::string(c.problemStart).size()), c.problemStart);
    EXPECT_EQ(binding.Bound(), std::string(c.problemStart).empty());
    if (binding.Bound()) {
      EXPECT_NE(binding.functions.sp_get_port_usb_vid_pid, nullptr);
    }
  }
}

TEST(SerialPortLibrary, TheMachinesListingIsAvailable) {
  EXPECT_EQ(PortListUnavailable(), "");
  ListPorts();  // lists through the bound functions without failing
}

}  // namespace
}  // namespace flashdesk::ports
