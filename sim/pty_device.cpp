// Serves the boot loader engine on the master side of a pseudo-terminal from
// a thread of its own. The thread sleeps in ppoll() until a byte comes, the
// next paced byte is due, a held sync byte's quiet gap ends, or Stop() wakes
// it through a pipe: it never spins.
//
// Pacing models the serial line at 10 bits per byte in both directions. A
// byte the host writes reaches the engine one byte time after the line is
// free for it (bytes written faster than the line queue up behind each
// other); a byte the device sends reaches the host one byte time after its
// line is free. Times are kept on an absolute schedule, so a late wake-up
// sends the bytes that fell due together and the average rate stays exact.
//
// Wake-ups are few, so the device costs little processor time even when it
// shares a process with the host under test: incoming bytes are handed over
// when a start or end byte falls due (plain data changes nothing anyone can
// see), and outgoing bytes go out in bursts at most kOutputBurstNs apart,
// with the last byte of each reply exactly on time.
//
// With an adapter (Config::adapter) the device's bytes do not go to the host
// as they cross the line: each is timed onto the line as at the lowest
// rates and then held in the adapter model until its packet is due. The
// host's bytes still reach the device as they cross the line. Packets
// closer together than the host's read time-out go out together (see
// sim/adapter.h), for the reason replies go out whole below. An unplug
// closes the port at once, as the close fault does.
//
// At rates where a byte takes less than half the host's 5 ms read time-out,
// a real line never pauses that long inside a frame, but this thread can,
// when a loaded machine holds it up between two bursts; the host would then
// lose the frame. At those rates each reply therefore goes out whole at the
// moment its last byte is due: the host receives it at the same time, and
// never in pieces. At the lowest rates bytes go out one by one as on the line.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "platform/unique_fd.h"
#include "sim/adapter.h"
#include "sim/sim.h"

namespace flashdesk::sim {
namespace {

constexpr int64_t kNever = std::numeric_limits<int64_t>::max();
constexpr int64_t kNsPerMs = 1'000'000;
constexpr int64_t kNsPerSecond = 1'000'000'000;
constexpr int kBitsPerByte = 10;
constexpr size_t kReadChunk = 4096;
constexpr int64_t kOutputBurstNs = 1'000'000;
// The host's read time-out: a pause this long ends its reception of a frame.
constexpr int64_t kHostReadTimeoutNs = 5'000'000;

// Bytes whose arrival can change what the engine does or sends: the start
// byte (a frame or a sync byte) and the end byte (a frame complete).
bool WakesTheEngine(uint8_t byte) { return byte == kStartByte || byte == kEndByte; }

int64_t Now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

[[noreturn]] void ThrowErrno(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

void SetFlags(int fd, bool nonBlocking) {
  if (::fcntl(fd, F_SETFD, FD_CLOEXEC) < 0) ThrowErrno("fcntl");
  if (nonBlocking) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) ThrowErrno("fcntl");
  }
}

// A byte on its way from the host to the engine.
struct Incoming {
  uint8_t byte;
  int64_t lineStart;  // when it began on the line
  int64_t due;        // when it has fully arrived
};

// Bytes the engine produced in one step, not sent before `notBefore`.
struct Outgoing {
  std::vector<uint8_t> bytes;
  size_t sent = 0;
  int64_t notBefore = 0;
};

}  // namespace

struct PtyDevice::Impl {
  explicit Impl(Config config);
  void Serve();
  bool ReadInput();
  void ProcessInput(int64_t now);
  void Deliver(const Incoming& incoming);
  void Queue(std::vector<uint8_t>& bytes, int64_t notBefore);
  bool WriteOutput(int64_t now);
  bool WriteThroughAdapter(int64_t now);
  int64_t NextWake() const;
  void AdvanceLine(int64_t now);
  void DrainWakes();
  void Wake();
  bool UnplugDue(int64_t now) const;
  void ClosePort();

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  BoardLine line;     // guarded by mutex
  BootLoader engine;  // guarded by mutex: the board on the line
  const std::function<void(int, const std::vector<uint8_t>&)> onLeave;
  bool closed = false;  // guarded by mutex
  std::string path;

  UniqueFd master;
  UniqueFd slave;  // held open so the master never sees a hang-up between hosts
  UniqueFd wakeRead;
  UniqueFd wakeWrite;
  std::mutex stopMutex;
  std::atomic<bool> stopping{false};
  std::atomic<bool> takeOffAsked{false};
  std::thread thread;

