/*
 * Reads the dashboard's listening option into a ListenAddress, writes an address back with the
 * port in use, and decides whether a host means this machine. ListenAddress::Loopback and
 * IsLoopbackHost share one test on the bare host; a Host header first loses its brackets and port.
 * Nothing here resolves a name or keeps state.
 */
#include "dashboard/listen_address.h"

#include <algorithm>
#include <cctype>

namespace flashdesk::dashboard {
namespace {

constexpr const char* kDefaultHost = "127.0.0.1";
constexpr int kLargestPort = 65535;

// Empty text is no number. Callers test this and the length before std::stoi, which would
// otherwise throw on letters or a huge value.
bool AllDigits(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(),
                                      [](unsigned char c) { return std::isdigit(c) != 0; });
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// 127.0.0.0/8 written as four decimal numbers; "127.example.com" is a name.
bool IsLoopbackIpv4(const std::string& host) {
  int parts = 0;
  size_t begin = 0;
  // With <= a trailing dot still yields an empty last part, so "127.0.0.1." is refused by
  // AllDigits.
  while (begin <= host.size()) {
    size_t end = host.find('.', begin);
    if (end == std::string::npos) end = host.size();
    const std::string part = host.substr(begin, end - begin);
    if (!AllDigits(part) || part.size() > 3 || std::stoi(part) > 255) return false;
    if (parts == 0 && part != "127") return false;
    ++parts;
    begin = end + 1;
  }
  return parts == 4;
}

bool IsLoopbackName(const std::string& host) {
  const std::string name = Lower(host);
  return name == "localhost" || name == "::1" || IsLoopbackIpv4(name);
}

}  // namespace

bool ListenAddress::Loopback() const { return IsLoopbackName(host); }

std::string ListenAddress::Text(int boundPort) const {
  const bool ipv6 = host.find(':') != std::string::npos;
  return (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(boundPort);
}

std::optional<ListenAddress> ParseListenAddress(const std::string& text, std::string& why) {
  ListenAddress address{kDefaultHost, 0};
  std::string port = text;
  // The last colon splits: "[::1]:8080" gives "[::1]" and "8080". Without a colon the whole text
  // is the port and the default host stays.
  if (const size_t colon = text.rfind(':'); colon != std::string::npos) {
    address.host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (address.host.size() >= 2 && address.host.front() == '[' && address.host.back() == ']') {
      address.host = address.host.substr(1, address.host.size() - 2);
    } else if (address.host.find(':') != std::string::npos) {
      why = "an IPv6 address is written in brackets: [" + address.host + "]:" + port;
      return std::nullopt;
    }
    // Both ":8080" and "[]:8080" end here.
    if (address.host.empty()) {
      why = "no address before the port in " + text + " (leave out the colon for 127.0.0.1)";
      return std::nullopt;
    }
  }
  if (!AllDigits(port) || port.size() > 5 || std::stoi(port) > kLargestPort) {
    why = "the dashboard's port is a number from 0 to 65535, not " + port;
    return std::nullopt;
  }
  address.port = std::stoi(port);
  return address;
}

bool IsLoopbackHost(const std::string& hostHeader) {
  std::string host = hostHeader;
  // Brackets come first, since an IPv6 address has colons of its own: "[::1]:8080" becomes "::1",
  // "localhost:8080" becomes "localhost".
  if (!host.empty() && host.front() == '[') {
    const size_t close = host.find(']');
    if (close == std::string::npos) return false;
    host = host.substr(1, close - 1);
  } else if (const size_t colon = host.find(':'); colon != std::string::npos) {
    host = host.substr(0, colon);
  }
  return IsLoopbackName(host);
}

}  // namespace flashdesk::dashboard
