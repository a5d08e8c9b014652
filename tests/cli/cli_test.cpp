// flashdesk-cli as a user runs it: the built program against flashdesk-sim
// on pseudo-terminals, its exit statuses and its texts.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

#include "client/link.h"
#include "tests/cli/cli_rig.h"
#include "tests/image/hex_records.h"
#include "tests/sim/wire.h"
#include "tests/support/pty_pair.h"

namespace flashdesk::clitest {
namespace {

constexpr int kExitOk = 0;
constexpr int kExitDeviceFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitBadHex = 3;
constexpr int kExitOpenFailed = 4;
constexpr int kExitNoSync = 5;
constexpr int kExitNoVersion = 6;
constexpr int kExitVerifyMismatch = 7;
constexpr int kExitFileError = 8;

constexpr int kSampleLength = 4096;

std::vector<std::string> Args(std::vector<std::string> head, const std::vector<std::string>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

std::string Diagnostics(const Outcome& outcome) {
  return "status " + std::to_string(outcome.status) + "\n--- stdout\n" + outcome.out +
         "--- stderr\n" + outcome.err;
}

// ---------------------------------------------------------------- files

struct CheckCase {
  const char* name;
  const char* contents;
  const char* expected;  // the code and where and why, on standard output
  int status;
  const char* failure;  // on standard error; "" for none
};

const CheckCase kCheckCases[] = {
    {"data in program flash", ":020000041D00DD\n:0100000011EE\n:00000001FF\n", "1: accepted",
     kExitOk, ""},
    // Accepted, but writing it would find nothing to write.
    {"end record only", ":00000001FF\n", "1: accepted", kExitBadHex,
     "no data records in program flash (0x1D000000 to 0x1D08FFFF)"},
    {"bad checksum", ":00000001FE\n",
     "-3: line 1, column 10: invalid checksum 0xFE; the record's bytes need 0xFF", kExitBadHex, ""},
    // The same code, but said as what it is: no digit, not a wrong sum.
    {"not a hex digit", ":020000041D00DD\n:01000000G1EE\n:00000001FF\n",
     "-3: line 2, column 10: 'G' is not a hexadecimal digit", kExitBadHex, ""},
    {"cut short", ":020000041D00DD\n:10000000\n",
     "-3: line 2: the record is cut short: the line ends after column 9, before its checksum at "
     "column 42",
     kExitBadHex, ""},
    {"no end record", ":0100000000FF\n",
     "-5: the file ended after line 1 without an end-of-file record", kExitBadHex, ""},
    {"letter line", " \nx\n:00000001FF\n",
     "-4: line 2, column 1: a line begins with 'x', not with ':' (a record) or a blank",
     kExitBadHex, ""},
    {"UTF-8 byte-order mark", "\xEF\xBB\xBF:00000001FF\n",
     "-4: line 1, column 1: a line begins with the byte 0xEF, not with ':' (a record) or a blank "
     "(a UTF-8 byte-order mark: save the file without it)",
     kExitBadHex, ""},
    {"empty file", "", "-1: the file is empty", kExitBadHex, ""},
};

TEST(CliFiles, CheckShowsTheResultCodeAndWhereTheFileIsWrong) {
  TempFolder folder;
  for (const auto& c : kCheckCases) {
    WriteFile(folder / "file.hex", c.contents);
    // A relative path is taken against the caller's folder.
    const Outcome outcome = RunCli({"check", "file.hex"}, folder.Path().string());
    EXPECT_EQ(outcome.status, c.status) << c.name << "\n" << Diagnostics(outcome);
    EXPECT_TRUE(Contains(outcome.out, c.expected)) << c.name << "\n" << Diagnostics(outcome);
    EXPECT_TRUE(Contains(outcome.err, c.failure)) << c.name << "\n" << Diagnostics(outcome);
  }
  // A file that is not there: the system's reason, also in the JSON.
  const Outcome missing = RunCli({"check", "missing.hex"}, folder.Path().string());
  EXPECT_EQ(missing.status, kExitBadHex);
  EXPECT_TRUE(
      Contains(missing.out, "-6: the file cannot be opened or read: No such file or directory"))
      << Diagnostics(missing);
  const Outcome json = RunCli({"--json", "check", "missing.hex"}, folder.Path().string());
  EXPECT_TRUE(Contains(json.out, "\"error\":\"" + folder / "missing.hex" +
                                     ": the file cannot be opened or read: No such file or "
                                     "directory (-6)\""))
      << Diagnostics(json);
}

// Input that never ends is judged as it arrives: /dev/zero's first byte is
// no line start; a pipe whose writer stays open after an end-of-file record
// (with no line end yet) is accepted without waiting for more.
TEST(CliFiles, CheckJudgesEndlessInputAsItArrives) {
  const Outcome zero = RunCli({"check", "/dev/zero"});
  EXPECT_EQ(zero.status, kExitBadHex) << Diagnostics(zero);
  EXPECT_TRUE(Contains(zero.out, "-4: line 1, column 1: a line begins with the byte 0x00"))
      << Diagnostics(zero);

  TempFolder folder;
  const std::string fifo = folder / "feed.hex";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int writer = open(fifo.c_str(), O_RDWR | O_CLOEXEC);  // held open for the whole run
  ASSERT_GE(writer, 0);
  const std::string arrived = ":020000041D00DD\r\n:0100000011EE\r\n:00000001FF";
  ASSERT_EQ(write(writer, arrived.data(), arrived.size()), static_cast<ssize_t>(arrived.size()));
  const Outcome piped = RunCli({"check", fifo});
  close(writer);
  EXPECT_EQ(piped.status, kExitOk) << Diagnostics(piped);
  EXPECT_TRUE(Contains(piped.out, "1: accepted")) << Diagnostics(piped);
}

TEST(CliFiles, ImageWritesTheImageLengthBytes) {
  TempFolder folder;
  const std::string sample = MakeSample(folder, "sample.hex", kSampleLength);
  const Outcome outcome =
      RunCli({"image", "sample.hex", "--output", "out.bin"}, folder.Path().string());
  ASSERT_EQ(outcome.status, kExitOk) << Diagnostics(outcome);
  // The sample's data ends one word before its image length; that word is
  // erased flash.
  EXPECT_EQ(ReadFile(folder / "out.bin"), SrecImage(folder, sample, kSampleLength));
}

// --output through a link writes the file it leads to; a device or a named
// pipe is written in place and stays what it was; a device that refuses the
// bytes is an output failure with the system's reason.
TEST(CliFiles, ImageOutputKeepsALinkADeviceOrAPipe) {
  TempFolder folder;
  MakeSample(folder, "sample.hex", kSampleLength);
  fs::create_directory(folder / "real");
  fs::create_symlink("real/image.bin", folder / "linked.bin");
  fs::create_symlink("/dev/full", folder / "full");
  ASSERT_EQ(mkfifo((folder / "pipe").c_str(), 0600), 0);
  const int reader = open((folder / "pipe").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);

  const Outcome linked =
      RunCli({"image", "sample.hex", "--output", "linked.bin"}, folder.Path().string());
  EXPECT_EQ(linked.status, kExitOk) << Diagnostics(linked);
  EXPECT_TRUE(Contains(linked.out, "bytes to " + folder / "real/image.bin" +
                                       " (the target of the link " + folder / "linked.bin" + ")"))
      << Diagnostics(linked);
  EXPECT_TRUE(fs::is_symlink(folder / "linked.bin"));
  EXPECT_EQ(ReadFile(folder / "real/image.bin").size(), static_cast<size_t>(kSampleLength));

  const Outcome full = RunCli({"image", "sample.hex", "--output", "full"}, folder.Path().string());
  EXPECT_EQ(full.status, kExitFileError) << Diagnostics(full);
  EXPECT_TRUE(Contains(full.err, "cannot write /dev/full: No space left on device"))
      << Diagnostics(full);
  EXPECT_TRUE(fs::is_symlink(folder / "full"));
  EXPECT_TRUE(fs::is_character_file("/dev/full"));
  // The JSON alone says why, too.
  const Outcome fullJson =
      RunCli({"--json", "image", "sample.hex", "--output", "full"}, folder.Path().string());
  EXPECT_EQ(fullJson.status, kExitFileError) << Diagnostics(fullJson);
  EXPECT_TRUE(
      Contains(fullJson.out, "\"error\":\"cannot write /dev/full: No space left on device\""))
      << Diagnostics(fullJson);

  const Outcome piped = RunCli({"image", "sample.hex", "--output", "pipe"}, folder.Path().string());
  EXPECT_EQ(piped.status, kExitOk) << Diagnostics(piped);
  EXPECT_TRUE(Contains(piped.out, "bytes into the named pipe " + folder / "pipe"))
      << Diagnostics(piped);
  std::string received(kSampleLength + 1, '\0');
  EXPECT_EQ(read(reader, received.data(), received.size()), kSampleLength);
  close(reader);
  EXPECT_TRUE(fs::is_fifo(folder / "pipe"));

  // Standard output into a pipe, by its name: the image is what the reader
  // gets (its link names "pipe:[N]", no path to replace).
  const Outcome toStdout =
      RunCli({"--quiet", "image", "sample.hex", "--output", "/dev/stdout"}, folder.Path().string());
  EXPECT_EQ(toStdout.status, kExitOk) << Diagnostics(toStdout);
  EXPECT_EQ(toStdout.out, SrecImage(folder, folder / "sample.hex", kSampleLength))
      << Diagnostics(toStdout);
}

// A read-only output file is not replaced behind its mode through the
// folder. Root writes any file, so as root the program runs as nobody.
TEST(CliFiles, ImageLeavesAReadOnlyFileAsItWas) {
  TempFolder folder;
  MakeSample(folder, "sample.hex", kSampleLength);
  WriteFile(folder / "kept.bin", "kept");
  ASSERT_EQ(chmod((folder / "kept.bin").c_str(), 0444), 0);
  std::vector<std::string> argv;
  if (geteuid() == 0) {
    if (!fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "no setpriv to run as nobody";
    ASSERT_EQ(chown(folder.Path().c_str(), 65534, 65534), 0);
    ASSERT_EQ(chown((folder / "kept.bin").c_str(), 65534, 65534), 0);
    argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  }
  for (const char* arg : {kCliPath, "image", "sample.hex", "--output", "kept.bin"}) {
    argv.push_back(arg);
  }
  const Outcome outcome = RunProgram(argv, folder.Path().string());
  EXPECT_EQ(outcome.status, kExitFileError) << Diagnostics(outcome);
  EXPECT_TRUE(Contains(outcome.err, "cannot write " + folder / "kept.bin" + ": Permission denied"))
      << Diagnostics(outcome);
  EXPECT_EQ(ReadFile(folder / "kept.bin"), "kept");
}

// Under a file size limit (ulimit -f) the write fails as on a full disk:
// the tool says so with the system's reason and exits with status 8, the
// part it wrote is removed, and a file that was there is left whole.
TEST(CliFiles, ImageUnderAFileSizeLimitFailsAndLeavesNoPart) {
  for (const bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "over an older file" : "a new file");
    TempFolder folder;
    MakeSample(folder, "sample.hex", kSampleLength);
    if (existing) WriteFile(folder / "out.bin", "older");
    // 1 KiB, less than the image.
    const Outcome outcome = RunProgram({"/bin/bash", "-c", "ulimit -f 1; exec \"$0\" \"$@\"",
                                        kCliPath, "image", "sample.hex", "--output", "out.bin"},
                                       folder.Path().string());
    EXPECT_EQ(outcome.status, kExitFileError) << Diagnostics(outcome);
    EXPECT_TRUE(Contains(outcome.err, "cannot write " + folder / "out.bin" + ": File too large"))
        << Diagnostics(outcome);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder.Path())) {
      left.push_back(entry.path().filename().string());
    }
    std::sort(left.begin(), left.end());
    const std::vector<std::string> kept = existing
                                              ? std::vector<std::string>{"out.bin", "sample.hex"}
                                              : std::vector<std::string>{"sample.hex"};
    EXPECT_EQ(left, kept);
    if (existing) {
      EXPECT_EQ(ReadFile(folder / "out.bin"), "older");
    }
  }
}

TEST(CliFiles, ImageRefusesBadFilesAndFilesWithoutFlashData) {
  TempFolder folder;
  WriteFile(folder / "bad.hex", ":00000001FE\n");
  // Data below program flash only: accepted by the check, nothing imported.
  WriteFile(folder / "elsewhere.hex", ":020000049D005D\n:0100000011EE\n:00000001FF\n");
  const struct {
    const char* file;
    const char* text;
  } cases[] = {{"bad.hex", "Hex File Error..."}, {"elsewhere.hex", "NO Hex Data Available"}};
  for (const auto& c : cases) {
    const Outcome outcome =
        RunCli({"image", c.file, "--output", "out.bin"}, folder.Path().string());
    EXPECT_EQ(outcome.status, kExitBadHex) << c.file << "\n" << Diagnostics(outcome);
    EXPECT_TRUE(Contains(outcome.All(), c.text)) << c.file << "\n" << Diagnostics(outcome);
    EXPECT_FALSE(fs::exists(folder / "out.bin")) << c.file;
  }
}

// Data the device would not get is named, by check, image and write alike;
// data at the flash's wire addresses gets a hint that it is the same flash;
// a file with no data in program flash fails the check as it fails a write.
TEST(CliFiles, DataOutsideProgramFlashIsNamed) {
  using testing::DataRecord;
  using testing::UpperAddress;
  TempFolder folder;
  // 16 bytes in flash; 20 in the boot flash at 0x1FC00000, in two records
  // that follow on from each other.
  WriteFile(folder / "mixed.hex",
            UpperAddress(0x1D00) + DataRecord(0, std::vector<uint8_t>(16, 1)) +
                UpperAddress(0x1FC0) + DataRecord(0, std::vector<uint8_t>(16, 2)) +
                DataRecord(0x10, {3, 3, 3, 3}) + testing::kEndRecord);
  WriteFile(folder / "wire.hex",
            UpperAddress(0x9D00) + DataRecord(0x100, {1, 2, 3, 4}) + testing::kEndRecord);
  WriteFile(folder / "elsewhere.hex",
            UpperAddress(0x0800) + DataRecord(0, {1}) + testing::kEndRecord);
  const std::string leftOut =
      "20 bytes outside program flash (0x1D000000 to 0x1D08FFFF) are left out: 0x1FC00000 to "
      "0x1FC00013 (20 bytes)";
  const std::string wireHint =
      "hint: " + folder / "wire.hex" +
      ": 0x9D000000 to 0x9D08FFFF is program flash at the address the boot loader is sent, the "
      "same flash as 0x1D000000 to 0x1D08FFFF";
  const std::string noData = "no data records in program flash";
  const struct {
    std::vector<std::string> args;
    int status;
    std::vector<std::string> said;  // on standard error
  } cases[] = {
      {{"check", "mixed.hex"}, kExitOk, {"warning: " + folder / "mixed.hex" + ": " + leftOut}},
      {{"image", "mixed.hex", "--output", "out.bin"}, kExitOk, {leftOut}},
      {{"--simulate", "write", "mixed.hex"}, kExitOk, {leftOut}},
      {{"check", "wire.hex"}, kExitBadHex, {wireHint, noData}},
      {{"--simulate", "write", "wire.hex"}, kExitBadHex, {wireHint, noData}},
      {{"check", "elsewhere.hex"}, kExitBadHex, {"0x08000000 to 0x08000000 (1 byte)", noData}},
      {{"--simulate", "write", "elsewhere.hex"}, kExitBadHex, {noData}},
  };
  for (const auto& c : cases) {
    const Outcome outcome = RunCli(c.args, folder.Path().string());
    EXPECT_EQ(outcome.status, c.status) << c.args[0] << " " << c.args[1] << "\n"
                                        << Diagnostics(outcome);
    for (const std::string& text : c.said) {
      EXPECT_TRUE(Contains(outcome.err, text)) << text << "\n" << Diagnostics(outcome);
    }
  }
  // Data elsewhere than at the wire addresses gets no hint.
  EXPECT_FALSE(Contains(RunCli({"check", "mixed.hex"}, folder.Path().string()).err, "hint:"));
  // The JSON carries the warning; the image holds the flash's 16 bytes only.
  const Outcome json = RunCli({"--json", "check", "mixed.hex"}, folder.Path().string());
  EXPECT_TRUE(Contains(json.out, "\"warnings\":[\"" + folder / "mixed.hex" + ": " + leftOut))
      << Diagnostics(json);
  EXPECT_EQ(ReadFile(folder / "out.bin"), std::string(16, '\x01') + std::string(4, '\xFF'));
}

// ------------------------------------------------------------- commands

TEST(CliDevice, InfoShowsVersionFlashSizeAndDeviceId) {
  TempFolder folder;
  Sim sim(folder, "dev",
          {"--major", "2", "--minor", "7", "--device-id", "99", "--flash-size", "131072"});
  const Outcome outcome = RunCli({"--port", sim.Path(), "info"});
  ASSERT_EQ(outcome.status, kExitOk) << Diagnostics(outcome);
  for (const char* text : {"Device found...", "Corvax BL V2.7", "Flash size: 131072 bytes",
                           "Device id: 99", "Device name: (not listed in DEVICELIST)"}) {
    EXPECT_TRUE(Contains(outcome.out, text)) << text << "\n" << Diagnostics(outcome);
  }
}

TEST(CliDevice, WriteEraseVerifyAndRunTheSampleFirmware) {
  TempFolder folder;
  const std::string sample = MakeSample(folder, "sample.hex", kSampleLength);
  Sim sim(folder, "dev");

  const Outcome written = RunCli({"--port", sim.Path(), "write", "--erase", sample});
  ASSERT_EQ(written.status, kExitOk) << Diagnostics(written);
  for (const char* text :
       {"HEX file imported...", "ERASING.....", "Erase SUCCESS", "PROGRAMMING.....", "Programming",
        "Verifing", "Verify SUCCESS", "SUCCESS", "4096 bytes in"}) {
    EXPECT_TRUE(Contains(written.out, text)) << text << "\n" << Diagnostics(written);
  }
  // Not a terminal: plain progress lines with percent and bytes.
  EXPECT_TRUE(Contains(written.out, "50%  2048/4096 bytes")) << Diagnostics(written);

  const Outcome verified = RunCli({"--port", sim.Path(), "verify", sample});
  EXPECT_EQ(verified.status, kExitOk) << Diagnostics(verified);
  EXPECT_TRUE(Contains(verified.out, "Verifying.....")) << Diagnostics(verified);

  const Outcome erased = RunCli({"--port", sim.Path(), "erase"});
  EXPECT_EQ(erased.status, kExitOk) << Diagnostics(erased);
  EXPECT_TRUE(Contains(erased.out, "Erase SUCCESS")) << Diagnostics(erased);
  // The erase left the flash blank, so the image no longer verifies.
  const Outcome stale = RunCli({"--port", sim.Path(), "verify", sample});
  EXPECT_EQ(stale.status, kExitVerifyMismatch) << Diagnostics(stale);

  ASSERT_EQ(RunCli({"--port", sim.Path(), "--quiet", "write", sample}).status, kExitOk);
  const Outcome ran = RunCli({"--port", sim.Path(), "run"});
  EXPECT_EQ(ran.status, kExitOk) << Diagnostics(ran);
  EXPECT_TRUE(Contains(ran.out, "Switched to Run Mode")) << Diagnostics(ran);
  EXPECT_TRUE(Contains(ran.out, "Run mode is set...")) << Diagnostics(ran);

  const std::string flash = sim.Flash();
  ASSERT_GE(flash.size(), static_cast<size_t>(kSampleLength));
  EXPECT_EQ(flash.substr(0, kSampleLength), SrecImage(folder, sample, kSampleLength));
}

// A session that ended in the middle of a verify leaves the reply it was
// waiting for on the line; the next command must not take it for an answer.
TEST(CliDevice, ASessionCutShortLeavesNothingForTheNext) {
  TempFolder folder;
  const std::string sample = MakeSample(folder, "sample.hex", kSampleLength);
  Sim sim(folder, "dev");
  ASSERT_EQ(RunCli({"--port", sim.Path(), "--quiet", "write", sample}).status, kExitOk);
  {
    Child cut({kCliPath, "--port", sim.Path(), "verify", sample}, "");
    // The first block verified; the next block's read request goes out at
    // once and its reply arrives within the 300 ms that the verify waits.
    ASSERT_TRUE(cut.Collect(std::chrono::steady_clock::now() + kProgramDeadline, "Verifing  1"));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    cut.Signal(SIGKILL);
    cut.Wait();
  }
  const Outcome next = RunCli({"--port", sim.Path(), "info"});
  EXPECT_EQ(next.status, kExitOk) << Diagnostics(next);
  EXPECT_TRUE(Contains(next.out, "Corvax BL V1.2")) << Diagnostics(next);
}

// An erase that the tool stopped waiting for ends during the next
// connection, and its reply reaches the line after the synchronisation's
// answer: it must not be taken for the version reply (once that gave
// "V252.0", 65539 bytes of flash and id 0, with success).
TEST(CliDevice, ALateEraseReplyIsNotTakenForTheVersion) {
  TempFolder folder;
  Sim sim(folder, "dev", {"--erase-ms", "1500"});
  {
    Child cut({kCliPath, "--port", sim.Path(), "erase"}, "");
    ASSERT_TRUE(cut.Collect(std::chrono::steady_clock::now() + kProgramDeadline, "Erasing"));
    cut.Signal(SIGKILL);
    cut.Wait();
  }
  const Outcome next = RunCli({"--port", sim.Path(), "info"});
  EXPECT_EQ(next.status, kExitOk) << Diagnostics(next);
  EXPECT_TRUE(Contains(next.out, "Corvax BL V1.2")) << Diagnostics(next);
  EXPECT_TRUE(Contains(next.out, "Flash size: 524288 bytes")) << Diagnostics(next);
}

TEST(CliDevice, ProgressIsRedrawnInPlaceOnATerminal) {
  TempFolder folder;
  const std::string sample = MakeSample(folder, "sample.hex", 2048);
  Sim sim(folder, "dev");
  // The window's pacing, 300 ms a block read back: a verify long enough for
  // the bar to be drawn and redrawn.
  const Outcome outcome =
      RunCliOnTerminal({"--port", sim.Path(), "--read-wait", "300", "write", sample});
  EXPECT_EQ(outcome.status, kExitOk) << Diagnostics(outcome);
  // A bar, then the cursor back over it and the rest of the screen cleared
  // before the next text or bar.
  EXPECT_TRUE(Contains(outcome.out, "Verifing [")) << Diagnostics(outcome);
  EXPECT_TRUE(Contains(outcome.out, "bytes")) << Diagnostics(outcome);
  EXPECT_TRUE(Contains(outcome.out, "\x1b[1A\r\x1b[J")) << Diagnostics(outcome);
  EXPECT_TRUE(Contains(outcome.out, "Verify SUCCESS")) << Diagnostics(outcome);
}

TEST(CliDevice, QuietPrintsNothingOnSuccess) {
  TempFolder folder;
  Sim sim(folder, "dev");
  const Outcome outcome = RunCli({"--port", sim.Path(), "--quiet", "info"});
  EXPECT_EQ(outcome.status, kExitOk) << Diagnostics(outcome);
  EXPECT_EQ(outcome.All(), "");
}

TEST(CliDevice, ReadThenImageGivesBackTheBytesWritten) {
  TempFolder folder;
  const std::string sample = MakeSample(folder, "sample.hex", kSampleLength, 77);
  Sim sim(folder, "dev");
  ASSERT_EQ(RunCli({"--port", sim.Path(), "--quiet", "write", sample}).status, kExitOk);

  const Outcome read =
      RunCli({"--port", sim.Path(), "read", "--size", "4096", "back.hex"}, folder.Path().string());
  ASSERT_EQ(read.status, kExitOk) << Diagnostics(read);
  EXPECT_TRUE(Contains(read.out, "Read SUCCESS")) << Diagnostics(read);
  const std::string expected = SrecImage(folder, sample, kSampleLength);
  // srec_cat reads the file back to the same bytes...
  EXPECT_EQ(SrecImage(folder, folder / "back.hex", kSampleLength), expected);
  // ...and so does the tool's own import; the image length adds one word.
  const Outcome image =
      RunCli({"image", "back.hex", "--output", "back.bin"}, folder.Path().string());
  ASSERT_EQ(image.status, kExitOk) << Diagnostics(image);
  const std::string bytes = ReadFile(folder / "back.bin");
  ASSERT_EQ(bytes.size(), static_cast<size_t>(kSampleLength + 4));
  EXPECT_EQ(bytes.substr(0, kSampleLength), expected);

  // The read-back leaves out the records of erased bytes (the sample's
  // blank block, 0x1D000A00 to 0x1D000BFF), which the import fills in
  // anyway; --keep-blank writes them.
  const std::string blankRecord = ":100A0000" + std::string(32, 'F');
  EXPECT_FALSE(Contains(ReadFile(folder / "back.hex"), blankRecord));
  const Outcome kept =
      RunCli({"--port", sim.Path(), "read", "--size", "4096", "--keep-blank", "kept.hex"},
             folder.Path().string());
  ASSERT_EQ(kept.status, kExitOk) << Diagnostics(kept);
  EXPECT_TRUE(Contains(ReadFile(folder / "kept.hex"), blankRecord));
  EXPECT_EQ(SrecImage(folder, folder / "kept.hex", kSampleLength), expected);

  // Read into a link: the file it leads to gets the HEX, the link stays.
  fs::create_directory(folder / "kept");
  fs::create_symlink("kept/linked.hex", folder / "linked.hex");
  const Outcome linked = RunCli({"--port", sim.Path(), "read", "--size", "4096", "linked.hex"},
                                folder.Path().string());
  ASSERT_EQ(linked.status, kExitOk) << Diagnostics(linked);
  EXPECT_TRUE(Contains(linked.out, "Wrote 4096 bytes to " + folder / "kept/linked.hex" +
                                       " (the target of the link " + folder / "linked.hex" + ")"))
      << Diagnostics(linked);
  EXPECT_TRUE(fs::is_symlink(folder / "linked.hex"));
  EXPECT_EQ(ReadFile(folder / "kept/linked.hex"), ReadFile(folder / "back.hex"));
}

// What a read brings back would be lost on an output that cannot take it:
// that is found before any port is opened (the port here does not exist,
// and the failure is not about it).
TEST(CliDevice, ReadRefusesAnOutputItCannotWriteBeforeTheDevice) {
  TempFolder folder;
  fs::create_directory(folder / "folder.hex");
  const struct {
    std::string output;
    std::string reason;
  } cases[] = {
      {folder / "no-such-folder/x.hex",
       "cannot write " + folder / "no-such-folder/x.hex" + ": No such file or directory"},
      {folder / "folder.hex", "cannot write " + folder / "folder.hex" + ": is a folder"},
  };
  for (const auto& c : cases) {
    const Outcome outcome = RunCli({"--json", "--port", folder / "no-port", "read", c.output});
    EXPECT_EQ(outcome.status, kExitFileError) << Diagnostics(outcome);
    EXPECT_TRUE(Contains(outcome.err, "flashdesk-cli: " + c.reason)) << Diagnostics(outcome);
    EXPECT_TRUE(Contains(outcome.out, "\"error\":\"" + c.reason + "\"")) << Diagnostics(outcome);
    EXPECT_FALSE(Contains(outcome.All(), "Failed to open port")) << Diagnostics(outcome);
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(folder.Path()), fs::directory_iterator()), 1)
      << "no probe file is left behind";
}

