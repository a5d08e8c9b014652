// The lazy binding of framelink: loaded by bare name from the program's own
// folder at the first call, never from the current folder; errors that name
// the missing library or export; calls from several threads at once.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "client/link.h"
#include "platform/core_error.h"
#include "platform/program_path.h"

namespace flashdesk {
namespace {

namespace fs = std::filesystem;

// Built beside the test program; exports OpenTavix, CloseTavix, SyncTavix.
const std::string kPartialLink = FLASHDESK_PARTIAL_LINK;

std::string ErrorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const CoreError& error) {
    return error.what();
  }
  return "no error";
}

TEST(BoundLink, AMissingLibraryIsReportedAtTheFirstCallByName) {
  BoundLink link("libflashdesk_no_such_link.so");  // nothing happens yet
  uint8_t byte = 0;
  const std::string first = ErrorOf([&] { link.OpenTavix("X", 1, 2); });
  EXPECT_NE(first.find("libflashdesk_no_such_link.so"), std::string::npos) << first;
  // Each call tries again and fails the same way; none reaches a function.
  EXPECT_NE(ErrorOf([&] { link.SyncTavix(1, &byte); }).find("libflashdesk_no_such_link.so"),
            std::string::npos);
}

TEST(BoundLink, FindsTheLibraryBesideTheProgramAndCallsByExportName) {
  ASSERT_TRUE(fs::exists(fs::path(ProgramDir()) / kPartialLink));
  BoundLink link(kPartialLink);
  EXPECT_EQ(link.OpenTavix("X", 9600, 5), 9605);
  EXPECT_EQ(link.OpenTavix("COM1", 9600, 5), -1);
  EXPECT_EQ(link.CloseTavix(42), 1);
  EXPECT_EQ(link.CloseTavix(3), 0);
  uint8_t byte = 0;
  EXPECT_EQ(link.SyncTavix(0x37, &byte), 1);
  EXPECT_EQ(byte, 0x37);
}

TEST(BoundLink, AMissingExportIsNamedAndTheOthersStillWork) {
  BoundLink link(kPartialLink);
  uint8_t buffer[17] = {};
  const std::string error = ErrorOf([&] { link.GetPacket(1, buffer, 16); });
  EXPECT_NE(error.find("GetPacket"), std::string::npos) << error;
  EXPECT_NE(error.find(kPartialLink), std::string::npos) << error;
  EXPECT_NE(ErrorOf([&] { link.SendGetPacket(1, buffer, 4, 16, 10); }).find("SendGetPacket"),
            std::string::npos);
  EXPECT_EQ(link.OpenTavix("X", 1, 1), 2);
}

TEST(BoundLink, NeverLoadsFromTheCurrentFolder) {
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  const fs::path dir = fs::temp_directory_path() / ("flashdesk_cwd_" + std::to_string(stamp));
  fs::create_directories(dir);
  const std::string name = "cwd_only_" + kPartialLink;
  fs::copy_file(fs::path(ProgramDir()) / kPartialLink, dir / name,
                fs::copy_options::overwrite_existing);
  const fs::path before = fs::current_path();
  fs::current_path(dir);
  BoundLink link(name);
  const std::string error = ErrorOf([&] { link.OpenTavix("X", 1, 1); });
  fs::current_path(before);
  fs::remove_all(dir);
  EXPECT_NE(error.find(name), std::string::npos) << error;
}

TEST(BoundLink, BindsOnceUnderCallsFromManyThreads) {
  BoundLink link(kPartialLink);
  constexpr int kThreads = 8;
  constexpr int kCalls = 2000;
  std::vector<int> wrong(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) {
        uint8_t byte = 0;
        if (link.OpenTavix("X", t, i) != t + i) ++wrong[t];
        if (link.SyncTavix(t, &byte) != 1 || byte != t) ++wrong[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

}  // namespace
}  // namespace flashdesk
