// Writes and verifies an image into flashdesk-sim paced at a bit rate, and
// sets the time against the floor the protocol itself imposes: every byte on
// the line at 10 bits, one 10 ms sleep per written block, one 300 ms wait per
// verified block. Also reports the host's CPU time over the run.
//
//   client_write_verify_bench [--kib 512] [--baud 115200] [--read-wait 300]
//
// The simulator runs as a child process, so the CPU time measured here is
// the host's alone.
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "client/boot_loader_client.h"
#include "client/forwarding_link.h"
#include "client/link.h"
#include "platform/program_path.h"

extern char** environ;

namespace flashdesk {
namespace {

namespace fs = std::filesystem;

constexpr double kBitsPerByte = 10;
constexpr double kBlockSleepS = 0.010;
constexpr double kReadWaitS = 0.300;
constexpr int kStartBytes = 4;

// Bytes a frame takes on the line: start bytes, the escaped bytes, the end.
size_t LineBytes(const uint8_t* bytes, size_t n) {
  size_t total = kStartBytes + 1;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t b = bytes[i];
    total += (b == 0x04 || b == 0x05 || b == 0x55) ? 2 : 1;
  }
  return total;
}

// Line bytes of one kind of exchange (block writes, reads, the confirmation).
struct Traffic {
  size_t sent = 0;
  size_t received = 0;
  size_t Total() const { return sent + received; }
};

// Passes every call on, counting the bytes that cross the line per kind of
// exchange, told by the command code of the last request sent.
class CountingLink final : public ForwardingLink {
 public:
  enum Kind { kWrites, kReads, kOther, kKinds };

  explicit CountingLink(Link& inner) : ForwardingLink(inner) {}
  int32_t SendPacket(int32_t handle, uint8_t* payload, int32_t length) override {
    std::vector<uint8_t> framed(payload, payload + length);
    uint8_t sum = 0;
    for (uint8_t b : framed) sum = static_cast<uint8_t>(sum + b);
    framed.push_back(static_cast<uint8_t>(0 - sum));
    last_ = length == 0                                               ? kOther
            : payload[0] == kCmdWrite || payload[0] == kCmdBlankBlock ? kWrites
            : payload[0] == kCmdRead                                  ? kReads
                                                                      : kOther;
    traffic[last_].sent += LineBytes(framed.data(), framed.size());
    return ForwardingLink::SendPacket(handle, payload, length);
  }
  int32_t GetPacket(int32_t handle, uint8_t* buffer, int32_t maximum) override {
    const int32_t result = ForwardingLink::GetPacket(handle, buffer, maximum);
    ++gets;
    if (result > 0) traffic[last_].received += LineBytes(buffer, static_cast<size_t>(result));
    return result;
  }
  void Reset() {
    for (Traffic& t : traffic) t = {};
    gets = 0;
  }
  size_t Total() const {
    return traffic[kWrites].Total() + traffic[kReads].Total() + traffic[kOther].Total();
  }

  Traffic traffic[kKinds];
  size_t gets = 0;

 private:
  Kind last_ = kOther;
};

// The window of a benchmark: silent, counting events.
class QuietWindow final : public WindowOps {
 public:
  void SetPanelText(int, const std::string&) override {}
  std::string PanelText(int) const override { return {}; }
  void SetOperationCaption(const std::string& text) override { caption = text; }
  void SetProgressMaximum(float value) override { maximum = value; }
  float ProgressMaximum() const override { return maximum; }
  void SetProgressValue(float) override {}
  void ProcessPendingEvents() override { ++events; }
  int ShowMessage(const std::string& prompt, int, const std::optional<std::string>&) override {
    std::fprintf(stderr, "message: %s\n", prompt.c_str());
    return kAnswerOk;
  }
  void SetPointer(Pointer) override {}
  void SetConnectPressed(bool) override {}
  bool ConnectPressed() const override { return false; }
  void SetControlStates(int32_t) override {}

  std::string caption;
  float maximum = 100;
  long events = 0;
};

struct Options {
  int kib = 512;
  int baud = 115200;
  uint32_t readWaitMs = kReadWaitMs;
};

Options Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    const long value = std::strtol(argv[i + 1], nullptr, 10);
    if (name == "--kib")
      o.kib = std::clamp(static_cast<int>(value), 1, static_cast<int>(kImageElements / 1024));
    else if (name == "--baud")
      o.baud = static_cast<int>(value);
    else if (name == "--read-wait")
      o.readWaitMs = static_cast<uint32_t>(value);
  }
  return o;
}

// Random data over the whole length but the last word, which the image
// length adds beyond the loaded data.
FlashImage MakeImage(int32_t length) {
  FlashImage image;
  std::mt19937 random(20261222);
  for (int32_t i = 0; i < length - 4; ++i) image.ProgramImage[i] = static_cast<uint8_t>(random());
  image.ImageExtent = kFlashBase + length - 4;
  return image;
}