// Flash takes a write only where it is erased: write erases first; with
// --no-erase a write over another image fails its read-back, as on a
// device; --erase, from before erasing was the default, is still taken.
TEST(CliDevice, WriteErasesFirstUnlessToldNot) {
  constexpr int kLength = 1024;
  TempFolder folder;
  const std::string first = MakeSample(folder, "first.hex", kLength, 1);
  const std::string second = MakeSample(folder, "second.hex", kLength, 2);
  Sim sim(folder, "dev");
  ASSERT_EQ(RunCli({"--port", sim.Path(), "--quiet", "write", first}).status, kExitOk);

  const Outcome unerased = RunCli({"--port", sim.Path(), "write", "--no-erase", second});
  EXPECT_EQ(unerased.status, kExitVerifyMismatch) << Diagnostics(unerased);
  EXPECT_TRUE(Contains(unerased.out, "Verify Error at 0x9D")) << Diagnostics(unerased);
  EXPECT_FALSE(Contains(unerased.out, "ERASING")) << Diagnostics(unerased);

  const Outcome erased = RunCli({"--port", sim.Path(), "write", second});
  EXPECT_EQ(erased.status, kExitOk) << Diagnostics(erased);
  EXPECT_TRUE(Contains(erased.out, "Erase SUCCESS")) << Diagnostics(erased);
  const Outcome asked = RunCli({"--port", sim.Path(), "--quiet", "write", "--erase", first});
  EXPECT_EQ(asked.status, kExitOk) << Diagnostics(asked);
  EXPECT_EQ(sim.Flash().substr(0, kLength), SrecImage(folder, first, kLength));
}

