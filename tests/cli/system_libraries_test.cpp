// The plant database's driver manager and the port listing's library are
// loaded by flashdesk-cli when a command first needs them: a run on a
// machine where one cannot be loaded fails with the reason, in the words
// of the command's own failures, and every command that does not need it
// runs as ever. The library is hidden from the one run by an empty file
// mounted over it, in a user and mount namespace of that run alone.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>

#include "tests/cli/cli_rig.h"

namespace flashdesk::clitest {
namespace {

// Where the loader finds `soname` on this machine, or empty.
std::string LibraryFile(const char* soname) {
  void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!handle) return "";
  std::string path;
  link_map* map = nullptr;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map) path = map->l_name;
  dlclose(handle);
  return path;
}

// flashdesk-cli `args`, with each of `hidden` an empty file.
Outcome RunWithout(const std::vector<std::string>& hidden, const std::string& empty,
                   const std::vector<std::string>& args) {
  std::string mounts;
  for (const std::string& file : hidden) mounts += "mount --bind '" + empty + "' '" + file + "'; ";
  std::vector<std::string> argv{
      "/usr/bin/unshare", "--user", "--map-root-user",      "--mount", "--",
      "/bin/sh",          "-ec",    mounts + "exec \"$@\"", "sh",      kCliPath};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(argv);
}

TEST(CliSystemLibraries, ALibraryThatCannotBeLoadedFailsOnlyTheCommandsThatNeedIt) {
  const std::string odbc = LibraryFile("libodbc.so.2");
  const std::string serialPort = LibraryFile("libserialport.so.0");
  ASSERT_FALSE(odbc.empty());
  ASSERT_FALSE(serialPort.empty());
  TempFolder folder;
  const std::string empty = folder / "empty.so";
  WriteFile(empty, "");
  const std::string sample = MakeSample(folder, "app.hex", 256);
  const std::string probeFile = folder / "probe";
  WriteFile(probeFile, "x");
  const Outcome probe = RunWithout({probeFile}, empty, {"--version"});
  if (probe.status != 0) GTEST_SKIP() << "no user and mount namespace here: " << probe.All();

  struct Case {
    const char* name;
    std::vector<std::string> hidden;
    std::vector<std::string> args;
    int status;
    std::string says;  // on standard error
  } cases[] = {
      {"the database, without the driver manager",
       {odbc},
       {"database", "status", "--database", "Driver=SQLite3;Database=" + (folder / "plant.db")},
       10,
       "the ODBC library libodbc.so.2 could not be loaded: "},
      {"ports, without the listing",
       {serialPort},
       {"ports"},
       4,
       "flashdesk-cli: ports: the port listing library libserialport.so.0 could not be loaded: "},
      {"a port named by its adapter, without the listing",
       {serialPort},
       {"check", "--port", "usb-serial:FT1234", sample},
       2,
       "--port usb-serial:FT1234: the port listing library libserialport.so.0 could not be "
       "loaded: "},
      {"an image, without either",
       {odbc, serialPort},
       {"image", sample, "--output", folder / "app.bin"},
       0,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome run = RunWithout(c.hidden, empty, c.args);
    EXPECT_EQ(run.status, c.status) << run.All();
    if (!c.says.empty()) {
      EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    }
  }
}

}  // namespace
}  // namespace flashdesk::clitest
