// OpenTavix and CloseTavix on pseudo-terminals and on things that are not
// serial ports, and what the packet functions do once the device has gone.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <termios.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "tests/link/link_fixture.h"

namespace flashdesk::testing {
namespace {

// Checks what opening and closing a port do to the process and the terminal, mostly by looking
// from outside: at the open descriptors, the terminal settings, file locks and the scheduling of a
// thread. Most tests make their own pseudo-terminal pair, and those that open a port repeatedly
// close it each time, because a port that is still open refuses the next open. The descriptor
// count includes the directory's dot entries and the descriptor used for the listing itself, so
// only the comparison of two counts means anything. The last tests call the packet functions on
// handles that are no port and on a port whose device has gone.
int OpenDescriptorCount() {
  int count = 0;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (::readdir(dir) != nullptr) {
      ++count;
    }
    ::closedir(dir);
  }
  return count;
}

// A temporary folder with a regular file in it, removed at the end.
class TempFolder {
 public:
  TempFolder() {
    // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the X
    // characters.
    char pattern[] = "/tmp/framelink-test-XXXXXX";
    path_ = ::mkdtemp(pattern);
    file_ = path_ + "/not-a-port";
    int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT, 0600);
    ::write(fd, "x", 1);
    ::close(fd);
  }
  // The file goes first, since rmdir removes only an empty folder.
  ~TempFolder() {
    ::unlink(file_.c_str());
    ::rmdir(path_.c_str());
  }
  const std::string& Path() const { return path_; }
  const std::string& File() const { return file_; }

 private:
  std::string path_;
  std::string file_;
};