TEST(CliDevice, TraceShowsEveryFrameOnStandardError) {
  TempFolder folder;
  Sim sim(folder, "dev");
  const Outcome outcome = RunCli({"--port", sim.Path(), "--trace", "info"});
  ASSERT_EQ(outcome.status, kExitOk) << Diagnostics(outcome);
  EXPECT_TRUE(Contains(outcome.err, "> 09 00 02 00")) << Diagnostics(outcome);
  EXPECT_TRUE(Contains(outcome.err, "< 00 00 08 00 01 02 2A")) << Diagnostics(outcome);
  EXPECT_FALSE(Contains(outcome.out, "> 09")) << Diagnostics(outcome);
}

TEST(CliDevice, JsonPutsOneResultOnStandardOutput) {
  TempFolder folder;
  Sim sim(folder, "dev");
  const Outcome outcome = RunCli({"--port", sim.Path(), "--json", "info"});
  ASSERT_EQ(outcome.status, kExitOk) << Diagnostics(outcome);
  EXPECT_EQ(std::count(outcome.out.begin(), outcome.out.end(), '\n'), 1) << Diagnostics(outcome);
  for (const char* field : {"\"ok\":true", "\"exit\":0", "\"version\":\"Corvax BL V1.2\"",
                            "\"flashSize\":524288", "\"deviceId\":42"}) {
    EXPECT_TRUE(Contains(outcome.out, field)) << field << "\n" << Diagnostics(outcome);
  }
  EXPECT_TRUE(Contains(outcome.err, "Device found...")) << Diagnostics(outcome);
}

