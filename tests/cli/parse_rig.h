// The tool's command line parsed in this process, as ParseCommandLine does
// it for main: the options, or the exit status and what was printed.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/options.h"

namespace flashdesk::cli {

struct Parsed {
  std::optional<Options> options;
  int exitCode = -1;
  std::string out;
  std::string err;
};

inline Parsed Parse(std::vector<std::string> args) {
  args.insert(args.begin(), "flashdesk-cli");
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  Parsed parsed;
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  parsed.options = ParseCommandLine(static_cast<int>(argv.size()), argv.data(), parsed.exitCode);
  parsed.err = ::testing::internal::GetCapturedStderr();
  parsed.out = ::testing::internal::GetCapturedStdout();
  return parsed;
}

inline std::string Joined(const std::vector<std::string>& args) {
  std::string text;
  for (const auto& arg : args) text += "[" + arg + "] ";
  return text;
}

inline std::string InCurrentFolder(const std::string& name) {
  return (std::filesystem::current_path() / name).lexically_normal().string();
}

}  // namespace flashdesk::cli
