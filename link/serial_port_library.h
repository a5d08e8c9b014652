// How the Linux port listing binds libserialport: by its soname, at the
// first listing of a run rather than at every program's start (most runs
// never list the ports), the functions looked up once into a table. Apart
// for its tests, which bind names that are not there.
#pragma once

#include <libserialport.h>

#include <string>

#include "platform/system_library.h"

namespace flashdesk::ports {

// The listing's library (Debian's libserialport0).
inline constexpr const char* kSerialPortLibrary = "libserialport.so.0";

#define FLASHDESK_SERIAL_PORT_FUNCTIONS(X) \
  X(sp_list_ports)                         \
  X(sp_free_port_list)                     \
  X(sp_get_port_name)                      \
  X(sp_get_port_description)               \
  X(sp_get_port_transport)                 \
  X(sp_get_port_usb_manufacturer)          \
  X(sp_get_port_usb_product)               \
  X(sp_get_port_usb_serial)                \
  X(sp_get_port_usb_vid_pid)

struct SerialPortFunctions {
#define FLASHDESK_SERIAL_PORT_SLOT(name) decltype(&::name) name = nullptr;
  FLASHDESK_SERIAL_PORT_FUNCTIONS(FLASHDESK_SERIAL_PORT_SLOT)
#undef FLASHDESK_SERIAL_PORT_SLOT
};

namespace detail {

struct SerialPortBinding {
  SystemLibrary library;
  SerialPortFunctions functions;  // every slot set when bound
  std::string problem;            // why it is not bound; empty when it is
  bool Bound() const { return problem.empty(); }
};

// Opens `soname` and looks up every function of the table.
SerialPortBinding BindSerialPort(const std::string& soname);

}  // namespace detail
}  // namespace flashdesk::ports
