/*
 * Carries out one parsed command line: it checks or converts a HEX file, lists ports, saves
 * choices, or runs jobs on devices, and returns the exit status. RunCommandLine builds a Runner,
 * whose Run picks the action. Device work loads an image if the command needs one, then settles
 * bit rate and ports, runs one job per port and reports each outcome; a failure on the way ends in
 * NoDeviceRun. The image, the settings and the failure texts are members, filled by early steps
 * and read by later ones. Text for people moves to stderr when JSON is asked for, which leaves
 * stdout to scripts.
 */
#include "cli/app.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "cli/console.h"
#include "cli/json.h"
#include "cli/serial_ports.h"
#include "cli/sha256.h"
#include "cli/station.h"
#include "cli/terminal_window.h"
#include "client/link.h"
#include "client/trace_link.h"
#include "image/hex_file.h"
#include "platform/output_file.h"
#include "platform/port_thread.h"
#include "platform/terminal.h"
#include "platform/timestamp.h"
#include "session/exit_status.h"
#include "session/status_texts.h"
#include "settings/port_map.h"
#include "settings/settings.h"
#ifdef FLASHDESK_CLI_SIMULATOR
#include "sim/sim.h"
#endif

namespace flashdesk::cli {
namespace {

constexpr int32_t kDefaultBitRate = 115200;
// The position in this table, counted from 1, is what the settings file stores, so reordering or
// inserting a rate changes the meaning of files already saved. 115200 is stored as 8.
constexpr int32_t kBitRates[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
// Keeps the main window apart from the device windows, whose slots count up from 0.
constexpr int kMainSlot = -1;

struct HexMeaning {
  int16_t code;
  const char* meaning;
};

constexpr HexMeaning kHexMeanings[] = {
    {kHexAccepted, "accepted: an end-of-file record was reached and every line before it is valid"},
    {kHexEmpty, "the file is empty"},
    {kHexBadChecksum, "a record line has an invalid checksum"},
    {kHexBadLine, "a line begins with a character other than ':', blank, tab, CR or LF"},
    {kHexNoEndRecord, "the file ended without an end-of-file record"},
    {kHexUnreadable, "the file cannot be opened or read"},
};

const char* HexMeaningOf(int16_t code) {
  for (const auto& entry : kHexMeanings) {
    if (entry.code == code) return entry.meaning;
  }
  return "unknown result";
}

// The index saved by the window, 1 to `count`, or 0.
int SavedIndex(const SettingsFile& settings, const char* key, int count) {
  const std::string text = settings.ReadSetting(kSectionSaved, key);
  int value = 0;
  for (const char c : text) {
    // Testing value before the next digit is added stops long digit strings before they can
    // overflow. With a count of 8, "99" is refused at its second digit; "10" passes the loop and
    // is refused by the range test below. An empty text leaves 0.
    if (c < '0' || c > '9' || value > count) return 0;
    value = value * 10 + (c - '0');
  }
  return value >= 1 && value <= count ? value : 0;
}

// Serves one command line: the steps leave their results in members and nothing resets them, so a
// second Run would start from the first one's image and texts.
class Runner {
 public:
  // Members are built in the order of their declaration, not of this list: console_ needs
  // textStream_, and mainWindow_ needs console_. With quiet set, EnableCursorMovement is not
  // called at all.
  explicit Runner(const Options& options)
      : options_(options),
        settings_(SettingsFile::ForProgram(kSettingsBaseName)),
        textStream_(options.json ? stderr : stdout),
        console_(textStream_, stderr, !options.quiet && EnableCursorMovement(textStream_)),
        mainWindow_(console_, kMainSlot, WindowStyle{"", options.quiet, false}) {}

  int Run() {
    // Check and Image read nothing from the settings, so a broken settings file is no concern of
    // theirs and goes unmentioned.
    if (options_.action != Action::Check && options_.action != Action::Image) CheckSettings();
    switch (options_.action) {
      case Action::Check:
        return Check();
      case Action::Image:
        return Image();
      case Action::Ports:
        return Ports();
      case Action::Save:
        return Save();
      case Action::Device:
        return Devices();
      case Action::Station:
        return Station();
    }
    return kExitUsage;
  }

 private:
  // Prints nothing unless JSON was asked for. The flush happens either way, so a reader on a pipe
  // gets each line as soon as it is made.
  void Json(JsonObject object) {
    if (options_.json) std::printf("%s\n", JsonLine(std::move(object)).c_str());
    std::fflush(stdout);
  }

  void Failure(const std::string& text) { console_.TraceLine("flashdesk-cli: " + text); }

  int Check() {
    const int16_t code = CheckHexFile(options_.file);
    const int exitCode = code == kHexAccepted ? kExitOk : kExitBadHex;
    mainWindow_.Say(std::to_string(code) + ": " + HexMeaningOf(code));
    Json({{"command", "check"},
          {"file", options_.file},
          {"result", code},
          {"meaning", HexMeaningOf(code)},
          {"exit", exitCode}});
    return exitCode;
  }

  // The Open command's import and its texts; then the test of Write and
  // Verify that an image is loaded.
  int LoadImage() {
    const int16_t code = ImportHexFile(image_, options_.file, mainWindow_);
    statusText_ = code > 0 ? texts::kStatusHexImported : texts::kStatusHexInvalid;
    mainWindow_.SetPanelText(1, statusText_);
    // An image has to pass two tests: the import must give a positive code, and some data must
    // have landed in program flash. A file with nothing but an end-of-file record passes the first
    // and is stopped by the second.
    if (code <= 0) {
      imageProblem_ = options_.file + ": " + HexMeaningOf(code) + " (" + std::to_string(code) + ")";
      Failure(imageProblem_);
      return kExitBadHex;
    }
    if (image_.ImageExtent == 0) {
      mainWindow_.ShowMessage(texts::kMessageNoHexData, kButtonsOk, std::nullopt);
      imageProblem_ = options_.file + ": no data records in program flash";
      Failure(imageProblem_);
      return kExitBadHex;
    }
    return kExitOk;
  }

  // The JSON is printed on every path. Its byte count is 0 when no image was loaded, but after a
  // failed write it still holds the image's length, so success is told by the exit value.
  int Image() {
    int exitCode = LoadImage();
    int32_t length = 0;
    std::string error = imageProblem_;
    if (exitCode == kExitOk) {
      length = ImageLength(image_);
      // A view of the image's own storage, not a copy; image_ must stay unchanged until the write
      // returns.
      const std::string_view bytes(reinterpret_cast<const char*>(image_.ProgramImage.data()),
                                   static_cast<size_t>(length));
      const OutputWrite written = WriteOutputFile(options_.output, bytes);
      if (written.ok) {
        mainWindow_.Say("Wrote " + std::to_string(length) + " bytes " + written.where);
      } else {
        error = "cannot write " + written.error;
        Failure(error);
        exitCode = kExitFileError;
      }
    }
    JsonObject json = {{"command", "image"},
                       {"file", options_.file},
                       {"output", options_.output},
                       {"bytes", length},
                       {"exit", exitCode}};
    // A script reading the JSON alone learns why the output was not written.
    if (!error.empty()) json["error"] = error;
    Json(std::move(json));
    return exitCode;
  }

  // Says once, before the settings are used, that the file is there but
  // cannot be used, and what is read instead.
  void CheckSettings() {
    // Kept as well as printed, because ChoosePorts words its message differently when the saved
    // port could not be read.
    settingsProblem_ = settings_.Problem();
    if (!settingsProblem_.empty()) Failure(settingsProblem_);
  }

  // "Settings file: PATH", and where it is read from while it is not made.
  std::string SettingsLine() const {
    std::string line = "Settings file: " + settings_.Path();
    if (settings_.Defaults().empty()) return line;
    // With an error code given, exists answers false for a path it cannot examine instead of
    // throwing, and the line then names the default file.
    std::error_code error;
    if (std::filesystem::exists(settings_.Path(), error)) {
      return line + " (over the default " + settings_.Defaults() + ")";
    }
    return line + " (not made yet: reading the default " + settings_.Defaults() + ")";
  }

  int Ports() {
    mainWindow_.Say(SettingsLine());
    const auto ports = ListSerialPorts(settings_);
    if (ports.empty()) mainWindow_.Say("No serial ports found.");
    for (const auto& port : ports) {
      mainWindow_.Say(port.path + "  " +
                      (port.comEntry.empty() ? "(no COM entry)" : port.comEntry));
      // One object per port, so with no ports a script gets no JSON line and the exit status is
      // still success.
      Json({{"port", port.path}, {"com", port.comEntry}});
    }
    return kExitOk;
  }

  // Saves the choices as the window's port and bit-rate entries save them,
  // and the device a COM entry opens.
  int Save() {
    // The work sits in its own method so that each of its early returns still ends in the one JSON
    // line below.
    int exitCode = SaveChoices();
    Json({{"command", "save"}, {"settings", settings_.Path()}, {"exit", exitCode}});
    return exitCode;
  }

  // Tests all the arguments before the first write, so a usage error leaves the settings file as
  // it was. Index 0 stands for a choice that was not given, for the port and the bit rate alike.
  int SaveChoices() {
    if (options_.ports.size() > 1) {
      Failure("save takes one --port");
      return kExitUsage;
    }
    const int portIndex = options_.ports.empty() ? 0 : PortEntryIndex(options_.ports[0]);
    if (!options_.ports.empty() && portIndex == 0) {
      Failure("save takes a COM entry (COM1..COM9) for --port; give the device with --map");
      return kExitUsage;
    }
    if (!options_.mapDevice.empty() && portIndex == 0) {
      Failure("save --map needs the COM entry it is for: --port COMn");
      return kExitUsage;
    }
    int bitRateIndex = 0;
    if (options_.baud) {
      const auto* found = std::find(std::begin(kBitRates), std::end(kBitRates), *options_.baud);
      if (found == std::end(kBitRates)) {
        Failure(
            "save takes one of the window's bit rates: 1200, 2400, 4800, 9600, 19200, "
            "38400, 57600 or 115200");
        return kExitUsage;
      }
      // Counted from 1 to match SavedIndex: 9600 is the fourth entry and is stored as 4.
      bitRateIndex = static_cast<int>(found - std::begin(kBitRates)) + 1;
    }
    if (portIndex == 0 && bitRateIndex == 0) {
      Failure("nothing to save: give --port COMn, --baud N, or both");
      return kExitUsage;
    }

    const std::string com = "COM" + std::to_string(portIndex);
    std::string saved;
    bool ok = true;
    if (!options_.mapDevice.empty()) {
      // WriteSetting takes the value first, then section and key, while ReadSetting begins with
      // the section. The mapping goes first: if it fails, ok stops the later writes and the port
      // is not saved without its device. Writes already made are not undone.
      ok = settings_.WriteSetting(options_.mapDevice, kSectionPorts, com) != 0;
    }
    if (ok && portIndex != 0) {
      ok = settings_.WriteSetting(std::to_string(portIndex), kSectionSaved, kKeyPortIndex) != 0;
      saved = "port " + com;
      if (!options_.mapDevice.empty()) saved += " (opening " + options_.mapDevice + ")";
    }
    if (ok && bitRateIndex != 0) {
      ok = settings_.WriteSetting(std::to_string(bitRateIndex), kSectionSaved, kKeyBitRateIndex) !=
           0;
      // Builds the text for the closing message, such as "port COM3 and 9600 bit/s", or just one
      // half of it.
      saved += (saved.empty() ? "" : " and ") + std::to_string(*options_.baud) + " bit/s";
    }
    if (!ok) {
      Failure("cannot save in the settings file " + settings_.Path());
      return kExitFileError;
    }
    mainWindow_.Say("Saved " + saved + " in " + settings_.Path());
    return kExitOk;
  }

  // The command line wins over the saved rate, and that over the default. A rate given here is
  // taken as it is, while save accepts just those in the table.
  int32_t BitRate() const {
    if (options_.baud) return *options_.baud;
    const int index = SavedIndex(settings_, kKeyBitRateIndex, std::size(kBitRates));
    return index > 0 ? kBitRates[index - 1] : kDefaultBitRate;
  }

  // The ports to work on: the given ones, the simulated device, or the saved one.
  bool ChoosePorts(std::vector<std::string>& ports, [[maybe_unused]] int32_t bitRate) {
    if (options_.simulate) {
#ifdef FLASHDESK_CLI_SIMULATOR
      sim::Config config;
      config.bitRate = static_cast<uint32_t>(bitRate);
      // Held in a member so that the simulated device outlives this method and is still there
      // while the jobs use its path. Ports given on the command line are ignored in this case.
      simulated_ = std::make_unique<sim::PtyDevice>(config);
      ports = {simulated_->Path()};
      return true;
#else
      Failure("--simulate: this build has no simulator");
      return false;
#endif
    }
    ports = options_.ports;
    if (!ports.empty()) return true;
    const int index = SavedIndex(settings_, kKeyPortIndex, 9);
    if (index == 0) {
      Failure(settingsProblem_.empty()
                  ? "no port given and none saved in " + settings_.Path() + ": use --port NAME"
                  : "no port given, and the saved one cannot be read: use --port NAME");
      return false;
    }
    ports = {"COM" + std::to_string(index)};
    return true;
  }

  int Devices() {
    const bool needsImage =
        options_.command == JobCommand::Write || options_.command == JobCommand::Verify;
    if (needsImage) {
      // The image comes before the ports, so a bad HEX file ends the run before a device is
      // opened.
      if (const int code = LoadImage(); code != kExitOk) return NoDeviceRun(code);
    }
    const int32_t bitRate = BitRate();
    std::vector<std::string> ports;
    if (!ChoosePorts(ports, bitRate)) return NoDeviceRun(kExitUsage);

    JobRequest request;
    request.command = options_.command;
    // All jobs of a gang read this one image through the pointer, so it must not change while they
    // run.
    request.image = &image_;
    request.eraseFirst = options_.eraseFirst;
    // Write and Verify have already read this path as their HEX input; for the other commands the
    // same argument is passed on as the output path.
    request.outputPath = options_.file;
    request.readSize = options_.readSize;
    request.bitRate = bitRate;
    request.readWaitMs = options_.readWaitMs;
    request.holdBackMs = options_.holdBackMs;

    // Taken once before the jobs start, so all results of a gang carry the same time.
    startTime_ = UtcTimestamp();
    const std::vector<JobOutcome> results = RunJobs(request, ports);
    return Report(results);
  }

  int Station() {
    // A station loads its image in every case, unlike Devices, where it depends on the command.
    if (const int code = LoadImage(); code != kExitOk) return NoDeviceRun(code);
    const int32_t bitRate = BitRate();
    std::vector<std::string> ports;
    if (!ChoosePorts(ports, bitRate)) return NoDeviceRun(kExitUsage);
    const StationSetup setup{
        options_, image_, ports, bitRate, link_, settings_, console_, [](const std::string& line) {
          // Flushed line by line, so that a program reading the pipe can follow the station while
          // it runs.
          std::printf("%s\n", line.c_str());
          std::fflush(stdout);
        }};
    return RunStation(setup);
  }

  const char* ActionName() const {
    return options_.action == Action::Station ? "station" : JobCommandName(options_.command);
  }

  // A device command that ended before any device was tried still gives a
  // script its one result.
  int NoDeviceRun(int exitCode) {
    // The outcome is the import's status text, and stays empty for a command that loads no image.
    // One object is printed however many ports were given.
    Json({{"command", ActionName()}, {"ok", false}, {"exit", exitCode}, {"outcome", statusText_}});
    return exitCode;
  }

  // Runs one job to its end, on the port's own thread in a gang and on the calling thread
  // otherwise. Each call has its own window, while the console, the link and the settings are
  // shared by all of them.
  JobOutcome RunOne(const JobRequest& request, const std::string& port, int slot, bool gang) {
    RaisePortThread();
    WindowStyle style{gang ? "[" + port + "] " : "", options_.quiet, true};
    TerminalWindow window(console_, slot, style);
    if (!options_.trace) return RunDeviceJob(request, port, link_, settings_, window);
    // Wraps the shared link for this job alone; the prefix tells the ports' trace lines apart. It
    // is a local, which is enough because the job ends before the method returns.
    TraceLink traced(
        link_, [this](const std::string& line) { console_.TraceLine(line); }, style.prefix);
    return RunDeviceJob(request, port, traced, settings_, window);
  }

  std::vector<JobOutcome> RunJobs(const JobRequest& request,
                                  const std::vector<std::string>& ports) {
    // Sized before a thread starts: each thread then writes its own element and the vector does
    // not move under them. Results follow the order of the ports, not that of finishing.
    std::vector<JobOutcome> results(ports.size());
    if (ports.size() == 1) {
      results[0] = RunOne(request, ports[0], 0, false);
      return results;
    }
    std::vector<std::thread> threads;
    for (size_t i = 0; i < ports.size(); ++i) {
      // The index is captured by value because the loop goes on changing it. The rest is captured
      // by reference and stays valid until the joins below.
      threads.emplace_back(
          [&, i] { results[i] = RunOne(request, ports[i], static_cast<int>(i), true); });
    }
    for (auto& thread : threads) thread.join();
    return results;
  }

  // "PORT: OK (SUCCESS) 4096 bytes in 1.2 s, 3.3 KiB/s" or
  // "PORT: FAILED (No Comms...) exit 5: why".
  static std::string ResultLine(const JobOutcome& result, const std::string& port) {
    const bool ok = result.Succeeded();
    std::string line = port;
    line.append(ok ? ": OK (" : ": FAILED (").append(result.statusText).append(")");
    if (ok && result.bytes > 0) {
      line.append(" ").append(std::to_string(result.bytes)).append(" bytes in ");
      line.append(FormatSeconds(result.seconds));
      // No rate is given for a time of zero, which would divide by zero.
      if (result.seconds > 0) line.append(", ").append(FormatRate(result.bytes / result.seconds));
    }
    if (!ok) {
      line.append(" exit ").append(std::to_string(ExitStatusOf(result)));
      if (!result.detail.empty()) line.append(": ").append(result.detail);
    }
    return line;
  }

  int Report(const std::vector<JobOutcome>& results) {
    const bool gang = results.size() > 1;
    int exitCode = kExitOk;
    for (const JobOutcome& result : results) {
      const bool failed = !result.Succeeded();
      // The first failure in port order decides the exit status: results of 0, 5 and 3 make the
      // run end with 5.
      if (failed && exitCode == kExitOk) exitCode = ExitStatusOf(result);
      // One line per device: always in gang mode; for one device the
      // summary of a success, or the reason of a failure (also when quiet).
      const std::string port = options_.simulate     ? "simulated device"
                               : result.port.empty() ? "\"\""
                                                     : result.port;
      if (gang || failed || !options_.quiet) {
        // A single success that moved no bytes gets no line here even when not quiet.
        if (gang || failed || result.bytes > 0) console_.Line(ResultLine(result, port));
      }
      // The simulated device's pseudo-terminal is a name of this run
      // alone: the JSON names it as the text does.
      JsonObject object = {{"time", startTime_},
                           {"port", options_.simulate ? port : result.port},
                           {"command", JobCommandName(options_.command)},
                           {"ok", !failed},
                           {"exit", static_cast<int>(ExitStatusOf(result))},
                           {"outcome", result.statusText},
                           {"detail", result.detail},
                           {"failure", FailureText(result)},
                           {"version", result.version},
                           {"flashSize", result.flashSize},
                           {"deviceId", result.deviceId},
                           {"deviceName", result.deviceName},
                           {"bytes", result.bytes},
                           {"seconds", JsonSeconds(result.seconds)},
                           {"steps", StepNames(result.steps)}};
      // The fingerprint of the image written or compared, as the
      // production log gives it.
      if (options_.command == JobCommand::Write || options_.command == JobCommand::Verify) {
        object["sha256"] = ImageSha256();
      }
      Json(std::move(object));
    }
    return exitCode;
  }

  // Covers the same bytes that the image command writes to its output, so the value equals the
  // SHA-256 of that file.
  std::string ImageSha256() const {
    return Sha256Hex(image_.ProgramImage.data(), static_cast<size_t>(ImageLength(image_)));
  }

  // A reference, so the options must outlive the runner; RunCommandLine's caller holds them.
  const Options& options_;
  std::string startTime_;
  SettingsFile settings_;
  std::string settingsProblem_;  // empty while the settings file is usable
  // Must stay declared before console_, which is built from it, as mainWindow_ is from console_.
  std::FILE* textStream_;
  Console console_;
  TerminalWindow mainWindow_;
  FlashImage image_;
  // Why the HEX file gave no image (for the JSON of `image`); empty once it did.
  std::string imageProblem_;
  // The last status text the import showed (panel 1), for a result that
  // names no device.
  std::string statusText_;
  BoundLink link_;
#ifdef FLASHDESK_CLI_SIMULATOR
  // Declared last and so destroyed first, while the members above still exist.
  std::unique_ptr<sim::PtyDevice> simulated_;
#endif
};

}  // namespace

int RunCommandLine(const Options& options) {
  Runner runner(options);
  return runner.Run();
}

}  // namespace flashdesk::cli