  // Owned by the serving thread.
  const int64_t byteNs;
  // Replies go out whole when their last byte is due (see the top of the file).
  bool WholeFrames() const { return byteNs > 0 && 2 * byteNs <= kHostReadTimeoutNs; }
  std::deque<Incoming> input;
  std::deque<Outgoing> output;
  int64_t inputLineFree = 0;
  std::deque<int64_t> wakingDue;  // due times of the queued bytes that wake the engine
  int64_t outputLineFree = 0;
  int64_t syncDeadline = kNever;
  bool outputBlocked = false;
  std::vector<uint8_t> scratch;
  // The adapter, when there is one, and its unplug.
  const Adapter adapterConfig;
  std::optional<AdapterModel> adapter;
  int64_t bytesFromHost = 0;
  int64_t unplugAt = kNever;  // set by the host's first byte when unplugging after a time
  std::vector<uint8_t> packet;
};

PtyDevice::Impl::Impl(Config config)
    : line(config, Now()),
      engine(line.BoardConfig(1)),
      onLeave(config.swap.onLeave),
      byteNs(config.bitRate ? kBitsPerByte * kNsPerSecond / config.bitRate : 0),
      adapterConfig(config.adapter) {
  if (adapterConfig.holdBackMs > 0) {
    adapter.emplace(int64_t{adapterConfig.holdBackMs} * kNsPerMs, adapterConfig.packetBytes, Now(),
                    kHostReadTimeoutNs);
  }
  int masterFd = -1;
  int slaveFd = -1;
  if (::openpty(&masterFd, &slaveFd, nullptr, nullptr, nullptr) < 0) ThrowErrno("openpty");
  master = UniqueFd(masterFd);
  slave = UniqueFd(slaveFd);
  SetFlags(master.Get(), true);
  SetFlags(slave.Get(), false);
  // Raw from the start: an echoing line discipline would hand the device its
  // own replies back as input before a host has set the port up.
  termios raw{};
  if (::tcgetattr(slave.Get(), &raw) < 0) ThrowErrno("tcgetattr");
  ::cfmakeraw(&raw);
  if (::tcsetattr(slave.Get(), TCSANOW, &raw) < 0) ThrowErrno("tcsetattr");
  char name[256];
  if (const int error = ::ttyname_r(slave.Get(), name, sizeof name); error != 0) {
    errno = error;
    ThrowErrno("ttyname_r");
  }
  path = name;
  int pipeFds[2];
  if (::pipe(pipeFds) < 0) ThrowErrno("pipe");
  wakeRead = UniqueFd(pipeFds[0]);
  wakeWrite = UniqueFd(pipeFds[1]);
  SetFlags(wakeRead.Get(), true);
  SetFlags(wakeWrite.Get(), true);
}

void PtyDevice::Impl::Serve() {
#ifdef __linux__
  // Paced bytes are 87 us apart at 115200 bit/s; the default 50 us of timer
  // slack would be a large share of that, and a reply's last byte is timed
  // to the byte.
  ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
  for (;;) {
    const int64_t wake = NextWake();
    timespec timeout{};
    timespec* timeoutPtr = nullptr;
    if (wake != kNever) {
      const int64_t wait = std::max<int64_t>(0, wake - Now());
      timeout.tv_sec = static_cast<time_t>(wait / kNsPerSecond);
      timeout.tv_nsec = static_cast<long>(wait % kNsPerSecond);
      timeoutPtr = &timeout;
    }
    pollfd fds[2] = {{master.Get(), static_cast<short>(POLLIN | (outputBlocked ? POLLOUT : 0)), 0},
                     {wakeRead.Get(), POLLIN, 0}};
    if (::ppoll(fds, 2, timeoutPtr, nullptr) < 0 && errno != EINTR) break;
    if (fds[1].revents != 0) {
      if (stopping) break;  // Stop()
      DrainWakes();         // TakeOff()
    }
    if ((fds[0].revents & POLLOUT) != 0) outputBlocked = false;
    if (UnplugDue(Now()) || !ReadInput()) break;
    const int64_t now = Now();
    ProcessInput(now);
    if (master.Get() < 0) break;  // closed by the close fault
    if (takeOffAsked.exchange(false)) {
      std::lock_guard lock(mutex);
      line.TakeOff(now);
    }
    AdvanceLine(now);
    if (!WriteOutput(now)) break;
  }
  ClosePort();
}

