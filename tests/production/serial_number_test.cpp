// Serial numbers: the field's bytes in every form, the checks made before a
// station starts, and the counter file taken from by threads and processes
// at once; and the SHA-256 of the production log against published values.
#include "production/serial_number.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <thread>

#include "production/serial_counter.h"
#include "production/sha256.h"
#include "tests/support/temp_folder.h"

namespace flashdesk {
namespace {

using testing::TempFolder;

// Checks how a serial number becomes bytes, where in an image those bytes may go, and how numbers
// are taken from a counter file, then checks the SHA-256 digests. Most tests walk a table of
// cases, and a refusal is matched by a part of its text. The counter tests read the file back
// after a take, since the next number lives there and not in the object. The concurrent test forks
// children that report their numbers through one pipe.
std::string Bytes(std::initializer_list<int> values) {
  std::string bytes;
  // Appended one by one, so zero bytes count as well: {'S', 1, 0, 0, 0} gives five bytes, where a
  // C string would end at the first zero.
  for (const int value : values) bytes += static_cast<char>(value);
  return bytes;
}

struct BytesCase {
  const char* name;
  SerialFormat format;
  // Counts the digits without the prefix; the u32 forms are four bytes whatever it says, and pass
  // 0.
  int width;
  const char* prefix;
  uint64_t number;
  std::string bytes;
  // The greatest number that fits: 9999 for four decimal digits, 0xFFFFF for five hex digits.
  // Twenty decimal digits could hold more than 64 bits do, so there the limit is UINT64_MAX.
  uint64_t largest;
};

TEST(SerialField, EveryFormGivesItsBytes) {
  const BytesCase cases[] = {
      {"u32le", SerialFormat::U32Le, 0, "", 0x12345678, Bytes({0x78, 0x56, 0x34, 0x12}),
       0xFFFFFFFF},
      {"u32be", SerialFormat::U32Be, 0, "", 0x12345678, Bytes({0x12, 0x34, 0x56, 0x78}),
       0xFFFFFFFF},
      {"u32le with prefix", SerialFormat::U32Le, 0, "S", 1, Bytes({'S', 1, 0, 0, 0}), 0xFFFFFFFF},
      {"dec padded", SerialFormat::Decimal, 6, "SN-", 1042, "SN-001042", 999999},
      {"dec full width", SerialFormat::Decimal, 4, "", 9999, "9999", 9999},
      {"dec zero", SerialFormat::Decimal, 3, "", 0, "000", 999},
      {"hex capitals", SerialFormat::Hex, 5, "", 0xBEEF, "0BEEF", 0xFFFFF},
      {"dec wider than 64 bits", SerialFormat::Decimal, 20, "", 7, "00000000000000000007",
       UINT64_MAX},
  };
  for (const auto& c : cases) {
    SerialField field;
    field.format = c.format;
    field.width = c.width;
    field.prefix = c.prefix;
    EXPECT_EQ(SerialBytes(field, c.number), c.bytes) << c.name;
    // The length takes in the prefix: "SN-" and six digits make 9.
    EXPECT_EQ(SerialFieldLength(field), c.bytes.size()) << c.name;
    EXPECT_EQ(LargestSerial(field), c.largest) << c.name;
  }
}

// A 0x100-byte image (length 0x104): data at 0x00..0x0F and a blank gap from
// 0x10, one byte of data at 0x80 and a stored 0xFF at 0x90.
FlashImage SmallImage() {
  FlashImage image;
  for (int i = 0; i < 0x10; ++i) image.ProgramImage[i] = static_cast<uint8_t>(i);
  image.ProgramImage[0x80] = 0x00;
  // Part of the image, yet equal to an erased byte, so a field may lie over it.
  image.ProgramImage[0x90] = 0xFF;
  // The extent is the address of the last word, not the end: the word at 0x100 still belongs to
  // the image, which makes the length 0x104.
  image.ImageExtent = kFlashBase + 0x100;
  return image;
}

struct CheckCase {
  const char* name;
  uint32_t address;
  SerialFormat format;
  int width;
  const char* refusal;  // a part of the reason; empty: accepted
};

TEST(SerialField, CheckedAgainstTheWindowTheImageEndAndItsData) {
  // The fields are placed to the byte. Eight digits at 0x8C cover 0x8C to 0x93 and so the stored
  // 0xFF at 0x90; five at 0x7C end exactly on the data byte at 0x80. Four bytes at 0x102 reach
  // 0x105, two past the image's last byte at 0x103.
  const CheckCase cases[] = {
      {"in the blank gap", 0x1D000010, SerialFormat::U32Le, 0, ""},
      {"over a stored 0xFF", 0x1D00008C, SerialFormat::Decimal, 8, ""},
      {"last word of the image", 0x1D000100, SerialFormat::U32Be, 0, ""},
      {"below the window", 0x1CFFFFFC, SerialFormat::U32Le, 0, "outside program flash"},
      {"the wire address", 0x9D000010, SerialFormat::U32Le, 0,
       "give the physical address 0x1D000010"},
      {"past the window", 0x1D090000, SerialFormat::U32Le, 0, "outside program flash"},
      {"across the image end", 0x1D000102, SerialFormat::U32Le, 0, "runs past the image's end"},
      {"beyond the image", 0x1D001000, SerialFormat::U32Le, 0, "runs past the image's end"},
      {"over the data", 0x1D00000C, SerialFormat::U32Le, 0, "0x0C at 0x1D00000C"},
      {"over one data byte", 0x1D00007C, SerialFormat::Hex, 5, "0x00 at 0x1D000080"},
  };
  const FlashImage image = SmallImage();
  for (const auto& c : cases) {
    SerialField field{c.address, c.format, c.width, ""};
    const std::string why = CheckSerialField(field, image);
    // Accepted cases need a branch of their own: an empty text is found in every string, so the
    // search below would pass whatever the check said.
    if (std::string(c.refusal).empty()) {
      EXPECT_EQ(why, "") << c.name;
    } else {
      EXPECT_NE(why.find(c.refusal), std::string::npos) << c.name << ": " << why;
    }
  }
}

TEST(SerialField, PatchWritesOnlyTheField) {
  FlashImage image = SmallImage();
  const FlashImage original = image;
  const SerialField field{0x1D000010, SerialFormat::Decimal, 4, "N"};
  PatchSerial(field, 42, image);
  EXPECT_EQ(std::string(image.ProgramImage.begin() + 0x10, image.ProgramImage.begin() + 0x15),
            "N0042");
  // Blanks the field's five bytes, 0x10 to 0x14, as they were before the patch. Comparing with the
  // copy then shows a change to any other byte of the image.
  image.ProgramImage[0x10] = image.ProgramImage[0x11] = image.ProgramImage[0x12] = 0xFF;
  image.ProgramImage[0x13] = image.ProgramImage[0x14] = 0xFF;
  EXPECT_TRUE(image.ProgramImage == original.ProgramImage);
}

std::string ReadFile(const std::string& path) { return TempFolder::Read(path); }

TEST(SerialCounter, TakesInOrderAndAdvancesTheFileFirst) {
  TempFolder folder;
  const std::string path = folder.Write("counter", "1000\n");
  SerialCounter counter(path);
  // A check uses up nothing: the take after it still gets 1000.
  EXPECT_EQ(counter.Check(9999), "");
  std::string failure;
  EXPECT_EQ(counter.Take(9999, failure), 1000u);
  // The file holds the next number to give, not the last one given.
  EXPECT_EQ(ReadFile(path), "1001\n");
  EXPECT_EQ(counter.Take(9999, failure), 1001u);
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
  // The last number the field holds is given; then the numbers are used up
  // and the counter stays as it was.
  folder.Write("counter", "9999");
  // The same object gives the number just written from outside, so a take has to read the file
  // anew. The missing newline is accepted.
  EXPECT_EQ(counter.Take(9999, failure), 9999u);
  EXPECT_FALSE(counter.Take(9999, failure).has_value());
  EXPECT_NE(failure.find("used up"), std::string::npos) << failure;
  EXPECT_EQ(ReadFile(path), "10000\n");
}

// Numbers are used up when the counter holds more than the field takes, or
// the most any counter holds (it could not be advanced past a number taken):
// refused by the check made at start, naming the limit, and by a take alike.
TEST(SerialCounter, UsedUpAtTheFieldsOrTheCountersLimit) {
  struct Case {
    const char* name;
    uint64_t largest;             // the field's
    const char* contents;         // the counter's
    const char* refusal;          // nullptr: the counter's number is taken
    const char* after;            // the counter once the take is over
    const char* limit = nullptr;  // what sets `largest`; nullptr: the field
  };
  // The largest 64-bit value is never given, as its successor would wrap to 0. The one below it is
  // the last: taking 18446744073709551614 leaves the counter at 18446744073709551615.
  const Case cases[] = {
      {"the field's last number", 9999, "9999\n", nullptr, "10000\n"},
      {"past the field", 9999, "10000\n", "more than the field holds (9999)", "10000\n"},
      {"past four bytes", UINT32_MAX, "4294967296\n", "more than the field holds (4294967295)",
       "4294967296\n"},
      {"the last number a counter gives", UINT64_MAX, "18446744073709551614\n", nullptr,
       "18446744073709551615\n"},
      {"the most a counter holds", UINT64_MAX, "18446744073709551615\n",
       "holds 18446744073709551615, the most a counter can hold", "18446744073709551615\n"},
      {"past a last number", 1500, "1501\n", "more than the station's last serial number (1500)",
       "1501\n", "the station's last serial number"},
  };
  for (const auto& c : cases) {
    TempFolder folder;
    const std::string path = folder.Write("counter", c.contents);
    // The text names the limit in the refusal; the bound itself is still passed to Check and Take.
    SerialCounter counter = c.limit ? SerialCounter(path, c.limit) : SerialCounter(path);
    const std::string why = counter.Check(c.largest);
    std::string failure;
    const std::optional<uint64_t> taken = counter.Take(c.largest, failure);
    if (c.refusal) {
      EXPECT_NE(why.find(c.refusal), std::string::npos) << c.name << ": " << why;
      EXPECT_NE(why.find("used up"), std::string::npos) << c.name << ": " << why;
      EXPECT_FALSE(taken.has_value()) << c.name;
      EXPECT_EQ(failure, why) << c.name;
    } else {
      EXPECT_EQ(why, "") << c.name;
      EXPECT_EQ(taken, ParseCounter(c.contents)) << c.name << ": " << failure;
    }
    EXPECT_EQ(ReadFile(path), c.after) << c.name;
  }
}

TEST(SerialCounter, TheReplacedFileKeepsItsPermissions) {
  TempFolder folder;
  const std::string path = folder.Write("counter", "3\n");
  namespace fs = std::filesystem;
  // Mode 0660. A umask of 022 takes the group's write bit from a newly made file, so a replacement
  // that did not carry the mode over would lose it.
  const auto mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                    fs::perms::group_write;
  fs::permissions(path, mode);
  SerialCounter counter(path);
  std::string failure;
  ASSERT_EQ(counter.Take(100, failure), 3u) << failure;
  EXPECT_EQ(fs::status(path).permissions(), mode);
}

TEST(SerialCounter, RefusesWhatItCannotReadOrWrite) {
  struct Case {
    const char* name;
    const char* contents;  // nullptr: no file
    bool tmpIsFolder;      // FILE.tmp cannot be made
    const char* refusal;
  };
  const Case cases[] = {
      {"missing", nullptr, false, "create it holding the first number"},
      {"empty", "", false, "plain decimal number"},
      {"not a number", "12a\n", false, "plain decimal number"},
      {"negative", "-5\n", false, "plain decimal number"},
      {"too large for the field", "100000\n", false, "more than the field holds"},
      {"cannot be written", "7\n", true, "cannot be written"},
  };
  for (const auto& c : cases) {
    TempFolder folder;
    const std::string path = folder / "counter";
    if (c.contents) folder.Write("counter", c.contents);
    // A folder at that name stops the write even for root, whom a read-only mode would not hold
    // back.
    if (c.tmpIsFolder) std::filesystem::create_directory(path + ".tmp");
    SerialCounter counter(path);
    const std::string why = counter.Check(99999);
    EXPECT_NE(why.find(c.refusal), std::string::npos) << c.name << ": " << why;
    // A number must not be given when the file cannot be advanced, or the next take would give it
    // again: the counter stays at 7.
    if (c.contents && c.tmpIsFolder) {
      std::string failure;
      EXPECT_FALSE(counter.Take(99999, failure).has_value()) << c.name;
      EXPECT_EQ(ReadFile(path), c.contents) << c.name;
    }
  }
}

// Threads of one process and several processes take from one counter at
// once: every number is given exactly once and the counter ends past them.
TEST(SerialCounter, NoNumberTwiceAcrossThreadsAndProcesses) {
  TempFolder folder;
  const std::string path = folder.Write("counter", "500\n");
  // 3 processes of 4 threads with 15 takes each make 180 numbers, 500 to 679, and leave the
  // counter at 680.
  constexpr int kProcesses = 3;
  constexpr int kThreads = 4;
  constexpr int kTakes = 15;
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(pipeFds[0]);
      // Made after the fork: a process's threads share this one object, while the processes meet
      // only at the file.
      SerialCounter counter(path);
      std::vector<std::thread> threads;
      // One list for each thread, all made before the threads start, so no lock is needed.
      std::vector<std::vector<uint64_t>> taken(kThreads);
      for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
          std::string failure;
          for (int i = 0; i < kTakes; ++i) {
            // A refused take is not reported here; it shows as a missing number when the parent
            // counts them.
            if (auto number = counter.Take(UINT32_MAX, failure)) taken[t].push_back(*number);
          }
        });
      }
      for (auto& thread : threads) thread.join();
      for (const auto& list : taken) {
        for (const uint64_t number : list) {
          // Writes this small go into a pipe whole, so numbers from different children cannot mix.
          if (write(pipeFds[1], &number, sizeof number) != sizeof number) _exit(2);
        }
      }
      // A child that returned instead would go on with the parent's part of the test and run the
      // destructors of its copies.
      _exit(0);
    }
    children.push_back(pid);
  }
  // The read loop ends only once every write end is closed; with the parent's own still open it
  // would wait forever.
  close(pipeFds[1]);
  std::vector<uint64_t> numbers;
  uint64_t number = 0;
  while (read(pipeFds[0], &number, sizeof number) == sizeof number) numbers.push_back(number);
  close(pipeFds[0]);
  for (const pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  constexpr size_t kAll = kProcesses * kThreads * kTakes;
  ASSERT_EQ(numbers.size(), kAll);
  std::sort(numbers.begin(), numbers.end());
  // Sorted and compared one by one, a number given twice or left out shifts the rest and fails.
  for (size_t i = 0; i < kAll; ++i) EXPECT_EQ(numbers[i], 500 + i);
  EXPECT_EQ(ReadFile(path), std::to_string(500 + kAll) + "\n");
}

