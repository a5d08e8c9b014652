// flashdesk-sim: one simulated boot loader on a pseudo-terminal, published
// at a symbolic link. It ends on SIGINT, SIGTERM or SIGHUP, when the
// application is started (with --exit-after-run), or when the close fault or
// an unplug has closed the port; the link is removed and the flash saved on
// every end.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>

#include "sim/port_link.h"
#include "sim/sim.h"

namespace {

using flashdesk::sim::Adapter;
using flashdesk::sim::BoardSwap;
using flashdesk::sim::Config;
using flashdesk::sim::Faults;
using flashdesk::sim::PortLink;
using flashdesk::sim::PtyDevice;

constexpr int kExitFailure = 1;
// 100 ms: the longest WaitForEnd sleeps before it looks at the device again, and so about how late
// it notices a close or an application start.
constexpr long kSignalPollNs = 100'000'000;

// What the command line sets. The four int fields stand in for 8-bit ones in Config: they hold the
// parsed number until Finish copies it over, so Config is complete only after that call.
struct Options {
  Config config;
  int major = 0;
  int minor = 0;
  int deviceId = 0;
  int confirmStatus = 0;
  std::string link;
  std::string load;
  std::string save;
  bool exitAfterRun = false;
};

// Binds each option to a field of `o` by reference, so `o` must stay in place until the parse is
// done.
void AddOptions(CLI::App& app, Options& o) {
  Config& c = o.config;
  // Copied before the options are added, because capture_default_str() takes the value a field
  // holds at that moment for the help text.
  o.major = c.major;
  o.minor = c.minor;
  o.deviceId = c.deviceId;
  o.confirmStatus = c.faults.confirmStatus;
  const auto byteRange = CLI::Range(0, 255);
  app.add_option("--link", o.link, "Make this path a symbolic link to the port");
  // The size is reported as given, but BootLoader backs at most 2^24 bytes: 33554432 appears in
  // the version reply over 16777216 bytes of memory.
  app.add_option("--flash-size", c.flashSize, "Flash size in bytes in the version reply")
      ->capture_default_str();
  app.add_option("--major", o.major, "Major version")->check(byteRange)->capture_default_str();
  app.add_option("--minor", o.minor, "Minor version")->check(byteRange)->capture_default_str();
  app.add_option("--device-id", o.deviceId, "Device id")->check(byteRange)->capture_default_str();
  app.add_option("--baud", c.bitRate,
                 "Pace the line at this bit rate, 10 bits per byte (0: unpaced)")
      ->capture_default_str();
  app.add_option("--load", o.load, "Start with the flash read from this file")
      ->check(CLI::ExistingFile);
  app.add_option("--save", o.save, "Write the flash to this file when ending");
  app.add_flag("--exit-after-run", o.exitAfterRun,
               "End once the application is started (with --swaps: the last board's)");

  BoardSwap& w = c.swap;
  app.add_option("--swaps", w.count,
                 "Board swaps: put a new blank board with the next device id on the line N "
                 "times; with --save each board's flash goes to FILE.1, FILE.2, ...")
      ->check(CLI::NonNegativeNumber);
  app.add_option(
         "--swap-after", w.afterMs,
         "A board leaves once its application starts, or this many ms after it came if that "
         "is sooner (0: no time limit)")
      ->capture_default_str();
  app.add_option("--swap-away", w.awayMs, "The line stays silent this many ms between boards")
      ->capture_default_str();
  app.add_option("--faulty-board", w.faultyBoard,
                 "The faults apply to this board alone (1: the first; 0: every board)")
      ->check(CLI::NonNegativeNumber)
      ->capture_default_str();

  Adapter& a = c.adapter;
  app.add_option("--hold-back", a.holdBackMs,
                 "A USB adapter's latency timer: the device's bytes reach the host in packets, "
                 "held back up to MS ms (0: no adapter)")
      ->check(CLI::Range(0, 1000))
      ->capture_default_str();
  app.add_option("--packet-bytes", a.packetBytes,
                 "The adapter's packet size (62 at USB full speed, 510 at high speed)")
      ->check(CLI::Range(1, 4096))
      ->capture_default_str();
  app.add_option("--unplug-after-bytes", a.unplugAfterBytes,
                 "Unplug the adapter as the host's byte number K reaches it");
  app.add_option("--unplug-after-ms", a.unplugAfterMs,
                 "Unplug the adapter this long after the host's first byte");

  Faults& f = c.faults;
  app.add_flag("--no-sync", f.noSync, "Fault: never answer a synchronisation byte");
  app.add_option("--drop-reply", f.dropReplyTo, "Fault: no reply to request K");
  app.add_option("--pull-at-request", f.pullAtRequest,
                 "Fault: the board is taken off the line as request K reaches it, unanswered; "
                 "the next board comes after --swap-away");
  // Replies are counted apart from requests. With --drop-reply 2 the second request never reaches
  // AppendReply, so if requests 1 and 3 are answered, reply 2 is the answer to request 3.
  app.add_option("--bad-checksum", f.badChecksumOn, "Fault: a wrong checksum on reply K");
  app.add_flag("--noise", f.noise, "Fault: noise bytes before every reply");
  app.add_option("--wrong-byte-at", f.wrongByteAt,
                 "Fault: the flash byte at this offset reads back wrong");
  // This value and --version-bytes are part of Faults, so with --faulty-board 2 the other boards
  // use the defaults; --erase-ms holds for every board.
  app.add_option("--confirm-status", o.confirmStatus,
                 "First byte of the confirmation answer (0x45 or 0x47 refuse)")
      ->check(byteRange)
      ->capture_default_str();
  app.add_option("--erase-ms", f.eraseMs, "Time the erase takes before its reply")
      ->capture_default_str();
  app.add_option("--close-after", f.closeAfterRequest, "Fault: close the port after request K");
  app.add_option("--close-after-read", f.closeAfterRead,
                 "Fault: close the port after the K-th read request");
  // The whole reply is 7 bytes: four of flash size, then major, minor and device id. With 4 only
  // the size is left, and 0 gives a frame with an empty payload.
  app.add_option("--version-bytes", f.versionBytes,
                 "Fault: the version reply holds only its first N bytes")
      ->check(CLI::Range(0, 7))
      ->capture_default_str();
}

// Run after the parse and before Serve. The range checks have held given values to 0..255, so the
// casts lose nothing.
void Finish(Options& o) {
  o.config.major = static_cast<uint8_t>(o.major);
  o.config.minor = static_cast<uint8_t>(o.minor);
  o.config.deviceId = static_cast<uint8_t>(o.deviceId);
  o.config.faults.confirmStatus = static_cast<uint8_t>(o.confirmStatus);
}

bool LoadFlash(PtyDevice& device, const std::string& path, int32_t flashSize) {
  std::ifstream in(path, std::ios::binary);
  // One byte more than any flash is enough to tell the file is too long,
  // and keeps an endless file (/dev/zero) from filling the memory.
  const size_t flashBytes = static_cast<size_t>(std::max(flashSize, 0));
  std::vector<uint8_t> bytes(flashBytes + 1);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A file shorter than the buffer sets eofbit and failbit together, which is the normal case.
  // Failbit without eofbit means a real error, and also covers a file that could not be opened.
  if (!in.eof() && in.fail()) {
    std::fprintf(stderr, "flashdesk-sim: cannot read %s\n", path.c_str());
    return false;
  }
  // Cut to what was read, so a short file does not pass the buffer's zero filling on as flash
  // contents.
  bytes.resize(static_cast<size_t>(in.gcount()));
  if (!device.LoadFlash(bytes)) {
    std::fprintf(stderr, "flashdesk-sim: %s holds more than the flash's %zu bytes\n", path.c_str(),
                 flashBytes);
    return false;
  }
  return true;
}

bool SaveFlash(const std::vector<uint8_t>& flash, const std::string& path) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(flash.data()),
            static_cast<std::streamsize>(flash.size()));
  out.close();
  // Checked after close(), which flushes the buffer: a full disk may show up only there. A failed
  // open ends here too.
  if (!out) {
    std::fprintf(stderr, "flashdesk-sim: cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}

// Waits for SIGINT, SIGTERM or SIGHUP (blocked in every thread, taken here), the
// application's start (with --exit-after-run) or the port's close. SIGUSR1
// takes the board on the line off, as an operator does.
// With board swaps, --exit-after-run waits for the last board's start.
void WaitForEnd(PtyDevice& device, const sigset_t& signals, bool exitAfterRun, int lastBoard) {
  const timespec tick{0, kSignalPollNs};
  for (;;) {
    // Returns the signal number, or -1 when the tick runs out or another signal interrupts it; -1
    // falls through to the checks of the device below.
    const int signal = sigtimedwait(&signals, nullptr, &tick);
    if (signal == SIGUSR1) {
      device.TakeOff();
      continue;
    }
    if (signal >= 0) return;
    if (device.Closed()) return;
    if (exitAfterRun && device.Running() && device.Board() == lastBoard) return;
  }
}

// With board swaps every board has a file of its own: FILE.N for board N.
std::string BoardFile(const Options& o, int board) {
  // With --save flash.bin and --swaps 2, the files are flash.bin.1, flash.bin.2 and flash.bin.3;
  // without swaps the name is used as it stands.
  return o.config.swap.count > 0 ? o.save + "." + std::to_string(board) : o.save;
}

// Runs the device from start to end: set up, load, publish the link, wait, stop, save. Returns the
// exit code of the process; exceptions are left to main.
int Serve(Options& o, const sigset_t& signals) {
  if (!o.save.empty() && o.config.swap.count > 0) {
    // Set before the device is built from the config. The lambda refers to `o`, which therefore
    // has to outlive the device. It saves the boards that leave during the run; the one on the
    // line at the end is saved below.
    o.config.swap.onLeave = [&o](int board, const std::vector<uint8_t>& flash) {
      SaveFlash(flash, BoardFile(o, board));
    };
  }
  PtyDevice device(o.config);
  // Loaded before the link exists, so a host that opens the port through the link finds the flash
  // already filled.
  if (!o.load.empty() && !LoadFlash(device, o.load, o.config.flashSize)) return kExitFailure;
  // Declared after the device, so on an early return or an exception the link is removed before
  // the device is destroyed.
  PortLink link;
  if (!o.link.empty()) {
    std::string error;
    link = PortLink::Create(o.link, device.Path(), error);
    if (!link.Valid()) {
      std::fprintf(stderr, "flashdesk-sim: %s\n", error.c_str());
      return kExitFailure;
    }
    std::printf("flashdesk-sim: serving on %s (%s)\n", o.link.c_str(), device.Path().c_str());
  } else {
    std::printf("flashdesk-sim: serving on %s\n", device.Path().c_str());
  }
  // Into a pipe or a file stdout is fully buffered; without the flush a script waiting for this
  // line would not see it while the simulator serves.
  std::fflush(stdout);
  // Two swaps mean three boards: the first one and one more for each swap.
  WaitForEnd(device, signals, o.exitAfterRun, o.config.swap.count + 1);
  // Stopped before the board number and flash are read, so the saved file shows the state at the
  // end of the run.
  device.Stop();
  // Done here and not left to the destructor, so the path is already free while the flash is being
  // saved.
  link.Remove();
  // Between two boards of a swap run there is no board to save.
  const int board = o.config.swap.count > 0 ? device.Board() : 1;
  if (!o.save.empty() && board != 0 && !SaveFlash(device.Flash(), BoardFile(o, board))) {
    return kExitFailure;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"flashdesk-sim: a simulated boot loader on a pseudo-terminal"};
  Options options;
  AddOptions(app, options);
  // Returns from main by itself on a parse error or --help, before any port or link is made.
  CLI11_PARSE(app, argc, argv);
  Finish(options);

  // Blocked before the device's thread starts, so only WaitForEnd takes them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  sigaddset(&signals, SIGUSR1);
  // New threads inherit the mask of the thread that creates them, so this must come before Serve.
  // Otherwise a signal could end the process by its default action, with the link left behind and
  // the flash unsaved.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  // Writing to a closed pipe then fails with an error and does not kill the process before its
  // cleanup.
  std::signal(SIGPIPE, SIG_IGN);
  // Catching here ensures that the stack is unwound, so PortLink's destructor removes the link; an
  // uncaught exception may end the process without running destructors.
  try {
    return Serve(options, signals);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "flashdesk-sim: %s\n", error.what());
    return kExitFailure;
  }
}
