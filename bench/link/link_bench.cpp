// link_bench: what the link costs the host, measured through the exported
// functions over a pseudo-terminal pair (no bit-rate pacing: the figures are
// the ceiling the host imposes, not a line's speed).
//
//   send     SendPacket of 512-byte blocks while the device drains the line
//   receive  GetPacket of 512-byte frames the device keeps sending
//   silent   back-to-back GetPacket time-outs for about a second: CPU time
//            of the waiting thread against wall time (target: under 5%)
//
// Usage: link_bench [seconds per measurement, default 1]
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

#include "link/framelink.h"
#include "tests/support/pty_pair.h"

namespace {

using flashdesk::testing::PtyPair;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// The payload size of the send and receive measurements; a whole frame then reaches GetPacket as
// 513 bytes, the payload and its checksum.
constexpr size_t kBlock = 512;
constexpr int32_t kBitRate = 115200;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Counts the calling thread's time alone, so the work of the device thread on the far side of the
// pseudo-terminal stays out of the sender's figure.
double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The fixed seed gives the same block on each call, so the number of escaped bytes, and with it
// the wire size, does not vary between runs.
Bytes RandomBlock() {
  std::mt19937 random(12345);
  Bytes block(kBlock);
  for (uint8_t& byte : block) {
    byte = static_cast<uint8_t>(random());
  }
  return block;
}

// The frame SendPacket makes of the payload, for the device to send.
Bytes Frame(const Bytes& payload) {
  Bytes wire = {0x55, 0x55, 0x55, 0x55};
  uint8_t sum = 0;
  auto put = [&wire](uint8_t value) {
    // A payload byte that equals a start, end or escape byte goes out behind an extra 0x05, itself
    // unchanged: 0x04 becomes 0x05 0x04.
    if (value == 0x55 || value == 0x04 || value == 0x05) {
      wire.push_back(0x05);
    }
    wire.push_back(value);
  };
  for (uint8_t byte : payload) {
    sum = static_cast<uint8_t>(sum + byte);
    put(byte);
  }
  // The checksum brings the sum of payload and checksum to 0 modulo 256. It goes through put
  // because it can hit a marker value too: a payload of 0xFC alone gives 0x04, sent as 0x05 0x04.
  put(static_cast<uint8_t>(0u - sum));
  // Pushed past put, since an escaped end byte would read as data.
  wire.push_back(0x04);
  return wire;
}

// Empties the line until told to stop, so that the pseudo-terminal's limited buffer does not fill
// up and hold SendPacket back. The short wait lets the loop look at stop again on a silent line.
void Drain(const PtyPair& pty, std::atomic<bool>& stop) {
  while (!stop) {
    pty.Receive(1 << 16, std::chrono::milliseconds(20));
  }
}

void MeasureSend(const PtyPair& pty, int32_t handle, double seconds) {
  Bytes block = RandomBlock();
  // The same block is sent each time, so one frame's size multiplied by the block count gives the
  // wire bytes.
  const size_t wirePerBlock = Frame(block).size();
  std::atomic<bool> stop{false};
  std::thread device(Drain, std::cref(pty), std::ref(stop));
  size_t blocks = 0;
  const double cpuStart = ThreadCpuSeconds();
  const auto start = Clock::now();
  while (Seconds(Clock::now() - start) < seconds) {
    if (SendPacket(handle, block.data(), static_cast<int32_t>(block.size())) != 512) {
      std::fprintf(stderr, "SendPacket failed\n");
      std::exit(1);
    }
    ++blocks;
  }
  // Both clocks are read before the device thread is stopped, which keeps the join out of the
  // result.
  const double wall = Seconds(Clock::now() - start);
  const double cpu = ThreadCpuSeconds() - cpuStart;
  stop = true;
  device.join();
  std::printf(
      "send:    %8.0f payload bytes/s  %8.0f wire bytes/s  (%zu blocks of %zu, %.2f s,"
      " sender CPU %.0f%%)\n",
      static_cast<double>(blocks * kBlock) / wall,
      static_cast<double>(blocks * wirePerBlock) / wall, blocks, kBlock, wall, 100.0 * cpu / wall);
}

// Floods the line from a second thread and counts the frames that arrive whole, then leaves the
// line empty for the measurement that follows.
void MeasureReceive(const PtyPair& pty, int32_t handle, double seconds) {
  const Bytes block = RandomBlock();
  const Bytes frame = Frame(block);
  Bytes frames;
  // Sixteen frames per Send keep data waiting on the line, so the reader is less likely to be
  // timed while idle.
  for (int i = 0; i < 16; ++i) {
    frames.insert(frames.end(), frame.begin(), frame.end());
  }
  const size_t wirePerBlock = frame.size();
  std::atomic<bool> stop{false};
  std::thread device([&] {
    while (!stop) {
      pty.Send(frames);
    }
  });
  Bytes buffer(kBlock + 2);
  size_t blocks = 0;
  size_t failures = 0;
  const auto start = Clock::now();
  while (Seconds(Clock::now() - start) < seconds) {
    int32_t result = GetPacket(handle, buffer.data(), static_cast<int32_t>(kBlock + 1));
    // 513 means 512 payload bytes and the checksum. Other results, time-outs included, are printed
    // as not whole and add nothing to the byte rates.
    if (result == static_cast<int32_t>(kBlock + 1)) {
      ++blocks;
    } else {
      ++failures;
    }
  }
  const double wall = Seconds(Clock::now() - start);
  stop = true;
  // The device thread may be stuck in Send on a full line and would then not see stop. Reading on
  // makes room for it, so the join below can finish.
  while (GetPacket(handle, buffer.data(), static_cast<int32_t>(kBlock + 1)) != FRAMELINK_TIMEOUT) {
  }
  device.join();
  // Frames sent between the last time-out and the thread's end are still queued; left there, they
  // would end waits early in the silent measurement.
  while (GetPacket(handle, buffer.data(), static_cast<int32_t>(kBlock + 1)) != FRAMELINK_TIMEOUT) {
  }
  std::printf(
      "receive: %8.0f payload bytes/s  %8.0f wire bytes/s  (%zu frames, %zu not whole,"
      " %.2f s)\n",
      static_cast<double>(blocks * kBlock) / wall,
      static_cast<double>(blocks * wirePerBlock) / wall, blocks, failures, wall);
}

void MeasureSilentLine(int32_t handle, double seconds) {
  Bytes buffer(17);
  size_t calls = 0;
  size_t timeouts = 0;
  const double cpuStart = ThreadCpuSeconds();
  const auto start = Clock::now();
  while (Seconds(Clock::now() - start) < seconds) {
    // Time-outs are counted apart from calls, so the printed line shows if something other than
    // silence ended a wait.
    timeouts += GetPacket(handle, buffer.data(), 16) == FRAMELINK_TIMEOUT ? 1 : 0;
    ++calls;
  }
  const double wall = Seconds(Clock::now() - start);
  const double cpu = ThreadCpuSeconds() - cpuStart;
  std::printf(
      "silent:  %zu GetPacket calls (%zu time-outs), %.2f ms each, CPU %.3f s of %.2f s"
      " wall = %.2f%% of one core\n",
      calls, timeouts, 1000.0 * wall / static_cast<double>(calls), cpu, wall, 100.0 * cpu / wall);
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 1.0;
  PtyPair pty;
  const int32_t handle = OpenTavix(pty.DevicePath().c_str(), kBitRate, 5);
  if (handle <= 0) {
    std::fprintf(stderr, "cannot open %s\n", pty.DevicePath().c_str());
    return 1;
  }
  // The silent measurement comes last because it needs the line that MeasureReceive has emptied.
  MeasureSend(pty, handle, seconds);
  MeasureReceive(pty, handle, seconds);
  MeasureSilentLine(handle, seconds);
  CloseTavix(handle);
  return 0;
}