// A result that names no device still says why, in the system's words
// where the system gave them.
TEST(CliDevice, JsonFailuresCarryTheReason) {
  TempFolder folder;
  const Outcome missing = RunCli({"--json", "--simulate", "write", folder / "missing.hex"});
  EXPECT_EQ(missing.status, kExitBadHex) << Diagnostics(missing);
  EXPECT_TRUE(Contains(missing.out,
                       "\"ok\":false,\"exit\":3,\"outcome\":\"Invalid HEX file...\","
                       "\"error\":\"" +
                           folder / "missing.hex" +
                           ": the file cannot be opened or read: No such file or "
                           "directory (-6)\""))
      << Diagnostics(missing);
}

TEST(CliDevice, SimulateRunsTheWholeJobInOneProcess) {
  TempFolder folder;
  const std::string sample = MakeSample(folder, "sample.hex", 1024);
  const Outcome outcome = RunCli({"--simulate", "write", sample});
  EXPECT_EQ(outcome.status, kExitOk) << Diagnostics(outcome);
  EXPECT_TRUE(Contains(outcome.out, "Verify SUCCESS")) << Diagnostics(outcome);
  // Its JSON names the device as the text does, not by a pseudo-terminal
  // of this run.
  const Outcome json = RunCli({"--simulate", "--json", "info"});
  EXPECT_EQ(json.status, kExitOk) << Diagnostics(json);
  EXPECT_TRUE(Contains(json.out, "\"port\":\"simulated device\"")) << Diagnostics(json);
}

