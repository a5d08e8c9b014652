// A line-driven front end to framelink.dll for the Wine tests: the driver on
// the Linux side (link_cases.py) plays the device on a pseudo-terminal
// mapped to a COM port and sends one command per line; this program makes
// the call through the DLL's exports and answers with one line.
//
//   open NAME RATE ARG        OpenTavix            -> "result R"
//   close [HANDLE]            CloseTavix           -> "result R"
//   send HEX                  SendPacket           -> "result R"
//   get MAX                   GetPacket            -> "result R stored HEX ms T"
//   sendget HEX MAX ATTEMPTS  SendGetPacket        -> "result R stored HEX ms T"
//   sync                      SyncTavix            -> "result R byte HH"
//   comm                      the open port's DCB fields and time-outs, as
//                             "Field value" pairs
//   rawcomm NAME              the same for NAME opened directly, before the
//                             library has changed anything
//   mkfile NAME / rmfile NAME make or delete a plain file -> "result R"
//   quit
//
// HEX is a run of two-digit hexadecimal bytes ("-" for none). "stored" shows
// the buffer up to the count returned, or, after a negative result, up to
// the last byte the call changed (the buffer starts filled with 0xEE).
// Commands act on the handle of the last successful open.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using OpenFn = int32_t(__stdcall*)(const char*, int32_t, int32_t);
using CloseFn = int32_t(__stdcall*)(int32_t);
using SendFn = int32_t(__stdcall*)(int32_t, uint8_t*, int32_t);
using GetFn = int32_t(__stdcall*)(int32_t, uint8_t*, int32_t);
using SendGetFn = int32_t(__stdcall*)(int32_t, uint8_t*, int32_t, int32_t, int32_t);
using SyncFn = int32_t(__stdcall*)(int32_t, uint8_t*);

constexpr uint8_t kFill = 0xEE;

struct Exports {
  OpenFn open = nullptr;
  CloseFn close = nullptr;
  SendFn send = nullptr;
  GetFn get = nullptr;
  SendGetFn sendGet = nullptr;
  SyncFn sync = nullptr;
};

template <typename Fn>
bool Bind(HMODULE library, const char* name, Fn& fn) {
  fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(library, name)));
  return fn != nullptr;
}

bool BindAll(HMODULE library, Exports& e) {
  return Bind(library, "OpenTavix", e.open) && Bind(library, "CloseTavix", e.close) &&
         Bind(library, "SendPacket", e.send) && Bind(library, "GetPacket", e.get) &&
         Bind(library, "SendGetPacket", e.sendGet) && Bind(library, "SyncTavix", e.sync);
}

