// Runs the built programs as a user does: flashdesk-cli with arguments, in a
// folder of the test's choosing, its output and exit status collected; and
// flashdesk-sim serving a simulated device on a pseudo-terminal at a link
// path, its flash saved when it ends.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/temp_folder.h"

namespace flashdesk::clitest {

namespace fs = std::filesystem;

inline constexpr const char* kCliPath = FLASHDESK_CLI_PATH;
inline constexpr const char* kSimPath = FLASHDESK_SIM_PATH;
inline constexpr const char* kSampleMakerPath = FLASHDESK_SAMPLE_MAKER_PATH;

// Generous: CI may be a loaded two-core machine.
inline constexpr auto kProgramDeadline = std::chrono::seconds(120);
inline constexpr auto kSimStartDeadline = std::chrono::seconds(20);

struct Outcome {
  int status = -1;  // exit status, or -1 when killed
  std::string out;
  std::string err;
  std::string All() const { return out + err; }
};

using testing::TempFolder;

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteFile(const std::string& path, const std::string& contents) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << contents;
}

// Where a child's standard output and error go: two pipes, or one
// terminal (the slave of a pseudo-terminal, 120 columns wide), as when a
// user runs the program in a console window; its output is then all in `out`.
enum class ChildOutput { Pipes, Terminal };

// A child process with its standard output and error on pipes or a terminal.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::string& folder,
        ChildOutput output = ChildOutput::Pipes) {
    if (output == ChildOutput::Terminal) {
      StartOnTerminal(argv, folder);
      return;
    }
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      dup2(err[1], STDERR_FILENO);
      const int devNull = open("/dev/null", O_RDONLY);
      dup2(devNull, STDIN_FILENO);
      Exec(argv, folder);
    }
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  ~Child() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      Wait();
    }
    CloseFd(out_);
    CloseFd(err_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Reads both streams until the child closes them or the deadline passes;
  // with `until`, stops as soon as standard output holds that text.
  bool Collect(std::chrono::steady_clock::time_point deadline, const std::string& until = "") {
    while (out_ >= 0 || err_ >= 0) {
      if (!until.empty() && out.find(until) != std::string::npos) return true;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
      if (poll(fds, 2, static_cast<int>(left.count())) < 0) return false;
      ReadSome(fds[0], out_, out);
      ReadSome(fds[1], err_, err);
    }
    return until.empty() || out.find(until) != std::string::npos;
  }

  void Signal(int signal) {
    if (pid_ > 0) kill(pid_, signal);
  }

  // The reader of the child's standard output goes away, as a pager or
  // `tee` that ends does: its next write there fails.
  void CloseOutput() { CloseFd(out_); }

  int Wait() {
    int status = 0;
    if (pid_ <= 0 || waitpid(pid_, &status, 0) != pid_) return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string out;
  std::string err;

 private:
  static void CloseFd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  static void ReadSome(const pollfd& entry, int& fd, std::string& into) {
    if (fd < 0 || entry.revents == 0) return;
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      into.append(buffer, static_cast<size_t>(n));
    } else {
      CloseFd(fd);
    }
  }

  // In the child: never returns.
  [[noreturn]] static void Exec(const std::vector<std::string>& argv, const std::string& folder) {
    if (!folder.empty() && chdir(folder.c_str()) != 0) _exit(126);
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }

  void StartOnTerminal(const std::vector<std::string>& argv, const std::string& folder) {
    winsize size{};
    size.ws_col = 120;
    size.ws_row = 40;
    pid_ = forkpty(&out_, nullptr, nullptr, &size);
    if (pid_ < 0) throw std::runtime_error("forkpty");
    if (pid_ == 0) Exec(argv, folder);
    fcntl(out_, F_SETFD, FD_CLOEXEC);
  }

  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
};

inline Outcome RunProgram(std::vector<std::string> argv, const std::string& folder = "") {
  Child child(argv, folder);
  const bool done = child.Collect(std::chrono::steady_clock::now() + kProgramDeadline);
  if (!done) child.Signal(SIGKILL);
  Outcome outcome;
  outcome.status = child.Wait();
  outcome.out = std::move(child.out);
  outcome.err = std::move(child.err);
  return outcome;
}