// ------------------------------------------------------------- failures

// A case's simulator options with "IMAGE" standing for a raw file of the
// sample's image bytes, made in `folder`.
std::vector<std::string> WithSampleImage(const TempFolder& folder, const std::string& sample,
                                         std::vector<std::string> options) {
  for (auto& option : options) {
    if (option != "IMAGE") continue;
    option = folder / "image.bin";
    WriteFile(option, SrecImage(folder, sample, kSampleLength));
  }
  return options;
}

struct FailureCase {
  const char* name;
  std::vector<std::string> simOptions;  // "IMAGE" stands for the sample's bytes
  std::vector<std::string> command;     // "SAMPLE" stands for the sample's path
  int status;
  std::vector<const char*> texts;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class CliFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(CliFailure, ExitsWithItsStatusAndSaysWhy) {
  const FailureCase& c = GetParam();
  TempFolder folder;
  const std::string sample = MakeSample(folder, "sample.hex", kSampleLength);
  const std::vector<std::string> simOptions = WithSampleImage(folder, sample, c.simOptions);
  Sim sim(folder, "dev", simOptions);
  std::vector<std::string> args = {"--port", sim.Path()};
  for (const auto& arg : c.command) args.push_back(arg == "SAMPLE" ? sample : arg);
  const Outcome outcome = RunCli(args);
  EXPECT_EQ(outcome.status, c.status) << Diagnostics(outcome);
  for (const char* text : c.texts) {
    EXPECT_TRUE(Contains(outcome.All(), text)) << text << "\n" << Diagnostics(outcome);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliFailure,
    ::testing::Values(
        FailureCase{"VerifyMismatch",
                    {"--load", "IMAGE", "--wrong-byte-at", "0x210"},
                    {"verify", "SAMPLE"},
                    kExitVerifyMismatch,
                    {"flashdesk: Verify Error at 0x9D000210", "Verify ERROR"}},
        FailureCase{"WriteMismatch",
                    {"--wrong-byte-at", "0x210"},
                    {"write", "SAMPLE"},
                    kExitVerifyMismatch,
                    {"Verify Error at 0x9D000210", "Failed to write device..."}},
        FailureCase{"ConfirmationRefused",
                    {"--confirm-status", "0x45"},
                    {"write", "SAMPLE"},
                    kExitDeviceFailed,
                    {"Verify SUCCESS", "Failed to write device...",
                     "refused the confirmation with status 0x45 ('E')"}},
        // Request 3 is block 1's read; on a loaded machine, where a late
        // version reply was asked for again, block 0's.
        FailureCase{"ReadBackUnanswered",
                    {"--load", "IMAGE", "--drop-reply", "3"},
                    {"verify", "SAMPLE"},
                    kExitDeviceFailed,
                    {"Verify ERROR", "no reply to the read-back of block ", " in 3 attempts ("}},
        // A reply too short to hold the flash size, version and id is no
        // version reply; --json gives the same detail.
        FailureCase{"ShortVersionReply",
                    {"--version-bytes", "4"},
                    {"--json", "info"},
                    kExitNoVersion,
                    {"No firmware version available...",
                     "\"detail\":\"the boot loader sent no valid version reply; a version reply of "
                     "4 bytes holds no version"}},
        FailureCase{"ImageLargerThanFlash",
                    {"--flash-size", "1024"},
                    {"write", "SAMPLE"},
                    kExitDeviceFailed,
                    {"Memory Size Error: Code Size is bigger than the available Flash memory",
                     "Failed to write device..."}},
        FailureCase{"ReadBeyondFlash",
                    {"--flash-size", "1024"},
                    {"read", "--size", "2048", "x.hex"},
                    kExitDeviceFailed,
                    {"the device's flash holds 1024 bytes"}},
        FailureCase{"NoSync",
                    {"--no-sync"},
                    {"info"},
                    kExitNoSync,
                    {"No Comms...", "No Device Found", "no answer to 1000 synchronisation bytes"}}),
    [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------- real adapters

// A USB adapter holds the device's bytes back (its latency timer) and hands
// them over in packets. At 1 and 4 ms a reply held back in two parts still
// reaches the link within its 5 ms read time-out; at 16 ms it does not, and
// the tool is told the hold-back so that it reads a reply once it is whole.
// Every command at the standard read wait, on a line paced at 115200 bit/s.
struct HoldBackCase {
  const char* name;
  std::vector<std::string> simOptions;
  std::vector<std::string> cliOptions;
};

void PrintTo(const HoldBackCase& c, std::ostream* os) { *os << c.name; }

class CliHoldBack : public ::testing::TestWithParam<HoldBackCase> {};

TEST_P(CliHoldBack, EveryCommandSucceeds) {
  const HoldBackCase& c = GetParam();
  TempFolder folder;
  const std::string sample = MakeSample(folder, "sample.hex", 1024);
  Sim sim(folder, "dev", Args({"--baud", "115200"}, c.simOptions));
  const std::vector<std::string> port = Args({"--port", sim.Path()}, c.cliOptions);
  const std::vector<std::vector<std::string>> commands = {
      {"info"}, {"write", "--erase", sample}, {"verify", sample}, {"erase"}, {"write", sample},
      {"run"}};
  for (const auto& command : commands) {
    const Outcome outcome = RunCli(Args(port, command));
    EXPECT_EQ(outcome.status, kExitOk) << command[0] << "\n" << Diagnostics(outcome);
  }
  EXPECT_EQ(sim.Flash().substr(0, 1024), SrecImage(folder, sample, 1024));
}

INSTANTIATE_TEST_SUITE_P(
    Adapters, CliHoldBack,
    ::testing::Values(HoldBackCase{"HoldBack1ms", {"--hold-back", "1"}, {}},
                      HoldBackCase{
                          "HoldBack4ms", {"--hold-back", "4", "--packet-bytes", "510"}, {}},
                      HoldBackCase{"HoldBack16ms", {"--hold-back", "16"}, {"--hold-back", "16"}}),
    [](const auto& info) { return std::string(info.param.name); });

// An adapter unplugged at any moment ends the command within moments, never
// with success, and the result says the port is gone.
struct UnplugCase {
  const char* name;
  std::vector<std::string> simOptions;  // "IMAGE" stands for the sample's bytes
  std::vector<std::string> command;     // "SAMPLE" stands for the sample's path
  const char* outcome;
};

void PrintTo(const UnplugCase& c, std::ostream* os) { *os << c.name; }

class CliUnplug : public ::testing::TestWithParam<UnplugCase> {};

TEST_P(CliUnplug, EndsAtOnceAndSaysThePortIsGone) {
  const UnplugCase& c = GetParam();
  TempFolder folder;
  const std::string sample = MakeSample(folder, "sample.hex", kSampleLength);
  const std::vector<std::string> simOptions = WithSampleImage(folder, sample, c.simOptions);
  Sim sim(folder, "dev", Args({"--hold-back", "4"}, simOptions));
  std::vector<std::string> args = {"--port", sim.Path()};
  for (const auto& arg : c.command) args.push_back(arg == "SAMPLE" ? sample : arg);
  const auto start = std::chrono::steady_clock::now();
  const Outcome outcome = RunCli(args);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_NE(outcome.status, kExitOk) << Diagnostics(outcome);
  EXPECT_TRUE(Contains(outcome.out, std::string("FAILED (") + c.outcome)) << Diagnostics(outcome);
  EXPECT_TRUE(Contains(outcome.out, "the port is gone (Input/output error)"))
      << Diagnostics(outcome);
  // Polling a vanished port for a written block's reply would take 600 x 10 ms.
  EXPECT_LT(elapsed, std::chrono::seconds(5)) << Diagnostics(outcome);
}

INSTANTIATE_TEST_SUITE_P(
    Moments, CliUnplug,
    ::testing::Values(
        UnplugCase{"DuringSync", {"--no-sync", "--unplug-after-bytes", "20"}, {"info"}, "No Comms"},
        UnplugCase{"AtTheVersionRequest",
                   {"--close-after", "1"},
                   {"info"},
                   "No firmware version available"},
        UnplugCase{"DuringTheWriteOfBlock1",
                   {"--unplug-after-bytes", "700"},
                   {"write", "SAMPLE"},
                   "Failed to write device"},
        UnplugCase{"DuringTheVerify",
                   {"--load", "IMAGE", "--close-after-read", "2"},
                   {"verify", "SAMPLE"},
                   "Verify ERROR"},
        UnplugCase{"DuringTheErase",
                   {"--erase-ms", "3000", "--unplug-after-ms", "400"},
                   {"write", "--erase", "SAMPLE"},
                   "Erase Error"}),
    [](const auto& info) { return std::string(info.param.name); });

// The adapter goes away once the device has answered the connection, so
// the run request meets a port that is gone. The window shows what a run
// shows, as it always has; the tool says the request was not sent, with the
// system's error, and exits with status 1. The device is played here, on a
// pseudo-terminal: it answers the synchronisation and the version request,
// then sends noise, which the tool reads as late replies to drop for as long
// as it comes; once the tool has shown the version, the noise stops and the
// device hangs up.
TEST(CliRun, ARunRequestThatCannotBeSentIsAFailure) {
  using sim::testing::Bytes;
  using sim::testing::Frame;
  using sim::testing::Hex;
  testing::PtyPair line;
  Child tool({kCliPath, "--port", line.DevicePath(), "run"}, "");
  const auto deadline = std::chrono::steady_clock::now() + kProgramDeadline;
  const auto left = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                 std::chrono::steady_clock::now());
  };
  ASSERT_EQ(line.Receive(1, left()), Bytes{0x55}) << "no synchronisation byte";
  line.Send({0x55});
  // More synchronisation bytes may come (an answer late on a loaded
  // machine), then the version request.
  const Bytes versionEnd = Hex("09 00 02 00 F5 04");
  Bytes got;
  while (got.size() < versionEnd.size() ||
         !std::equal(versionEnd.begin(), versionEnd.end(), got.end() - versionEnd.size())) {
    const Bytes more = line.Receive(1, left());
    ASSERT_FALSE(more.empty()) << "no version request: " << sim::testing::ToHex(got);
    got.push_back(more[0]);
  }
  line.Send(Frame(Hex("00 00 08 00 01 02 2A")));
  // Frames longer than any reply, back to back: each costs the tool the
  // reading of hundreds of bytes.
  std::atomic<bool> hangUp{false};
  std::thread noise([&] {
    const Bytes frame = Frame(Bytes(600, 0x11));
    while (!hangUp) {
      pollfd out{line.Master(), POLLOUT, 0};
      if (::poll(&out, 1, 10) > 0 && ::write(line.Master(), frame.data(), frame.size()) < 0 &&
          errno != EAGAIN) {
        break;
      }
    }
  });
  const bool shown = tool.Collect(deadline, "Firmware: Corvax BL V1.2");
  hangUp = true;
  noise.join();
  line.CloseMaster();
  ASSERT_TRUE(shown) << tool.out << tool.err;
  ASSERT_TRUE(tool.Collect(deadline));
  const int status = tool.Wait();
  const std::string all = tool.out + tool.err;
  EXPECT_EQ(status, kExitDeviceFailed) << all;
  EXPECT_TRUE(Contains(tool.out, "Run mode is set...")) << all;
  EXPECT_TRUE(Contains(all, "the run request could not be sent (Input/output error)")) << all;
}

TEST(CliOpen, SaysWhyThePortDidNotOpen) {
  TempFolder folder;
  Sim sim(folder, "dev");
  const Outcome missing = RunCli({"--port", folder / "nothing-here", "info"});
  EXPECT_EQ(missing.status, kExitOpenFailed) << Diagnostics(missing);
  EXPECT_TRUE(Contains(missing.out, "Failed to open port...")) << Diagnostics(missing);
  EXPECT_TRUE(Contains(missing.out, "no such device")) << Diagnostics(missing);

  // Another program holds the port.
  const int holder = open(sim.Path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
  const Outcome busy = RunCli({"--port", sim.Path(), "info"});
  close(holder);
  EXPECT_EQ(busy.status, kExitOpenFailed) << Diagnostics(busy);
  EXPECT_TRUE(Contains(busy.out, "busy: another program holds")) << Diagnostics(busy);

  // A name that is there with nothing behind it (open gives ENXIO, as
  // /dev/tty does without a controlling terminal; here a socket), and no
  // name at all.
  const std::string socketPath = folder / "socket";
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  socketPath.copy(address.sun_path, sizeof address.sun_path - 1);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const struct {
    std::string port;
    std::string reason;
  } reasons[] = {{socketPath, "no device behind " + socketPath},
                 {"", "no port name: --port needs"}};
  for (const auto& c : reasons) {
    const Outcome outcome = RunCli({"--port", c.port, "info"});
    EXPECT_EQ(outcome.status, kExitOpenFailed) << Diagnostics(outcome);
    EXPECT_TRUE(Contains(outcome.out, c.reason)) << Diagnostics(outcome);
    EXPECT_FALSE(Contains(outcome.out, "does not exist")) << Diagnostics(outcome);
  }
  close(listener);
}

TEST(CliUsage, BadCommandLinesExitWithTheUsageStatus) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"bogus"},
      {"write"},
      {"--baud", "0", "info"},
      {"--read-wait", "301", "info"},
      {"--simulate", "--port", "/dev/null", "info"},
      {"--port", "/dev/a", "--port", "/dev/b", "read", "x.hex"},
      {"--port", "/dev/a", "--port", "/dev/./a", "write", "x.hex"},
      {"--port", "COM3", "--port", "COM3", "station", "x.hex"},
      {"image", "x.hex"},
      {"image", "x.hex", "--output", ""},
      {"--simulate", "read", ""},
      {"--port", "COM10", "info"},
      {"--port", "com0", "info"},
      {"--port", "COM3", "save", "--map", "/dev/ttyUSB0\nportindex=9"},
  };
  for (const auto& args : cases) {
    const Outcome outcome = RunCli(args);
    std::string joined;
    for (const auto& arg : args) joined += arg + " ";
    EXPECT_EQ(outcome.status, kExitUsage) << joined << "\n" << Diagnostics(outcome);
  }
  // The same device under two names would be opened twice, the second
  // open then blaming another program.
  TempFolder folder;
  fs::create_symlink("/dev/null", folder / "null");
  const Outcome twice = RunCli({"--port", folder / "null", "--port", "/dev/null", "info"});
  EXPECT_EQ(twice.status, kExitUsage) << Diagnostics(twice);
  EXPECT_TRUE(Contains(twice.err, "are the same device")) << Diagnostics(twice);
  // A number out of range names the range in words a user can read.
  const Outcome size = RunCli({"--simulate", "read", "x.hex", "--size", "0"});
  EXPECT_EQ(size.status, kExitUsage) << Diagnostics(size);
  EXPECT_TRUE(Contains(size.All(), "not in range 1 to 2147483647")) << Diagnostics(size);
  const Outcome help = RunCli({"--help"});
  EXPECT_EQ(help.status, kExitOk);
  EXPECT_TRUE(Contains(help.out, "7  verify mismatch")) << Diagnostics(help);
}