// The two bit rate cases name a real terminal, so the rate alone can be the reason for the
// refusal. The others use a usable rate, so there it is the path.
TEST(OpenTavix, RefusesWhatIsNotASerialPortAndLeavesNothingOpen) {
  PtyPair pty;
  TempFolder folder;
  struct Case {
    const char* name;
    std::string path;
    int32_t bitRate;
  };
  const Case cases[] = {
      {"missing device", "/dev/framelink-no-such-port", 9600},
      {"regular file", folder.File(), 9600},
      {"directory", folder.Path(), 9600},
      {"not a terminal", "/dev/null", 9600},
      {"empty name", "", 9600},
      {"bit rate 0", pty.DevicePath(), 0},
      {"negative bit rate", pty.DevicePath(), -9600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int before = OpenDescriptorCount();
    EXPECT_EQ(OpenTavix(c.path.c_str(), c.bitRate, 5), -1);
    EXPECT_EQ(OpenDescriptorCount(), before);
  }
  // The refused file holds no lock either.
  int fd = ::open(folder.File().c_str(), O_RDONLY | O_CLOEXEC);
  // The lock belongs to an open file, so one left behind by the refused call would conflict with
  // this request even within the same process. LOCK_NB turns that conflict into a failure where
  // the test would otherwise hang.
  EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  ::close(fd);
}

TEST(OpenTavix, ConfiguresARawLine) {
  PtyPair pty;
  int32_t handle = OpenTavix(pty.DevicePath().c_str(), 115200, 5);
  ASSERT_GT(handle, 0);
  termios settings{};
  // The settings belong to the terminal and not to a descriptor, so the pair's own descriptor
  // shows what OpenTavix set through another one.
  ASSERT_EQ(::tcgetattr(pty.Slave(), &settings), 0);
  EXPECT_EQ(::cfgetospeed(&settings), static_cast<speed_t>(B115200));
  EXPECT_EQ(::cfgetispeed(&settings), static_cast<speed_t>(B115200));
  EXPECT_EQ(settings.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  // No parity, one stop bit, no hardware flow control, and no hang-up of the modem lines at the
  // last close.
  EXPECT_EQ(settings.c_cflag & (PARENB | CSTOPB | CRTSCTS | HUPCL), 0u);
  EXPECT_EQ(settings.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
  // Any of these would change or swallow received bytes: IXON takes 0x11 and 0x13 as flow control,
  // and ICRNL turns 0x0D into 0x0A.
  EXPECT_EQ(settings.c_iflag & (IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT), 0u);
  EXPECT_EQ(settings.c_oflag & OPOST, 0u);
  EXPECT_EQ(settings.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  // With VMIN and VTIME both 0, a read returns at once even when nothing is queued, so the
  // terminal itself supplies no time-out.
  EXPECT_EQ(settings.c_cc[VMIN], 0);
  EXPECT_EQ(settings.c_cc[VTIME], 0);
  // The handle is itself the descriptor. The flag keeps it from being inherited by a program
  // started through exec.
  EXPECT_NE(::fcntl(handle, F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_NE(CloseTavix(handle), 0);
}

TEST(OpenTavix, SetsStandardAndArbitraryBitRates) {
  struct Case {
    int32_t bitRate;
    speed_t speed;
  };
  // termios2's marker for a rate given in bits per second (asm/termbits.h).
  constexpr speed_t kOtherRate = 0010000;
  const Case cases[] = {{1200, B1200},      {2400, B2400},     {9600, B9600},
                        {57600, B57600},    {115200, B115200}, {250000, kOtherRate},
                        {31250, kOtherRate}};
  PtyPair pty;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bitRate);
    int32_t handle = OpenTavix(pty.DevicePath().c_str(), c.bitRate, 5);
    ASSERT_GT(handle, 0);
    termios settings{};
    ASSERT_EQ(::tcgetattr(pty.Slave(), &settings), 0);
    // 250000 and 31250 have no B constant of their own, so for them the speed bits must hold the
    // marker.
    EXPECT_EQ(settings.c_cflag & CBAUD, c.speed);
    EXPECT_NE(CloseTavix(handle), 0);
  }
}

// The extremes are included, so a range check on this argument would be noticed as well.
TEST(OpenTavix, IgnoresTheThirdArgument) {
  PtyPair pty;
  for (int32_t unused : {5, 0, -1, INT32_MIN, INT32_MAX}) {
    SCOPED_TRACE(unused);
    int32_t handle = OpenTavix(pty.DevicePath().c_str(), 9600, unused);
    EXPECT_GT(handle, 0);
    EXPECT_NE(CloseTavix(handle), 0);
  }
}

TEST(OpenTavix, SecondOpenOfAnOpenPortIsRefused) {
  PtyPair pty;
  int32_t first = OpenTavix(pty.DevicePath().c_str(), 9600, 5);
  ASSERT_GT(first, 0);
  EXPECT_EQ(OpenTavix(pty.DevicePath().c_str(), 9600, 5), -1);
  // The refused open left the first one working.
  uint8_t byte = 0x42;
  EXPECT_EQ(SendPacket(first, &byte, 1), 1);
  // Seven bytes: four start bytes, 0x42, the checksum 0xBE (0x42 + 0xBE = 0x100) and the end byte.
  EXPECT_EQ(pty.Receive(7), Concat({kStart4, {0x42, 0xBE, 0x04}}));
  EXPECT_NE(CloseTavix(first), 0);
  // Closing the first handle must also give up its hold on the port.
  int32_t again = OpenTavix(pty.DevicePath().c_str(), 9600, 5);
  EXPECT_GT(again, 0);
  EXPECT_NE(CloseTavix(again), 0);
}

// Callers take a handle above 0 as success, and CloseTavix refuses 0, so a port on descriptor 0
// would look like a failed open and could not be closed.
TEST(OpenTavix, NeverHandsOutHandleZero) {
  PtyPair pty;
  // With standard input closed, the next descriptor the system gives is 0.
  int savedInput = ::fcntl(0, F_DUPFD_CLOEXEC, 3);
  ::close(0);
  int32_t handle = OpenTavix(pty.DevicePath().c_str(), 9600, 5);
  // Has to be read before standard input is put back, which fills descriptor 0 again. The
  // expectations wait until after that, so a failure cannot leave the input closed.
  bool zeroFree = ::fcntl(0, F_GETFD) == -1;
  if (savedInput >= 0) {
    ::dup2(savedInput, 0);
    ::close(savedInput);
  }
  EXPECT_GT(handle, 0);
  EXPECT_TRUE(zeroFree) << "descriptor 0 left open";
  EXPECT_NE(CloseTavix(handle), 0);
}

// The kernel's struct sched_attr, first version.
struct SchedAttr {
  uint32_t size;
  uint32_t policy;
  uint64_t flags;
  int32_t nice;
  uint32_t priority;
  uint64_t runtime;
  uint64_t deadline;
  uint64_t period;
};

// The 0 names the calling thread, so this has to run on the thread whose values are wanted.
SchedAttr ThreadSchedAttr() {
  SchedAttr attr{};
  EXPECT_EQ(::syscall(SYS_sched_getattr, 0, &attr, sizeof attr, 0), 0);
  return attr;
}

// Custom slices for the fair scheduler came with Linux 6.12.
bool KernelTakesSliceRequests() {
  utsname name{};
  int major = 0;
  int minor = 0;
  // The numbers are compared one by one: 6.9 is older than 6.12, and 7.0 is newer. A release text
  // without two numbers counts as too old.
  return ::uname(&name) == 0 && std::sscanf(name.release, "%d.%d", &major, &minor) == 2 &&
         (major > 6 || (major == 6 && minor >= 12));
}

// A thread that sends a frame asks for short slices, so that its yield
// after each byte cannot hand the core to a busy program for a whole
// default slice; it need not be the thread that opened the port. Its policy
// and nice value stay as they were.
TEST(SendPacket, GivesTheSendingThreadShortTimeSlices) {
  if (!KernelTakesSliceRequests()) GTEST_SKIP() << "this kernel takes no slice request";
  PtyPair pty;
  const int32_t handle = OpenTavix(pty.DevicePath().c_str(), 115200, 5);
  ASSERT_GT(handle, 0);
  for (const bool sendAndReceive : {false, true}) {
    SCOPED_TRACE(sendAndReceive ? "SendGetPacket" : "SendPacket");
    // A new thread for each function, because the request stays with the thread that made it: on a
    // shared one, the second pass would succeed on what the first had set.
    std::thread sender([&] {
      // On Linux this changes the calling thread only. A nice value other than the default 0 shows
      // whether the request resets it.
      ASSERT_EQ(::setpriority(PRIO_PROCESS, 0, 3), 0);
      const SchedAttr before = ThreadSchedAttr();
      uint8_t buffer[8] = {0x09, 0x00, 0x02, 0x00};
      if (sendAndReceive) {
        // Nobody answers, so the single attempt ends without a reply, but its request has been
        // sent.
        EXPECT_EQ(SendGetPacket(handle, buffer, 4, 4, 1), FRAMELINK_NO_REPLY);
      } else {
        EXPECT_EQ(SendPacket(handle, buffer, 4), 4);
      }
      const SchedAttr after = ThreadSchedAttr();
      EXPECT_EQ(after.policy, before.policy);
      EXPECT_EQ(after.nice, 3);
      // In nanoseconds, so 0.1 ms.
      EXPECT_EQ(after.runtime, 100'000u);
    });
    sender.join();
  }
  CloseTavix(handle);
}

TEST(CloseTavix, ClosesOnceAndRefusesWhatIsNotOpen) {
  PtyPair pty;
  int32_t handle = OpenTavix(pty.DevicePath().c_str(), 9600, 5);
  ASSERT_GT(handle, 0);
  EXPECT_NE(CloseTavix(handle), 0);
  EXPECT_EQ(CloseTavix(handle), 0);
  // The tests may be started with standard input closed already, so the state is compared with the
  // one before and not expected to be open.
  const bool inputOpen = ::fcntl(0, F_GETFD) != -1;
  EXPECT_EQ(CloseTavix(0), 0);
  EXPECT_EQ(CloseTavix(-1), 0);
  EXPECT_EQ(::fcntl(0, F_GETFD) != -1, inputOpen) << "CloseTavix(0) closed standard input";
}

// SyncTavix has no error code: a bad handle gives the same 0 and 0x55 as a silent line. The byte
// starts at 0, which shows that it is written even so.
TEST(PacketFunctions, FailOnHandlesThatAreNoPort) {
  for (int32_t handle : {0, -1}) {
    SCOPED_TRACE(handle);
    Bytes buffer = {0x09, 0x00, 0x02, 0x00, 0, 0, 0, 0};
    EXPECT_EQ(SendPacket(handle, buffer.data(), 4), FRAMELINK_IO_ERROR);
    EXPECT_EQ(GetPacket(handle, buffer.data(), 7), FRAMELINK_IO_ERROR);
    EXPECT_EQ(SendGetPacket(handle, buffer.data(), 4, 7, 3), FRAMELINK_IO_ERROR);
    uint8_t byte = 0;
    EXPECT_EQ(SyncTavix(handle, &byte), 0);
    EXPECT_EQ(byte, 0x55);
  }
}

// A device that has gone is an I/O error and not a time-out, so SendGetPacket reports that and not
// a missing reply. The handle itself stays open until TearDown closes it.
TEST_F(LinkTest, DeviceGoneMakesEveryCallFail) {
  pty.CloseMaster();
  Bytes buffer = {0x09, 0x00, 0x02, 0x00, 0, 0, 0, 0};
  EXPECT_EQ(GetPacket(handle, buffer.data(), 7), FRAMELINK_IO_ERROR);
  EXPECT_EQ(SendPacket(handle, buffer.data(), 4), FRAMELINK_IO_ERROR);
  EXPECT_EQ(SendGetPacket(handle, buffer.data(), 4, 7, 3), FRAMELINK_IO_ERROR);
  uint8_t byte = 0;
  EXPECT_EQ(SyncTavix(handle, &byte), 0);
  EXPECT_EQ(byte, 0x55);
}

}  // namespace
}  // namespace flashdesk::testing