class SimProcess {
 public:
  SimProcess(const Options& o, const fs::path& dir)
      : port_(dir / "port"), save_(dir / "flash.bin") {
    const std::string program = (fs::path(ProgramDir()) / "flashdesk-sim").string();
    const std::string baud = std::to_string(o.baud);
    const std::string size = std::to_string(o.kib * 1024);
    std::vector<std::string> args = {program,        "--link", port_.string(), "--baud",      baud,
                                     "--flash-size", size,     "--save",       save_.string()};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
  }
  ~SimProcess() { Stop(); }
  // Waits for the port's link to appear.
  bool Ready() const {
    for (int i = 0; i < 1000 && pid_ > 0; ++i) {
      std::error_code error;
      if (fs::exists(port_, error)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  std::vector<uint8_t> SavedFlash() const {
    std::ifstream in(save_, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }
  std::string Port() const { return port_.string(); }

 private:
  fs::path port_;
  fs::path save_;
  pid_t pid_ = -1;
};

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

int Run(const Options& o) {
  const int32_t length = o.kib * 1024;
  const FlashImage image = MakeImage(length);
  const fs::path dir = fs::temp_directory_path() / ("flashdesk_bench_" + std::to_string(getpid()));
  fs::create_directories(dir);
  SimProcess sim(o, dir);
  if (!sim.Ready()) {
    std::fprintf(stderr, "flashdesk-sim did not start\n");
    return 1;
  }

  BoundLink bound;
  CountingLink link(bound);
  QuietWindow window;
  TavixDevice device;
  TavixContext ctx{link, window, SystemClock(), device};
  ctx.readWaitMs = o.readWaitMs;
  device.LinkHandle = link.OpenTavix(sim.Port().c_str(), o.baud, 5);
  if (device.LinkHandle <= 0 || ReadVersion(ctx).empty()) {
    std::fprintf(stderr, "no answer from the simulator\n");
    return 1;
  }
  link.Reset();

  const double cpuBefore = CpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  const bool written = WriteDevice(ctx, image);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpu = CpuSeconds() - cpuBefore;
  link.CloseTavix(device.LinkHandle);
  sim.Stop();
  const std::vector<uint8_t> flash = sim.SavedFlash();
  const bool holds = flash.size() >= static_cast<size_t>(length) &&
                     std::equal(flash.begin(), flash.begin() + length, image.ProgramImage.begin());
  fs::remove_all(dir);

  const int blocks = (length + kBlockSize - 1) / kBlockSize;
  const double byteS = kBitsPerByte / o.baud;
  const double lineS = static_cast<double>(link.Total()) * byteS;
  const double sleepS = blocks * kBlockSleepS;
  const double waitS = blocks * kReadWaitS;
  const double floor = lineS + sleepS + waitS;
  // The same protocol with its overlaps: a block's 10 ms sleep passes while
  // the block is still on the line, a read reply crosses the line during the
  // 300 ms wait before it is read, and the confirmation waits 300 ms too.
  const double writesS = static_cast<double>(link.traffic[CountingLink::kWrites].Total()) * byteS;
  const double readsS = static_cast<double>(link.traffic[CountingLink::kReads].Total()) * byteS;
  const double otherS = static_cast<double>(link.traffic[CountingLink::kOther].Total()) * byteS;
  const double readWaitS = o.readWaitMs / 1000.0;
  const double overlapped = writesS + std::max(readsS, blocks * readWaitS) + kReadWaitS + otherS;

  std::printf("image            %d KiB, %d blocks, %d bit/s, read wait %u ms\n", o.kib, blocks,
              o.baud, o.readWaitMs);
  std::printf("result           %s, caption \"%s\", device flash %s the image\n",
              written ? "true" : "false", window.caption.c_str(),
              holds ? "equals" : "DIFFERS from");
  std::printf("line bytes       %zu (writes %zu, reads %zu, confirmation %zu): %.2f s\n",
              link.Total(), link.traffic[CountingLink::kWrites].Total(),
              link.traffic[CountingLink::kReads].Total(),
              link.traffic[CountingLink::kOther].Total(), lineS);
  std::printf("floor            %.2f s = line %.2f + sleeps %.2f + read waits %.2f\n", floor, lineS,
              sleepS, waitS);
  std::printf("time             %.2f s = %.2f%% of the floor (target at most 105%%: %s)\n", seconds,
              100 * seconds / floor, seconds <= 1.05 * floor ? "met" : "MISSED");
  std::printf(
      "overlapped floor %.2f s = writes %.2f + reads max(line %.2f, waits %.2f) + "
      "confirmation 0.30 + %.2f; time is %.2f%% of it\n",
      overlapped, writesS, readsS, blocks * readWaitS, otherS, 100 * seconds / overlapped);
  std::printf(
      "host cpu         %.2f s = %.2f%% of one core (target under 10%%: %s; %zu GetPacket "
      "calls, %ld events)\n",
      cpu, 100 * cpu / seconds, cpu < 0.10 * seconds ? "met" : "MISSED", link.gets, window.events);
  return written && holds ? 0 : 1;
}

}  // namespace
}  // namespace flashdesk

int main(int argc, char** argv) { return flashdesk::Run(flashdesk::Parse(argc, argv)); }