// ------------------------------------------------------------ gang mode

TEST(CliGang, FlashesEveryPortAtOnceAndReportsEachDevice) {
  TempFolder folder;
  const std::string sample = MakeSample(folder, "sample.hex", kSampleLength);
  Sim good1(folder, "good1");
  Sim bad(folder, "bad", {"--wrong-byte-at", "0x10"});
  Sim good2(folder, "good2");

  const Outcome outcome = RunCli(
      {"--port", good1.Path(), "--port", bad.Path(), "--port", good2.Path(), "write", sample});
  EXPECT_EQ(outcome.status, kExitVerifyMismatch) << Diagnostics(outcome);
  // Every line carries its device's name; the last three are the results,
  // in the order of the ports.
  EXPECT_TRUE(Contains(outcome.out, "[" + bad.Path() + "] flashdesk: Verify Error at 0x9D000010"))
      << Diagnostics(outcome);
  std::vector<std::string> lines;
  std::string line;
  for (const char c : outcome.out) {
    if (c != '\n') {
      line += c;
      continue;
    }
    lines.push_back(line);
    line.clear();
  }
  ASSERT_GE(lines.size(), 3u) << Diagnostics(outcome);
  const std::vector<std::string> results(lines.end() - 3, lines.end());
  EXPECT_EQ(results[0].rfind(good1.Path() + ": OK (SUCCESS)", 0), 0u) << results[0];
  EXPECT_EQ(results[1].rfind(bad.Path() + ": FAILED (Failed to write device...) exit 7", 0), 0u)
      << results[1];
  EXPECT_EQ(results[2].rfind(good2.Path() + ": OK (SUCCESS)", 0), 0u) << results[2];

  const std::string expected = SrecImage(folder, sample, kSampleLength);
  EXPECT_EQ(good1.Flash().substr(0, kSampleLength), expected);
  EXPECT_EQ(good2.Flash().substr(0, kSampleLength), expected);
}