std::vector<uint8_t> ParseHex(const std::string& text) {
  std::vector<uint8_t> bytes;
  if (text == "-") {
    return bytes;
  }
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

std::string Hex(const uint8_t* bytes, size_t count) {
  if (count == 0) {
    return "-";
  }
  std::string text;
  char digits[3];
  for (size_t i = 0; i < count; ++i) {
    std::snprintf(digits, sizeof digits, "%02X", bytes[i]);
    text += digits;
  }
  return text;
}

class Stopwatch {
 public:
  Stopwatch() {
    QueryPerformanceFrequency(&frequency_);
    QueryPerformanceCounter(&start_);
  }
  long Milliseconds() const {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<long>((now.QuadPart - start_.QuadPart) * 1000 / frequency_.QuadPart);
  }

 private:
  LARGE_INTEGER frequency_{};
  LARGE_INTEGER start_{};
};

// What a receiving call left in its buffer.
std::string Stored(const std::vector<uint8_t>& buffer, int32_t result) {
  size_t count = 0;
  if (result >= 0) {
    count = static_cast<size_t>(result);
  } else {
    for (size_t i = 0; i < buffer.size(); ++i) {
      if (buffer[i] != kFill) {
        count = i + 1;
      }
    }
  }
  return Hex(buffer.data(), count);
}

class Shell {
 public:
  explicit Shell(const Exports& e) : e_(e) {}

  // Runs one command line; false for quit.
  bool Run(const std::string& line) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    if (command == "quit") {
      return false;
    }
    const std::string answer = Dispatch(command, in);
    std::printf("%s\n", answer.c_str());
    std::fflush(stdout);
    return true;
  }

 private:
  std::string Dispatch(const std::string& command, std::istringstream& in) {
    if (command == "open") return Open(in);
    if (command == "close") return Close(in);
    if (command == "send") return Send(in);
    if (command == "get") return Get(in);
    if (command == "sendget") return SendGet(in);
    if (command == "sync") return Sync();
    if (command == "comm") return Comm();
    if (command == "rawcomm") return RawComm(in);
    if (command == "mkfile") return MakeFile(in);
    if (command == "rmfile") return RemoveFile(in);
    return "error unknown command " + command;
  }

  static std::string Result(int32_t result) { return "result " + std::to_string(result); }

  std::string Open(std::istringstream& in) {
    std::string name;
    int32_t rate = 0;
    int32_t argument = 0;
    in >> name >> rate >> argument;
    const int32_t result = e_.open(name.c_str(), rate, argument);
    if (result > 0) {
      handle_ = result;
    }
    return Result(result);
  }

  std::string Close(std::istringstream& in) {
    int32_t handle = handle_;
    in >> handle;
    return Result(e_.close(handle));
  }

  std::string Send(std::istringstream& in) {
    std::string hex;
    in >> hex;
    std::vector<uint8_t> payload = ParseHex(hex);
    payload.push_back(kFill);  // a valid address even for an empty payload
    return Result(e_.send(handle_, payload.data(), static_cast<int32_t>(payload.size() - 1)));
  }

  std::string Received(const std::vector<uint8_t>& buffer, int32_t result, long ms) {
    return Result(result) + " stored " + Stored(buffer, result) + " ms " + std::to_string(ms);
  }

  std::string Get(std::istringstream& in) {
    int32_t maximum = 0;
    in >> maximum;
    std::vector<uint8_t> buffer(static_cast<size_t>(maximum) + 1, kFill);
    const Stopwatch watch;
    const int32_t result = e_.get(handle_, buffer.data(), maximum);
    return Received(buffer, result, watch.Milliseconds());
  }

  std::string SendGet(std::istringstream& in) {
    std::string hex;
    int32_t maximum = 0;
    int32_t attempts = 0;
    in >> hex >> maximum >> attempts;
    const std::vector<uint8_t> request = ParseHex(hex);
    std::vector<uint8_t> buffer(std::max(request.size(), static_cast<size_t>(maximum) + 1), kFill);
    std::copy(request.begin(), request.end(), buffer.begin());
    const Stopwatch watch;
    const int32_t result =
        e_.sendGet(handle_, buffer.data(), static_cast<int32_t>(request.size()), maximum, attempts);
    // Show only what the reply stored over the request.
    return Result(result) + " stored " +
           (result >= 0 ? Hex(buffer.data(), static_cast<size_t>(result)) : std::string("?")) +
           " ms " + std::to_string(watch.Milliseconds());
  }

  std::string Sync() {
    uint8_t byte = 0;
    const int32_t result = e_.sync(handle_, &byte);
    return Result(result) + " byte " + Hex(&byte, 1);
  }

  std::string Comm() {
    return DescribePort(reinterpret_cast<HANDLE>(static_cast<intptr_t>(handle_)));
  }

  // The settings of a port opened here directly, as the driver has them
  // before the library changes anything.
  static std::string RawComm(std::istringstream& in) {
    std::string name;
    in >> name;
    const HANDLE port = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (port == INVALID_HANDLE_VALUE) {
      return "error cannot open " + name;
    }
    const std::string description = DescribePort(port);
    CloseHandle(port);
    return description;
  }

  static std::string DescribePort(HANDLE port) {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    COMMTIMEOUTS t{};
    if (!GetCommState(port, &dcb) || !GetCommTimeouts(port, &t)) {
      return "error GetCommState or GetCommTimeouts failed";
    }
    const auto byte = [](char c) { return static_cast<unsigned long>(static_cast<uint8_t>(c)); };
    struct Field {
      const char* name;
      unsigned long value;
    };
    const Field fields[] = {
        {"BaudRate", dcb.BaudRate},
        {"ByteSize", dcb.ByteSize},
        {"Parity", dcb.Parity},
        {"StopBits", dcb.StopBits},
        {"fOutxCtsFlow", dcb.fOutxCtsFlow},
        {"fOutxDsrFlow", dcb.fOutxDsrFlow},
        {"fDtrControl", dcb.fDtrControl},
        {"fRtsControl", dcb.fRtsControl},
        {"fOutX", dcb.fOutX},
        {"fInX", dcb.fInX},
        {"fBinary", dcb.fBinary},
        {"fParity", dcb.fParity},
        {"fDsrSensitivity", dcb.fDsrSensitivity},
        {"fTXContinueOnXoff", dcb.fTXContinueOnXoff},
        {"fErrorChar", dcb.fErrorChar},
        {"fNull", dcb.fNull},
        {"fAbortOnError", dcb.fAbortOnError},
        {"XonLim", dcb.XonLim},
        {"XoffLim", dcb.XoffLim},
        {"XonChar", byte(dcb.XonChar)},
        {"XoffChar", byte(dcb.XoffChar)},
        {"ErrorChar", byte(dcb.ErrorChar)},
        {"EofChar", byte(dcb.EofChar)},
        {"EvtChar", byte(dcb.EvtChar)},
        {"ReadIntervalTimeout", t.ReadIntervalTimeout},
        {"ReadTotalTimeoutMultiplier", t.ReadTotalTimeoutMultiplier},
        {"ReadTotalTimeoutConstant", t.ReadTotalTimeoutConstant},
        {"WriteTotalTimeoutMultiplier", t.WriteTotalTimeoutMultiplier},
        {"WriteTotalTimeoutConstant", t.WriteTotalTimeoutConstant},
    };
    std::string text;
    for (const auto& [name, value] : fields) {
      if (!text.empty()) {
        text += ' ';
      }
      text.append(name).append(" ").append(std::to_string(value));
    }
    return text;
  }

  static std::string MakeFile(std::istringstream& in) {
    std::string name;
    in >> name;
    const HANDLE file = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      return Result(0);
    }
    CloseHandle(file);
    return Result(1);
  }

  // Deleting succeeds only when nobody holds the file open without sharing.
  static std::string RemoveFile(std::istringstream& in) {
    std::string name;
    in >> name;
    return Result(DeleteFileA(name.c_str()) ? 1 : 0);
  }

  const Exports& e_;
  int32_t handle_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const char* libraryName = argc > 1 ? argv[1] : "framelink.dll";
  const HMODULE library = LoadLibraryA(libraryName);
  Exports exports;
  if (library == nullptr || !BindAll(library, exports)) {
    std::printf("error cannot bind %s\n", libraryName);
    return 2;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  Shell shell(exports);
  std::string line;
  while (std::getline(std::cin, line)) {
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    if (!line.empty() && !shell.Run(line)) {
      break;
    }
  }
  return 0;
}
