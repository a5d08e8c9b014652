// A small /sys and /dev of our own making, as Linux shows serial ports and
// their USB adapters (the tty class, the USB device's descriptors, udev's
// /dev/serial links), and a way to run a program that sees them in place of
// the machine's own: a user and mount namespace for that program alone, so
// no root is needed and nothing changes outside it. The machine's
// /dev/pts and /dev/null stay reachable inside, so a fake adapter's device
// can lead to a simulator's pseudo-terminal.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace flashdesk::testing {

// One port of a USB serial adapter, as ftdi_sio or cdc_acm shows it.
struct FakeUsbPort {
  std::string tty;     // ttyUSB0
  std::string usbBus;  // the USB device's name in sysfs: "1-2" (bus 1, port 2)
  int interface = 0;   // the port's interface on that device
  std::string manufacturer;
  std::string product;
  std::string serial;  // empty: the adapter has no serial number
  std::string vendorId;
  std::string productId;
  std::string target;  // what /dev/TTY leads to (a pseudo-terminal), or nothing
  std::string byId;    // its name under /dev/serial/by-id, or nothing
  std::string byPath;  // its name under /dev/serial/by-path, or nothing
};

class FakeSystemTree {
 public:
  explicit FakeSystemTree(const std::filesystem::path& root) : root_(root) {
    namespace fs = std::filesystem;
    fs::create_directories(Sys() / "class/tty");
    fs::create_directories(Sys() / "bus/usb-serial/drivers/ftdi_sio");
    fs::create_directories(Sys() / "bus/usb/drivers/ftdi_sio");
    fs::create_directories(Dev() / "serial/by-id");
    fs::create_directories(Dev() / "serial/by-path");
    fs::create_directories(Dev() / "pts");
    std::ofstream((Dev() / "null").string());
  }

  void AddUsbPort(const FakeUsbPort& port) {
    namespace fs = std::filesystem;
    const std::string usbDevice = "devices/pci0000:00/0000:00:14.0/usb1/" + port.usbBus;
    const std::string usbInterface =
        usbDevice + "/" + port.usbBus + ":1." + std::to_string(port.interface);
    const std::string serialPort = usbInterface + "/" + port.tty;
    const std::string classDevice = serialPort + "/tty/" + port.tty;
    fs::create_directories(Sys() / classDevice);
    Put(usbDevice + "/manufacturer", port.manufacturer);
    Put(usbDevice + "/product", port.product);
    if (!port.serial.empty()) Put(usbDevice + "/serial", port.serial);
    Put(usbDevice + "/idVendor", port.vendorId);
    Put(usbDevice + "/idProduct", port.productId);
    Put(usbDevice + "/busnum", "1");
    Put(usbDevice + "/devnum", "5");
    Link(usbDevice + "/subsystem", "bus/usb");
    Link(usbInterface + "/subsystem", "bus/usb");
    Link(usbInterface + "/driver", "bus/usb/drivers/ftdi_sio");
    Link(serialPort + "/subsystem", "bus/usb-serial");
    Link(serialPort + "/driver", "bus/usb-serial/drivers/ftdi_sio");
    Put(classDevice + "/dev", "188:0");
    Link(classDevice + "/device", serialPort);
    Link(classDevice + "/subsystem", "class/tty");
    Link("class/tty/" + port.tty, classDevice);
    if (!port.target.empty()) fs::create_symlink(port.target, Dev() / port.tty);
    if (!port.byId.empty())
      fs::create_symlink("../../" + port.tty, Dev() / "serial/by-id" / port.byId);
    if (!port.byPath.empty()) {
      fs::create_symlink("../../" + port.tty, Dev() / "serial/by-path" / port.byPath);
    }
  }

  // The program and its arguments, to be run with this tree as /sys and
  // /dev.
  std::vector<std::string> Wrapped(const std::vector<std::string>& argv) const {
    const std::string sys = Sys().string();
    const std::string dev = Dev().string();
    std::vector<std::string> wrapped{"/usr/bin/unshare",
                                     "--user",
                                     "--map-root-user",
                                     "--mount",
                                     "--",
                                     "/bin/sh",
                                     "-ec",
                                     "mount --rbind /dev/pts '" + dev +
                                         "/pts'; mount --bind /dev/null '" + dev +
                                         "/null'; mount --rbind '" + sys +
                                         "' /sys; mount --rbind '" + dev + "' /dev; exec \"$@\"",
                                     "sh"};
    wrapped.insert(wrapped.end(), argv.begin(), argv.end());
    return wrapped;
  }

  // The tree's two folders, seen inside as /sys and /dev.
  std::filesystem::path Sys() const { return root_ / "sys"; }
  std::filesystem::path Dev() const { return root_ / "dev"; }

 private:
  void Put(const std::string& file, const std::string& text) const {
    std::ofstream((Sys() / file).string()) << text << "\n";
  }
  // A link in the sysfs tree to another place in it, relative as the
  // kernel's are, so that it resolves inside whichever /sys it is seen as.
  // A second port of one adapter finds the device's links made.
  void Link(const std::string& at, const std::string& to) const {
    namespace fs = std::filesystem;
    const fs::path from = Sys() / at;
    if (fs::is_symlink(from)) return;
    fs::create_symlink(fs::path(to).lexically_relative(fs::path(at).parent_path()), from);
  }

  std::filesystem::path root_;
};

}  // namespace flashdesk::testing