TEST(CliGang, JsonGivesOneResultPerDevice) {
  TempFolder folder;
  Sim sim(folder, "dev");
  const Outcome outcome =
      RunCli({"--json", "--port", sim.Path(), "--port", folder / "missing", "info"});
  EXPECT_EQ(outcome.status, kExitOpenFailed) << Diagnostics(outcome);
  EXPECT_EQ(std::count(outcome.out.begin(), outcome.out.end(), '\n'), 2) << Diagnostics(outcome);
  EXPECT_TRUE(Contains(outcome.out, "\"ok\":true")) << Diagnostics(outcome);
  EXPECT_TRUE(Contains(outcome.out, "\"ok\":false,\"exit\":4")) << Diagnostics(outcome);
}

// ------------------------------------------------------------- settings

// A copy of the program in a folder of its own, beside its own settings
// file and the link library.
class PrivateInstall {
 public:
  explicit PrivateInstall(const TempFolder& folder, bool withLibrary = true)
      : dir_(folder.Path() / "install") {
    fs::create_directories(dir_);
    fs::copy_file(kCliPath, dir_ / "flashdesk-cli");
    if (withLibrary) fs::create_symlink(FLASHDESK_LINK_LIBRARY, dir_ / kLinkLibraryName);
  }
  void Settings(const std::string& text) const { WriteFile(SettingsPath(), text); }
  std::string SettingsPath() const { return (dir_ / "flashdesk.INI").string(); }
  const fs::path& Dir() const { return dir_; }
  std::string Settings() const { return ReadFile(SettingsPath()); }
  Outcome Run(const std::vector<std::string>& args) const {
    std::vector<std::string> argv{(dir_ / "flashdesk-cli").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv);
  }

 private:
  fs::path dir_;
};

TEST(CliSettings, SavedPortMappedComEntryAndDeviceName) {
  TempFolder folder;
  Sim sim(folder, "dev", {"--device-id", "7"});
  PrivateInstall install(folder);
  install.Settings(
      "[VERURUVIDE]\nportindex=3\nbitrateindex=8\n[DEVICELIST]\n7=Bench board\n"
      "[PORTS]\nCOM3=" +
      sim.Path() + "\n");
  const Outcome saved = install.Run({"info"});
  EXPECT_EQ(saved.status, kExitOk) << Diagnostics(saved);
  EXPECT_TRUE(Contains(saved.out, "Device name: Bench board")) << Diagnostics(saved);

  const Outcome named = install.Run({"--port", "com3", "info"});
  EXPECT_EQ(named.status, kExitOk) << Diagnostics(named);

  const Outcome ports = install.Run({"ports"});
  EXPECT_EQ(ports.status, kExitOk) << Diagnostics(ports);
  EXPECT_TRUE(Contains(ports.out, "COM3")) << Diagnostics(ports);

  install.Settings("[DEVICELIST]\n7=Bench board\n");
  const Outcome none = install.Run({"info"});
  EXPECT_EQ(none.status, kExitUsage) << Diagnostics(none);
  EXPECT_TRUE(Contains(none.err, "no port given and none saved")) << Diagnostics(none);
}