// Takes every byte waiting on the master, timing each on the line.
bool PtyDevice::Impl::ReadInput() {
  uint8_t buffer[kReadChunk];
  for (;;) {
    const ssize_t got = ::read(master.Get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (got <= 0) return false;
    const int64_t now = Now();
    if (bytesFromHost == 0 && adapterConfig.unplugAfterMs >= 0) {
      unplugAt = now + adapterConfig.unplugAfterMs * kNsPerMs;
    }
    bytesFromHost += got;
    // The adapter vanishes as the host's byte number K reaches it; that
    // read's bytes and every reply still on the way are lost with it.
    if (adapterConfig.unplugAfterBytes >= 0 && bytesFromHost >= adapterConfig.unplugAfterBytes) {
      return false;
    }
    for (ssize_t i = 0; i < got; ++i) {
      const int64_t start = std::max(now, inputLineFree);
      const int64_t due = start + byteNs;
      inputLineFree = due;
      input.push_back({buffer[i], start, due});
      if (WakesTheEngine(buffer[i])) wakingDue.push_back(due);
    }
  }
}

// Hands the engine, in time order, the bytes that have arrived and the end
// of a held sync byte's quiet gap.
void PtyDevice::Impl::ProcessInput(int64_t now) {
  while (master.Get() >= 0) {
    const int64_t nextStart = input.empty() ? kNever : input.front().lineStart;
    if (syncDeadline <= now && syncDeadline < nextStart) {
      const int64_t at = syncDeadline;
      syncDeadline = kNever;
      std::lock_guard lock(mutex);
      engine.LineQuiet(scratch);
      Queue(scratch, at);
      changed.notify_all();
      continue;
    }
    if (input.empty() || input.front().due > now) return;
    const Incoming incoming = input.front();
    input.pop_front();
    if (WakesTheEngine(incoming.byte)) wakingDue.pop_front();
    Deliver(incoming);
  }
}

void PtyDevice::Impl::Deliver(const Incoming& incoming) {
  std::unique_lock lock(mutex);
  if (line.Board() == 0) return;  // between two boards nothing listens
  engine.Receive(incoming.byte, scratch);
  if (engine.Running()) line.ApplicationStarted(incoming.due);
  const int pullAt = engine.GetConfig().faults.pullAtRequest;
  if (pullAt > 0 && static_cast<int>(engine.Requests().size()) == pullAt) {
    // Pulled as the request reaches it: it never answers, and the board
    // leaves the line at the next turn of the serving loop.
    scratch.clear();
    line.TakeOff(incoming.due);
  }
  const int64_t delay = int64_t{engine.TakeReplyDelay()} * kNsPerMs;
  syncDeadline = engine.SyncPending() ? incoming.due + BootLoader::kQuietGapNs : kNever;
  if (engine.WantsClose()) {
    scratch.clear();
    lock.unlock();
    ClosePort();
    return;
  }
  Queue(scratch, incoming.due + delay);
  changed.notify_all();
}

void PtyDevice::Impl::Queue(std::vector<uint8_t>& bytes, int64_t notBefore) {
  if (bytes.empty()) return;
  output.push_back({std::move(bytes), 0, notBefore});
  bytes.clear();
}

bool PtyDevice::Impl::UnplugDue(int64_t now) const { return now >= unplugAt; }

// Times every byte the engine produced onto the line into the adapter, then
// writes the packets that are due. False when the port has failed.
bool PtyDevice::Impl::WriteThroughAdapter(int64_t now) {
  for (Outgoing& chunk : output) {
    int64_t at = std::max(outputLineFree, chunk.notBefore);
    for (size_t i = chunk.sent; i < chunk.bytes.size(); ++i) {
      at += byteNs;
      adapter->Hold(chunk.bytes[i], at);
    }
    outputLineFree = at;
  }
  output.clear();
  while (!outputBlocked) {
    packet.clear();
    if (!adapter->TakeDue(now, packet)) return true;
    size_t written = 0;
    while (written < packet.size()) {
      const ssize_t put = ::write(master.Get(), packet.data() + written, packet.size() - written);
      if (put < 0 && errno == EINTR) continue;
      if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        // The host is not reading: the rest goes with the next packet.
        adapter->GiveBack(packet.data() + written, packet.size() - written, now);
        outputBlocked = true;
        return true;
      }
      if (put < 0) return false;
      written += static_cast<size_t>(put);
    }
  }
  return true;
}

// Writes the bytes whose time has come. False when the port has failed.
bool PtyDevice::Impl::WriteOutput(int64_t now) {
  if (adapter) return WriteThroughAdapter(now);
  while (!output.empty() && !outputBlocked) {
    Outgoing& chunk = output.front();
    const int64_t start = std::max(outputLineFree, chunk.notBefore);
    size_t count = chunk.bytes.size() - chunk.sent;
    if (start > now) return true;
    if (WholeFrames()) {
      if (start + static_cast<int64_t>(count) * byteNs > now) return true;
    } else if (byteNs > 0) {
      count = std::min<size_t>(count, static_cast<size_t>((now - start) / byteNs));
    }
    if (count == 0) return true;
    const ssize_t put = ::write(master.Get(), chunk.bytes.data() + chunk.sent, count);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The host is not reading: the line starts again once it does.
      outputBlocked = true;
      outputLineFree = now;
      return true;
    }
    if (put < 0) return false;
    chunk.sent += static_cast<size_t>(put);
    outputLineFree = start + static_cast<int64_t>(put) * byteNs;
    if (chunk.sent == chunk.bytes.size()) output.pop_front();
  }
  return true;
}