// flashdesk-cli with its standard output and error on a terminal (the slave
// of a pseudo-terminal), as when a user runs it in a console window.
inline Outcome RunCliOnTerminal(const std::vector<std::string>& args) {
  int master = -1;
  winsize size{};
  size.ws_col = 120;
  size.ws_row = 40;
  const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  if (pid < 0) throw std::runtime_error("forkpty");
  if (pid == 0) {
    std::vector<std::string> argv{kCliPath};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> pointers;
    for (auto& arg : argv) pointers.push_back(arg.data());
    pointers.push_back(nullptr);
    execv(pointers[0], pointers.data());
    _exit(127);
  }
  Outcome outcome;
  const auto deadline = std::chrono::steady_clock::now() + kProgramDeadline;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd entry{master, POLLIN, 0};
    if (left.count() <= 0 || poll(&entry, 1, static_cast<int>(left.count())) <= 0) {
      kill(pid, SIGKILL);
      break;
    }
    char buffer[4096];
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;  // EIO once the program has closed the terminal
    outcome.out.append(buffer, static_cast<size_t>(n));
  }
  close(master);
  int status = 0;
  waitpid(pid, &status, 0);
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

// flashdesk-cli with arguments, run in `folder` (default: the test's own).
inline Outcome RunCli(const std::vector<std::string>& args, const std::string& folder = "") {
  std::vector<std::string> argv{kCliPath};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(argv, folder);
}

// Makes a sample firmware of `length` image bytes; returns its path.
inline std::string MakeSample(const TempFolder& folder, const std::string& name, int length = 4096,
                              unsigned seed = 0x5EED) {
  const std::string path = folder / name;
  const Outcome made =
      RunProgram({kSampleMakerPath, path, std::to_string(length), std::to_string(seed)});
  if (made.status != 0) throw std::runtime_error("make-sample-firmware failed: " + made.err);
  return path;
}

// flashdesk-sim serving at `folder/name`, with extra options (faults).
class Sim {
 public:
  Sim(const TempFolder& folder, const std::string& name, std::vector<std::string> options = {})
      : link_(folder / name), save_(folder / (name + ".flash")) {
    std::vector<std::string> argv{kSimPath, "--link", link_, "--save", save_};
    argv.insert(argv.end(), options.begin(), options.end());
    child_ = std::make_unique<Child>(argv, "");
    if (!child_->Collect(std::chrono::steady_clock::now() + kSimStartDeadline, "serving on")) {
      throw std::runtime_error("flashdesk-sim did not start: " + child_->out + child_->err);
    }
  }
  ~Sim() { Stop(); }

  const std::string& Path() const { return link_; }

  // Ends the simulator and returns its flash.
  std::string Flash() {
    Stop();
    return ReadFile(save_);
  }

  // With board swaps: ends the simulator and returns board `board`'s flash
  // (from 1), or nothing when that board never came.
  std::string BoardFlash(int board) {
    Stop();
    return ReadFile(save_ + "." + std::to_string(board));
  }

 private:
  void Stop() {
    if (!child_) return;
    child_->Signal(SIGTERM);
    child_->Collect(std::chrono::steady_clock::now() + kSimStartDeadline);
    child_->Wait();
    child_.reset();
  }

  std::string link_;
  std::string save_;
  std::unique_ptr<Child> child_;
};

// The image bytes of a HEX file, from an independent reader (srec_cat):
// what the file leaves out is erased flash, as the import has it.
inline std::string SrecImage(const TempFolder& folder, const std::string& hex, int length) {
  const std::string bin = folder / "srec.bin";
  const Outcome converted = RunProgram({"/usr/bin/srec_cat", hex, "-intel", "-fill", "0xFF",
                                        "0x1D000000", std::to_string(0x1D000000 + length),
                                        "-offset", "-0x1D000000", "-o", bin, "-binary"});
  if (converted.status != 0) throw std::runtime_error("srec_cat failed: " + converted.err);
  std::string bytes = ReadFile(bin);
  bytes.resize(static_cast<size_t>(length), '\xFF');
  return bytes;
}

inline bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

}  // namespace flashdesk::clitest
