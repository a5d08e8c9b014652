// Where the dashboard listens: `[ADDR:]PORT` as the station's option takes
// it. Without an address it is 127.0.0.1, this machine alone; an IPv6
// address is written in brackets ([::1]:8080). Port 0 takes a free port.
#pragma once

#include <optional>
#include <string>

namespace flashdesk::dashboard {

struct ListenAddress {
  std::string host;  // as given to the system: "127.0.0.1", "::1", "station-3"
  int port = 0;

  // Only this machine can reach it: 127.0.0.0/8, ::1 or localhost.
  bool Loopback() const;
  // "127.0.0.1:8080", "[::1]:8080", with `port` in place of the given one.
  std::string Text(int boundPort) const;
};

// The address of `text`, or none with the reason in `why`.
std::optional<ListenAddress> ParseListenAddress(const std::string& text, std::string& why);

// Whether a request's Host header names this machine by a loopback name
// (127.0.0.1, localhost, [::1], with or without a port): what a browser on
// the station sends. A page of another site that a rebound name brings to
// the loopback address names that site instead.
bool IsLoopbackHost(const std::string& hostHeader);

}  // namespace flashdesk::dashboard