int64_t PtyDevice::Impl::NextWake() const {
  int64_t wake = line.NextChange();
  // A held sync byte's gap matters only while no later byte began within it.
  if (input.empty() || syncDeadline < input.front().lineStart) wake = std::min(wake, syncDeadline);
  if (!wakingDue.empty()) wake = std::min(wake, wakingDue.front());
  wake = std::min(wake, unplugAt);
  if (adapter) {
    if (!outputBlocked) wake = std::min(wake, adapter->NextDelivery());
    return wake;
  }
  if (!output.empty() && !outputBlocked) {
    const Outgoing& chunk = output.front();
    const int64_t start = std::max(outputLineFree, chunk.notBefore);
    const int64_t firstEnd = start + byteNs;
    const int64_t lastEnd = start + static_cast<int64_t>(chunk.bytes.size() - chunk.sent) * byteNs;
    wake = WholeFrames()
               ? std::min(wake, lastEnd)
               : std::min(wake, std::min(std::max(firstEnd, Now() + kOutputBurstNs), lastEnd));
  }
  return wake;
}

// Takes the board off the line or puts the next one on when their time has
// come; a board that leaves takes its unsent replies with it.
void PtyDevice::Impl::AdvanceLine(int64_t now) {
  int leftBoard = 0;
  std::vector<uint8_t> leftFlash;
  {
    std::lock_guard lock(mutex);
    const int board = line.Board();
    switch (line.Advance(now)) {
      case BoardLine::Change::None:
        return;
      case BoardLine::Change::Left:
        leftBoard = board;
        leftFlash = engine.Flash();
        output.clear();
        syncDeadline = kNever;
        break;
      case BoardLine::Change::Came:
        engine = BootLoader(line.BoardConfig(line.Board()));
        break;
    }
    changed.notify_all();
  }
  if (leftBoard != 0 && onLeave) onLeave(leftBoard, leftFlash);
}

void PtyDevice::Impl::Wake() {
  const uint8_t wake = 1;
  while (::write(wakeWrite.Get(), &wake, 1) < 0 && errno == EINTR) {
  }
}

void PtyDevice::Impl::DrainWakes() {
  uint8_t buffer[16];
  while (::read(wakeRead.Get(), buffer, sizeof buffer) > 0) {
  }
}

void PtyDevice::Impl::ClosePort() {
  std::lock_guard lock(mutex);
  master.Reset();
  slave.Reset();
  closed = true;
  changed.notify_all();
}

PtyDevice::PtyDevice(Config config) : impl_(std::make_unique<Impl>(std::move(config))) {
  impl_->thread = std::thread([impl = impl_.get()] { impl->Serve(); });
}

PtyDevice::~PtyDevice() { Stop(); }

const std::string& PtyDevice::Path() const { return impl_->path; }

std::vector<uint8_t> PtyDevice::Flash() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->engine.Flash();
}

std::vector<std::vector<uint8_t>> PtyDevice::Requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->engine.Requests();
}

bool PtyDevice::Running() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->engine.Running();
}

bool PtyDevice::Closed() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->closed;
}

void PtyDevice::Stop() {
  std::lock_guard stopLock(impl_->stopMutex);
  if (!impl_->thread.joinable()) return;
  impl_->stopping = true;
  impl_->Wake();
  impl_->thread.join();
}

void PtyDevice::TakeOff() {
  impl_->takeOffAsked = true;
  impl_->Wake();
}

int PtyDevice::Board() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->line.Board();
}

bool PtyDevice::LoadFlash(const std::vector<uint8_t>& bytes) {
  std::lock_guard lock(impl_->mutex);
  std::vector<uint8_t>& flash = impl_->engine.Flash();
  if (bytes.size() > flash.size()) return false;
  std::copy(bytes.begin(), bytes.end(), flash.begin());
  impl_->changed.notify_all();
  return true;
}

bool PtyDevice::WaitUntil(const std::function<bool(const BootLoader&)>& done,
                          std::chrono::milliseconds deadline) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, deadline, [&] { return done(impl_->engine); });
}

}  // namespace flashdesk::sim
