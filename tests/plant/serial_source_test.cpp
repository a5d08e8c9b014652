// Where a station's serial numbers come from: list values and fields read
// back as numbers in the field's form, and a list file whose values are
// each given once, also to two stations taking from it at once.
#include "production/serial_source.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <thread>

#include "session/exit_status.h"
#include "tests/support/other_user.h"
#include "tests/support/temp_folder.h"

namespace flashdesk {
namespace {

using testing::TempFolder;

SerialField Field(SerialFormat format, int width = 0, std::string prefix = "") {
  SerialField field;
  field.address = 0x1D000A10;
  field.format = format;
  field.width = width;
  field.prefix = std::move(prefix);
  return field;
}

TEST(SerialText, ListValuesAreNumbersInTheFieldsForm) {
  struct Case {
    SerialField field;
    const char* text;
    std::optional<uint64_t> number;
  };
  const Case cases[] = {
      {Field(SerialFormat::Decimal, 8), "00001234", 1234},
      {Field(SerialFormat::Decimal, 4), "12345", std::nullopt},  // wider than the field
      {Field(SerialFormat::Decimal, 8), "12a4", std::nullopt},
      {Field(SerialFormat::Hex, 12), "001a2b3c4d5e", 0x001A2B3C4D5Eull},
      {Field(SerialFormat::Hex, 12), "00:1A:2B", std::nullopt},
      {Field(SerialFormat::U32Le), "4294967295", 4294967295ull},
      {Field(SerialFormat::U32Be), "4294967296", std::nullopt},
      {Field(SerialFormat::U32Le), "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseSerialText(c.field, c.text), c.number);
  }
}

TEST(SerialText, AFieldReadBackHoldsANumberOnlyAsAStationWritesIt) {
  const SerialField dec = Field(SerialFormat::Decimal, 6, "SN-");
  const SerialField u32 = Field(SerialFormat::U32Le);
  struct Case {
    const char* name;
    SerialField field;
    std::string bytes;
    std::optional<uint64_t> number;
  };
  const Case cases[] = {
      {"dec as written", dec, "SN-000042", 42},
      {"blank (erased)", dec, std::string(9, '\xFF'), std::nullopt},
      {"all zero", dec, std::string(9, '\0'), std::nullopt},
      {"another prefix", dec, "XX-000042", std::nullopt},
      {"not digits", dec, "SN-00 042", std::nullopt},
      {"u32le", u32, std::string("\x2A\x00\x00\x00", 4), 42},
      {"u32le erased", u32, std::string(4, '\xFF'), std::nullopt},
      {"hex in small letters", Field(SerialFormat::Hex, 4), "00ab", std::nullopt},
      {"hex as written", Field(SerialFormat::Hex, 4), "00AB", 0xAB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SerialInField(c.field, c.bytes), c.number);
  }
}

TEST(ListFile, EachValueIsGivenOnceAcrossStationsUntilTheListIsSpent) {
  TempFolder folder;
  std::string list;
  constexpr int kValues = 40;
  for (int i = 1; i <= kValues; ++i) list += std::to_string(5000 + i) + "\n";
  const std::string path = folder.Write("macs.txt", list);
  const SerialField field = Field(SerialFormat::U32Le);
  // Two stations on the same list, each with its own source.
  std::vector<uint64_t> given[2];
  std::vector<std::thread> stations;
  for (auto& numbers : given) {
    stations.emplace_back([&] {
      auto source = ListFileSerials(path, field);
      int exitStatus = 0;
      if (!source->Check(exitStatus).empty()) return;
      for (;;) {
        const SerialTake taken = source->Take();
        if (taken.kind != SerialTake::Kind::Taken) break;
        numbers.push_back(taken.number);
      }
    });
  }
  for (auto& station : stations) station.join();
  std::set<uint64_t> all(given[0].begin(), given[0].end());
  all.insert(given[1].begin(), given[1].end());
  EXPECT_EQ(given[0].size() + given[1].size(), static_cast<size_t>(kValues));
  EXPECT_EQ(all.size(), static_cast<size_t>(kValues));
  // Spent: refused at start, with the reason.
  auto spent = ListFileSerials(path, field);
  int exitStatus = 0;
  EXPECT_NE(spent->Check(exitStatus).find("is spent"), std::string::npos);
  EXPECT_EQ(exitStatus, kExitFileError);
}

TEST(ListFile, AListThatCannotServeIsRefusedAtStart) {
  TempFolder folder;
  const SerialField field = Field(SerialFormat::Decimal, 4);
  struct Case {
    const char* name;
    SerialField field;
    const char* text;
    const char* says;
  };
  // Two texts of one number would be written to two boards as the same bytes.
  const Case cases[] = {
      {"a value too wide", field, "1234\n12345\n",
       "holds 12345, which the field (dec) cannot take"},
      {"a value twice", field, "1\n2\n1\n", "holds 1 twice"},
      {"one number with and without zeros", field, "0012\n5\n12\n",
       "holds 0012 and 12, which are the same serial number in the field (dec)"},
      {"one MAC address in small and capital letters", Field(SerialFormat::Hex, 12),
       "001a2b3c4d5e\n001A2B3C4D5E\n",
       "holds 001a2b3c4d5e and 001A2B3C4D5E, which are the same serial number"},
      {"one number in binary fields", Field(SerialFormat::U32Le), "7\n007\n",
       "holds 7 and 007, which are the same serial number in the field (u32le)"},
      {"no values", field, "\n \n", "holds no values"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto source = ListFileSerials(folder.Write("list.txt", c.text), c.field);
    int exitStatus = 0;
    const std::string why = source->Check(exitStatus);
    EXPECT_NE(why.find(c.says), std::string::npos) << why;
    EXPECT_EQ(exitStatus, kExitFileError);
  }
  auto missing = ListFileSerials(folder.File("none.txt"), field);
  int exitStatus = 0;
  EXPECT_NE(missing->Check(exitStatus).find("cannot read the serial list"), std::string::npos);
}

// A list, or its record of values given, that is no regular file is refused
// at once: a named pipe used to leave the station waiting before any port
// with nothing said. A pipe whose check does not return within seconds is
// opened from here, so that a station still reading it fails the test
// instead of holding it up.
TEST(ListFile, OnlyRegularFilesServeAsTheListAndItsRecord) {
  const SerialField field = Field(SerialFormat::Decimal, 4);
  struct Case {
    const char* name;
    const char* at;  // list.txt or list.txt.used
    bool pipe;       // a named pipe, else a folder
    const char* says;
  };
  const Case cases[] = {
      {"the list a named pipe", "list.txt", true, "list.txt is a named pipe, not a regular file"},
      {"the list a folder", "list.txt", false, "list.txt is a folder, not a regular file"},
      {"its record a named pipe", "list.txt.used", true,
       "list.txt.used is a named pipe, not a regular file"},
      {"its record a folder", "list.txt.used", false,
       "list.txt.used is a folder, not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const std::string list = folder.File("list.txt");
    if (std::string(c.at) != "list.txt") folder.Write("list.txt", "1\n2\n");
    const std::string hostile = folder.File(c.at);
    if (c.pipe) {
      ASSERT_EQ(::mkfifo(hostile.c_str(), 0600), 0);
    } else {
      std::filesystem::create_directory(hostile);
    }
    std::promise<std::string> checked;
    std::thread station([&] {
      int exitStatus = 0;
      checked.set_value(ListFileSerials(list, field)->Check(exitStatus));
    });
    auto answer = checked.get_future();
    if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready && c.pipe) {
      ::close(::open(hostile.c_str(), O_WRONLY));  // lets the waiting read see its end
    }
    const std::string why = answer.get();
    station.join();
    EXPECT_NE(why.find(c.says), std::string::npos) << why;
  }
}

mode_t ModeOf(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 0777 : 0;
}

// A list shared by a group of operators (a group-writable folder whose new
// files keep its group, the list chmod 664): the first operator's lock and record of values given
// are made with the list's mode whatever his umask, so the next operator of the group takes the
// next value. They used to be made 0644, and the second operator's station stopped at its first
// board.
TEST(ListFile, AGroupOfOperatorsSharesTheList) {
  if (!testing::CanActAsOtherUser()) GTEST_SKIP() << "needs root to act as another user";
  constexpr gid_t kGroup = 65534;
  const SerialField field = Field(SerialFormat::Decimal, 4);
  TempFolder parent;
  ::chmod(parent.Path().c_str(), 0755);
  const std::string folder = parent / "plant";
  std::filesystem::create_directory(folder);
  ASSERT_EQ(::chown(folder.c_str(), 0, kGroup), 0);
  ::chmod(folder.c_str(), 02775);  // new files keep the folder's group
  const std::string list = folder + "/list.txt";
  std::ofstream(list) << "1\n2\n3\n";
  ASSERT_EQ(::chown(list.c_str(), 0, kGroup), 0);
  ::chmod(list.c_str(), 0664);
  const mode_t umask = ::umask(022);
  auto source = ListFileSerials(list, field);
  int exitStatus = 0;
  const std::string why = source->Check(exitStatus);
  const SerialTake first = source->Take();
  ::umask(umask);
  ASSERT_EQ(why, "");
  ASSERT_EQ(first.kind, SerialTake::Kind::Taken) << first.why;
  EXPECT_EQ(first.number, 1u);
  EXPECT_EQ(ModeOf(list + ".used"), 0664u);
  EXPECT_EQ(ModeOf(list + ".lock"), 0664u);
  const auto takeAsOther = [&] {
    auto source = ListFileSerials(list, field);
    int exitStatus = 0;
    if (!source->Check(exitStatus).empty()) return 100;
    const SerialTake next = source->Take();
    return next.kind == SerialTake::Kind::Taken ? static_cast<int>(next.number) : 101;
  };
  EXPECT_EQ(testing::RunAsOtherUser(takeAsOther, kGroup), 2);
  EXPECT_EQ(TempFolder::Read(list + ".used"), "1\n2\n");
}

}  // namespace
}  // namespace flashdesk
