/*
 * Checks where the settings file lies and how a port name typed by the user becomes the name that
 * is opened. COM names are looked up in the PORTS section and fall back to the serial devices;
 * other names pass through. The last test holds the default file that goes with the program to the
 * same rules.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/program_path.h"
#include "settings/port_map.h"
#include "settings/settings.h"
#include "tests/support/temp_folder.h"

namespace flashdesk {
namespace {

using testing::TempFolder;

TEST(SettingsPath, IsTheProgramNameWithIniBesideIt) {
  // The name comes from the running program, here the test binary settings_tests; Named replaces
  // it with a fixed one.
  EXPECT_EQ(DefaultSettingsPath(), ProgramDir() + "/settings_tests.INI");
  EXPECT_EQ(SettingsFile::BesideProgram().Path(), DefaultSettingsPath());
  EXPECT_EQ(SettingsFile::Named("flashdesk").Path(), ProgramDir() + "/flashdesk.INI");
}

// Zero means that the name has no entry. The whole name must match, so a leading blank or a second
// digit gives 0.
TEST(PortEntryIndex, OnlyComOneToNine) {
  const struct {
    const char* name;
    int index;
  } cases[] = {{"COM1", 1}, {"com9", 9}, {"Com5", 5},  {"COM0", 0},       {"COM10", 0},
               {"COM", 0},  {"LPT1", 0}, {" COM1", 0}, {"/dev/ttyS0", 0}, {"", 0}};
  for (const auto& c : cases) EXPECT_EQ(PortEntryIndex(c.name), c.index) << c.name;
}

// CreateFileA opens COM1..COM9 by their short names only; from COM10 the
// name must be in the device namespace. Names already there, and anything
// that is no COM port, pass unchanged.
TEST(WindowsDeviceName, LongComNumbersGoToTheDeviceNamespace) {
  const struct {
    const char* name;
    const char* opened;
  } cases[] = {{"COM1", "COM1"},
               {"COM9", "COM9"},
               {"COM10", "\\\\.\\COM10"},
               {"com12", "\\\\.\\com12"},
               {"COM255", "\\\\.\\COM255"},
               {"\\\\.\\COM12", "\\\\.\\COM12"},
               {"COM012", "COM012"},
               {"COM1A", "COM1A"},
               {"COM", "COM"},
               {"/dev/ttyS0", "/dev/ttyS0"}};
  for (const auto& c : cases) EXPECT_EQ(WindowsDeviceName(c.name), c.opened) << c.name;
}

TEST(ResolvePortName, MapsComEntriesThroughThePortsSection) {
  TempFolder folder;
  // Far longer than the 19 characters ReadSetting keeps, so a port looked up with that limit would
  // come back cut.
  const std::string longPath = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0";
  const SettingsFile settings(
      folder.Write("flashdesk.INI",
                   "[PORTS]\n; COM1=/dev/ttyUSB9\ncom3 = /dev/ttyUSB0\nCOM4=" + longPath + "\n"));
  // An unmapped COM port counts from one and the device from zero: COM9 becomes /dev/ttyS8. The
  // commented COM1 line maps nothing.
  const struct {
    const char* port;
    std::string opened;
  } cases[] = {
      {"COM1", "/dev/ttyS0"},       {"COM2", "/dev/ttyS1"},   {"COM9", "/dev/ttyS8"},
      {"COM3", "/dev/ttyUSB0"},     {"com3", "/dev/ttyUSB0"}, {"COM4", longPath},
      {"/dev/pts/7", "/dev/pts/7"}, {"COM10", "COM10"},
  };
  for (const auto& c : cases) EXPECT_EQ(ResolvePortName(settings, c.port), c.opened) << c.port;
  EXPECT_EQ(ResolvePortName(SettingsFile(folder.File("none.INI")), "COM2"), "/dev/ttyS1");
}

TEST(DefaultSettingsFile, HoldsTheSavedChoicesAndTheDeviceNames) {
  const SettingsFile shipped(FLASHDESK_DEFAULT_INI);
  EXPECT_EQ(shipped.ReadSetting(kSectionSaved, kKeyPortIndex), "1");
  EXPECT_EQ(shipped.ReadSetting(kSectionSaved, kKeyBitRateIndex), "8");
  // Read with a limit of 100, because ReadSetting would cut a long name and hide the fault checked
  // below.
  const std::string simulator = shipped.ReadSettingText(kSectionDevices, "42", 100);
  EXPECT_FALSE(simulator.empty());
  EXPECT_LE(simulator.size(), kSettingMaxChars) << "a name longer than the panel shows";
  EXPECT_EQ(ResolvePortName(shipped, "COM1"), "/dev/ttyS0") << "no port is mapped by default";
}

}  // namespace
}  // namespace flashdesk
