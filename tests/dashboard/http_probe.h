// A plain TCP client for the dashboard's tests: it sends exactly the bytes a
// test gives (well-formed requests or not) and reads with a deadline, so a
// server that hangs fails the test instead of stopping it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <string_view>

namespace flashdesk::dashboard::testing {

using Deadline = std::chrono::steady_clock::time_point;

inline Deadline In(std::chrono::milliseconds span) {
  return std::chrono::steady_clock::now() + span;
}
constexpr std::chrono::seconds kAnswerWait{20};

class Connection {
 public:
  // `receiveBuffer` above 0 sets the socket's receive buffer before it
  // connects (a reader that holds little).
  explicit Connection(int port, int receiveBuffer = 0) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    if (receiveBuffer > 0) {
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof(receiveBuffer));
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  }
  ~Connection() {
    if (fd_ >= 0) ::close(fd_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool Connected() const { return connected_; }

  // Sends all of `bytes`; false once the server has closed or reset the
  // connection (it stopped reading).
  bool Send(std::string_view bytes, Deadline deadline = In(kAnswerWait)) {
    while (!bytes.empty()) {
      pollfd waiting{fd_, POLLOUT, 0};
      if (::poll(&waiting, 1, Remaining(deadline)) <= 0) return false;
      const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return false;
      }
      bytes.remove_prefix(static_cast<size_t>(sent));
    }
    return true;
  }

  // Reads until `marker` has come (true), or the connection ends or the
  // deadline passes (false). What came is in Received().
  bool ReadUntil(std::string_view marker, Deadline deadline = In(kAnswerWait)) {
    while (received_.find(marker) == std::string::npos) {
      if (!ReadSome(deadline)) return false;
    }
    return true;
  }

  // Reads until the server closes the connection; false at the deadline.
  bool ReadToEnd(Deadline deadline = In(kAnswerWait)) {
    while (ReadSome(deadline)) {
    }
    return ended_;
  }

  const std::string& Received() const { return received_; }
  void Forget() { received_.clear(); }

 private:
  static int Remaining(Deadline deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
  }

  bool ReadSome(Deadline deadline) {
    pollfd waiting{fd_, POLLIN, 0};
    if (::poll(&waiting, 1, Remaining(deadline)) <= 0) return false;
    char buffer[16384];
    const ssize_t got = ::recv(fd_, buffer, sizeof(buffer), 0);
    if (got <= 0) {
      ended_ = true;
      return false;
    }
    received_.append(buffer, static_cast<size_t>(got));
    return true;
  }

  int fd_;
  bool connected_ = false;
  bool ended_ = false;
  std::string received_;
};

struct Reply {
  int status = 0;                              // 0: no answer
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;

  // The header's value, empty when the reply has none.
  std::string Header(const std::string& name) const {
    const auto found = headers.find(name);
    return found == headers.end() ? "" : found->second;
  }
};

// The body of a chunked reply, its chunks joined.
inline std::string Dechunked(std::string_view text) {
  std::string body;
  while (!text.empty()) {
    const size_t end = text.find("\r\n");
    if (end == std::string_view::npos) break;
    const size_t size = std::stoul(std::string(text.substr(0, end)), nullptr, 16);
    if (size == 0) break;
    body.append(text.substr(end + 2, size));
    text.remove_prefix(std::min(text.size(), end + 2 + size + 2));
  }
  return body;
}

inline Reply ParseReply(const std::string& text) {
  Reply reply;
  const size_t headEnd = text.find("\r\n\r\n");
  if (text.rfind("HTTP/1.1 ", 0) != 0 || headEnd == std::string::npos) return reply;
  reply.status = std::stoi(text.substr(9, 3));
  size_t line = text.find("\r\n") + 2;
  while (line < headEnd) {
    const size_t end = text.find("\r\n", line);
    const std::string header = text.substr(line, end - line);
    const size_t colon = header.find(':');
    std::string name = header.substr(0, colon);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    reply.headers[name] = header.substr(header.find_first_not_of(' ', colon + 1));
    line = end + 2;
  }
  reply.body = text.substr(headEnd + 4);
  if (reply.headers["transfer-encoding"] == "chunked") reply.body = Dechunked(reply.body);
  return reply;
}

// One request on a connection of its own, read to its end.
inline Reply Request(int port, const std::string& method, const std::string& path,
                     const std::string& headers = "", const std::string& body = "") {
  Connection connection(port);
  std::string request = method + " " + path +
                        " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                        "\r\nConnection: close\r\n" + headers;
  if (!body.empty()) request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  request += "\r\n" + body;
  if (!connection.Send(request)) return {};
  connection.ReadToEnd();
  return ParseReply(connection.Received());
}

inline Reply Get(int port, const std::string& path, const std::string& headers = "") {
  return Request(port, "GET", path, headers);
}

}  // namespace flashdesk::dashboard::testing