// Only a regular file is read as the settings: a named pipe would hang every
// command (even `ports`), a device would be read for ever. Anything else is
// named, and its values read as missing.
TEST(CliSettings, ASettingsFileThatIsNoFileIsNamedAndNotRead) {
  TempFolder folder;
  PrivateInstall install(folder);
  const std::string ini = install.SettingsPath();
  const struct {
    const char* name;
    std::function<void()> make;
    const char* reason;
  } cases[] = {
      {"named pipe", [&] { ASSERT_EQ(mkfifo(ini.c_str(), 0600), 0); }, "is a named pipe"},
      {"link to a device", [&] { fs::create_symlink("/dev/null", ini); }, "is a device"},
      {"folder", [&] { fs::create_directory(ini); }, "is a folder"},
  };
  for (const auto& c : cases) {
    fs::remove_all(ini);
    c.make();
    const Outcome ports = install.Run({"ports"});
    EXPECT_EQ(ports.status, kExitOk) << c.name << "\n" << Diagnostics(ports);
    EXPECT_TRUE(Contains(ports.err, "the settings file " + ini + " " + c.reason +
                                        ", not a regular file: its values are not used"))
        << c.name << "\n"
        << Diagnostics(ports);
    const Outcome info = install.Run({"info"});
    EXPECT_EQ(info.status, kExitUsage) << c.name << "\n" << Diagnostics(info);
    EXPECT_TRUE(Contains(info.err, "no port given, and the saved one cannot be read"))
        << c.name << "\n"
        << Diagnostics(info);
  }
}

// A settings file the user may not read is said to be unreadable, not
// taken for one without a saved port. Root reads any file, so as root the
// program runs as nobody; in a folder it cannot write, the file beside the
// program is then the default under the user's own file (in a fresh home,
// not made yet), and it is that default which is said to be unreadable.
TEST(CliSettings, AnUnreadableSettingsFileIsSaidToBeUnreadable) {
  TempFolder folder;
  PrivateInstall install(folder);
  install.Settings("[VERURUVIDE]\nportindex=3\n");
  ASSERT_EQ(chmod(install.SettingsPath().c_str(), 0), 0);
  std::vector<std::string> argv;
  if (geteuid() == 0) {
    if (!fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "no setpriv to run as nobody";
    fs::permissions(folder.Path(), fs::perms::others_exec, fs::perm_options::add);
    fs::permissions(install.Dir(), fs::perms::others_exec, fs::perm_options::add);
    argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
            "--clear-groups",   "/usr/bin/env",  "HOME=" + folder / "home"};
  }
  argv.push_back((install.Dir() / "flashdesk-cli").string());
  argv.push_back("info");
  const Outcome outcome = RunProgram(argv);
  EXPECT_EQ(outcome.status, kExitUsage) << Diagnostics(outcome);
  EXPECT_TRUE(Contains(outcome.err, "the settings file " + install.SettingsPath() +
                                        " cannot be read (Permission denied)"))
      << Diagnostics(outcome);
  EXPECT_FALSE(Contains(outcome.err, "none saved")) << Diagnostics(outcome);
}

TEST(CliSettings, SaveKeepsTheChoicesAsTheWindowDoesForTheNextRun) {
  TempFolder folder;
  Sim sim(folder, "dev", {"--device-id", "7"});
  PrivateInstall install(folder);
  const std::string shipped = "[VERURUVIDE]\nportindex=1\nbitrateindex=8\n[DEVICELIST]\n7=Bench\n";
  install.Settings(shipped);

  const Outcome save =
      install.Run({"--port", "com4", "--baud", "57600", "save", "--map", sim.Path()});
  EXPECT_EQ(save.status, 0) << Diagnostics(save);
  EXPECT_TRUE(Contains(save.out, "Saved port COM4 (opening " + sim.Path() + ") and 57600 bit/s"))
      << Diagnostics(save);
  EXPECT_EQ(install.Settings(),
            "[VERURUVIDE]\nportindex=4\nbitrateindex=7\n[DEVICELIST]\n7=Bench\n\n[PORTS]\nCOM4=" +
                sim.Path() + "\n");
  const Outcome next = install.Run({"info"});
  EXPECT_EQ(next.status, 0) << Diagnostics(next);
  EXPECT_TRUE(Contains(next.out, "Device name: Bench")) << Diagnostics(next);

  const Outcome ports = install.Run({"ports"});
  EXPECT_TRUE(
      Contains(ports.out, "Settings file: " + (folder.Path() / "install/flashdesk.INI").string()))
      << Diagnostics(ports);

  const std::string before = install.Settings();
  const struct {
    std::vector<std::string> args;
    const char* message;
  } refused[] = {
      {{"save"}, "nothing to save"},
      {{"--port", "/dev/ttyUSB0", "save"}, "COM entry"},
      {{"--baud", "12345", "save"}, "the window's bit rates"},
      {{"save", "--map", "/dev/ttyUSB0"}, "needs the COM entry"},
      {{"--port", "COM1", "--port", "COM2", "save"}, "one --port"},
  };
  for (const auto& c : refused) {
    const Outcome outcome = install.Run(c.args);
    EXPECT_EQ(outcome.status, kExitUsage) << c.message << "\n" << Diagnostics(outcome);
    EXPECT_TRUE(Contains(outcome.err, c.message)) << Diagnostics(outcome);
  }
  EXPECT_EQ(install.Settings(), before);

  // The windows' wait, beside the saved choices.
  const Outcome wait = install.Run({"save", "--read-wait", "0"});
  EXPECT_EQ(wait.status, 0) << Diagnostics(wait);
  EXPECT_TRUE(Contains(wait.out, "Saved the read wait 0 ms")) << Diagnostics(wait);
  EXPECT_EQ(install.Settings(),
            "[VERURUVIDE]\nportindex=4\nbitrateindex=7\nreadwait=0\n[DEVICELIST]\n7=Bench\n\n["
            "PORTS]\nCOM4=" +
                sim.Path() + "\n");
}

TEST(CliSettings, MissingLinkLibraryIsACoreErrorOfTheConnection) {
  // After the program's own folders the loader searches the system's, where
  // an installed package puts the library.
  const Outcome cache = RunProgram({"/sbin/ldconfig", "-p"});
  if (Contains(cache.out, std::string(kLinkLibraryName) + " ")) {
    GTEST_SKIP() << "the system has " << kLinkLibraryName << " (flashdesk is installed)";
  }
  TempFolder folder;
  Sim sim(folder, "dev");
  PrivateInstall install(folder, false);
  const Outcome outcome = install.Run({"--port", sim.Path(), "info"});
  EXPECT_EQ(outcome.status, kExitOpenFailed) << Diagnostics(outcome);
  EXPECT_TRUE(Contains(outcome.out, "Core error:  ")) << Diagnostics(outcome);
}

}  // namespace
}  // namespace flashdesk::clitest