TEST(Sha256, PublishedValues) {
  struct Case {
    std::string message;
    const char* digest;
  };
  // The 56-byte message leaves no room for its length in the first block, so padding takes a
  // second. The million bytes are exactly 15625 blocks of 64, so their padding is a block of its
  // own.
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Sha256Hex(reinterpret_cast<const uint8_t*>(c.message.data()), c.message.size()),
              c.digest)
        << c.message.substr(0, 20);
  }
}

// Around the block boundaries (the length fits the last block, only just
// does not, a whole block), against sha256sum.
TEST(Sha256, BlockBoundariesAgainstSha256sum) {
  TempFolder folder;
  // Padding adds one byte and an eight-byte length: 55 + 9 fills a block of 64, and 56 needs
  // another. 119 and 120 are the same two cases one block later.
  for (const size_t length : {55u, 56u, 63u, 64u, 65u, 119u, 120u}) {
    std::string message;
    // The bytes differ from place to place, so a block read from the wrong offset changes the
    // digest.
    for (size_t i = 0; i < length; ++i) message += static_cast<char>(i * 7 + 3);
    const std::string path = folder.Write("message", message);
    std::string expected;
    FILE* pipe = popen(("/usr/bin/sha256sum " + path).c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    // The tool prints 64 hex digits and then the file's name; only the digits are read, and the
    // 65th byte stays zero.
    char text[65] = {};
    ASSERT_EQ(fread(text, 1, 64, pipe), 64u);
    pclose(pipe);
    EXPECT_EQ(Sha256Hex(reinterpret_cast<const uint8_t*>(message.data()), length),
              std::string(text, 64))
        << length;
  }
}

}  // namespace
}  // namespace flashdesk
