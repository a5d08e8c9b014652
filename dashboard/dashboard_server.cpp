// The limits of ServerLimits are kept in three places: cpp-httplib's own
// (the request line, one header line, the body, time-outs), a stream that
// every request is read through (the whole head, a deadline), and the
// queue of connections (threads, waiting connections, event streams).
#include "dashboard/dashboard_server.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "dashboard/assets.h"
#include "dashboard/listen_socket.h"
#include "platform/system_error.h"

// poll() rather than select(), which fails on a descriptor numbered 1024 or
// more; a shorter request line than the library's 8 KiB; header lines of at
// most 4 KiB (the library matches a Range header with a recursive regular
// expression whose depth grows with the line: a Windows thread's 2 MiB
// stack holds twice that); a longer queue of connections at the socket, so
// a burst of them is not turned away there.
#define CPPHTTPLIB_USE_POLL
#define CPPHTTPLIB_REQUEST_URI_MAX_LENGTH 2048
#define CPPHTTPLIB_HEADER_MAX_LENGTH 4096
#define CPPHTTPLIB_LISTEN_BACKLOG 64
// The library's server ignores SIGPIPE for the whole process on POSIX: a
// write to a reader gone away fails with EPIPE instead of ending the program.
#include <httplib.h>

namespace flashdesk::dashboard {
namespace {

using httplib::DataSink;
using httplib::Request;
using httplib::Response;
using HandlerResponse = httplib::Server::HandlerResponse;

constexpr time_t kReadSeconds = 5;
constexpr time_t kWriteSeconds = 5;
constexpr time_t kKeepAliveSeconds = 2;
constexpr size_t kKeepAliveRequests = 20;
// An event stream sends the status at most this often, however often the
// station changes: one status per reader in that time, not one per change.
constexpr auto kStreamPace = std::chrono::milliseconds(200);
// A stream with nothing to say sends a comment this often: a reader gone
// away is found out at the second write after it went, and its place among
// the streams is free again within seconds even while the station is quiet.
constexpr auto kStreamKeepAlive = std::chrono::seconds(1);
// At the station's end, how long the event streams are given to send their
// last status before the server stops (a reader that stopped reading is
// not waited for longer).
constexpr auto kStreamsEndWait = std::chrono::seconds(2);
// The attempts a stream or the attempts list takes from the view at a time.
constexpr size_t kAttemptsPerWrite = 256;
// The browser's wait before it opens a broken event stream again.
constexpr int kReconnectMs = 2000;

constexpr const char* kSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
    "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// Set while a connection is turned away unread: the queue of connections is
// full. Only the thread that accepts connections sets it.
thread_local bool tTurnAway = false;
// Set by a handler whose answer ends the connection.
thread_local bool tCloseAfterResponse = false;

// The stream a request is read through: at most `budget` bytes (the head
// and the body) and nothing once the deadline has passed, so a client that
// sends an endless header line, or one byte every few seconds, is cut off.
class BoundedStream final : public httplib::Stream {
 public:
  BoundedStream(httplib::Stream& stream, size_t budget, std::chrono::seconds deadline)
      : stream_(stream), budget_(budget), deadline_(std::chrono::steady_clock::now() + deadline) {}

  bool is_readable() const override { return stream_.is_readable(); }
  bool is_writable() const override { return stream_.is_writable(); }
  ssize_t read(char* ptr, size_t size) override {
    if (budget_ == 0 || std::chrono::steady_clock::now() > deadline_) return -1;
    const ssize_t got = stream_.read(ptr, std::min(size, budget_));
    if (got > 0) budget_ -= static_cast<size_t>(got);
    return got;
  }
  ssize_t write(const char* ptr, size_t size) override { return stream_.write(ptr, size); }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    stream_.get_remote_ip_and_port(ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    stream_.get_local_ip_and_port(ip, port);
  }
  socket_t socket() const override { return stream_.socket(); }

 private:
  httplib::Stream& stream_;
  size_t budget_;
  const std::chrono::steady_clock::time_point deadline_;
};

// The server's threads: a fixed number, each serving one connection at a
// time, and a bounded queue of connections waiting for one. A connection
// that finds the queue full is answered 503 and closed at once on the
// accepting thread, so no number of clients makes the program hold more
// sockets or memory than these bounds.
class ConnectionQueue final : public httplib::TaskQueue {
 public:
  ConnectionQueue(size_t threads, size_t waiting) : waiting_(waiting) {
    for (size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { Work(); });
  }

  void enqueue(std::function<void()> connection) override {
    {
      std::lock_guard lock(mutex_);
      if (!shutdown_ && queue_.size() < waiting_) {
        queue_.push_back(std::move(connection));
        ready_.notify_one();
        return;
      }
    }
    tTurnAway = true;
    connection();
    tTurnAway = false;
  }

  void shutdown() override {
    {
      std::lock_guard lock(mutex_);
      shutdown_ = true;
    }
    ready_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }

 private:
  void Work() {
    for (;;) {
      std::function<void()> connection;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return shutdown_ || !queue_.empty(); });
        if (queue_.empty()) return;
        connection = std::move(queue_.front());
        queue_.pop_front();
      }
      connection();
    }
  }

  const size_t waiting_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  bool shutdown_ = false;
  std::vector<std::thread> threads_;
};

// cpp-httplib's server with every request read through a BoundedStream, and
// connections turned away by the queue answered without being read.
class BoundedServer final : public httplib::Server {
 public:
  // Closes the listening socket, whether or not serving has begun (the
  // library's stop() does nothing before its loop has started).
  void StopListening() {
    const socket_t sock = svr_sock_.exchange(INVALID_SOCKET);
    if (sock == INVALID_SOCKET) return;
    // The shutdown wakes an accept() waiting on another thread; a close
    // alone would not.
    httplib::detail::shutdown_socket(sock);
    httplib::detail::close_socket(sock);
  }

 private:
  bool process_and_close_socket(socket_t sock) override {
    if (tTurnAway) {
      static constexpr char kBusy[] =
          "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain\r\n"
          "Content-Length: 27\r\nConnection: close\r\n\r\nthe dashboard is too busy\r\n";
      httplib::detail::send_socket(sock, kBusy, sizeof(kBusy) - 1, 0);
      httplib::detail::shutdown_socket(sock);
      httplib::detail::close_socket(sock);
      return false;
    }
    const bool served = httplib::detail::process_server_socket(
        svr_sock_, sock, keep_alive_max_count_, keep_alive_timeout_sec_, read_timeout_sec_,
        read_timeout_usec_, write_timeout_sec_, write_timeout_usec_,
        [this](httplib::Stream& stream, bool closeConnection, bool& connectionClosed) {
          BoundedStream bounded(stream, ServerLimits::kRequestHeadBytes + ServerLimits::kBodyBytes,
                                std::chrono::seconds(ServerLimits::kRequestSeconds));
          tCloseAfterResponse = false;
          const bool answered =
              process_request(bounded, closeConnection, connectionClosed, nullptr);
          if (tCloseAfterResponse) connectionClosed = true;
          return answered;
        });
    httplib::detail::shutdown_socket(sock);
    httplib::detail::close_socket(sock);
    return served;
  }
};

void Answer(Response& res, int status, const std::string& text) {
  res.status = status;
  res.set_content(text + "\n", "text/plain; charset=utf-8");
}

// Writes one server-sent event; false when the reader is gone.
bool SendEvent(DataSink& sink, const char* name, const std::string& data) {
  const std::string event = std::string("event: ") + name + "\ndata: " + data + "\n\n";
  return sink.write(event.data(), event.size());
}

// One reader of /api/events: the status when it connects and after each
// change (paced), each attempt as it is logged, and a comment when all is
// quiet. It ends when the view is closed, after the newest status.
class EventStream {
 public:
  explicit EventStream(const StationView& view) : view_(view), attempts_(view.AttemptCount()) {}

  // One step of the stream; false when the reader is gone.
  bool Next(DataSink& sink) {
    if (!started_) {
      started_ = true;
      const std::string retry = "retry: " + std::to_string(kReconnectMs) + "\n\n";
      return sink.write(retry.data(), retry.size()) && SendStatus(sink);
    }
    const bool changed = view_.WaitForChange(seen_, kStreamKeepAlive);
    if (view_.Closed()) {
      const bool ok = view_.Version() == seen_ || (SendAttempts(sink) && SendStatus(sink));
      if (ok) sink.done();
      return ok;
    }
    if (!changed) {
      static constexpr char kQuiet[] = ":\n\n";
      return sink.write(kQuiet, sizeof(kQuiet) - 1);
    }
    const auto due = lastSent_ + kStreamPace;
    if (std::chrono::steady_clock::now() < due) {
      // A close while the stream waits is taken at the next step.
      view_.WaitForClose(std::chrono::duration_cast<std::chrono::milliseconds>(
          due - std::chrono::steady_clock::now()));
      return true;
    }
    return SendAttempts(sink) && SendStatus(sink);
  }

 private:
  bool SendStatus(DataSink& sink) {
    lastSent_ = std::chrono::steady_clock::now();
    return SendEvent(sink, "status", view_.StreamedStatusText(seen_));
  }

  bool SendAttempts(DataSink& sink) {
    for (;;) {
      const std::vector<std::string> lines =
          view_.AttemptsFrom(attempts_, kAttemptsPerWrite, attempts_);
      if (lines.empty()) return true;
      for (const std::string& line : lines) {
        if (!SendEvent(sink, "attempt", line)) return false;
      }
    }
  }

  const StationView& view_;
  bool started_ = false;
  uint64_t seen_ = 0;
  uint64_t attempts_;
  std::chrono::steady_clock::time_point lastSent_{};
};

}  // namespace

struct DashboardServer::Impl {
  Impl(StationView& view, AccessToken token, ListenAddress address, std::function<void()> onStop)
      : view(view),
        token(std::move(token)),
        address(std::move(address)),
        onStop(std::move(onStop)) {}

  void Configure() {
    server.new_task_queue = [] {
      return new ConnectionQueue(ServerLimits::kEventStreams + ServerLimits::kRequestThreads,
                                 ServerLimits::kWaitingConnections);
    };
    server.set_socket_options(
        [](socket_t sock) { SetListenSocketOptions(static_cast<std::uintptr_t>(sock)); });
    server.set_read_timeout(kReadSeconds, 0);
    server.set_write_timeout(kWriteSeconds, 0);
    server.set_keep_alive_timeout(kKeepAliveSeconds);
    server.set_keep_alive_max_count(kKeepAliveRequests);
    server.set_payload_max_length(ServerLimits::kBodyBytes);
    server.set_default_headers({{"Cache-Control", "no-store"},
                                {"X-Content-Type-Options", "nosniff"},
                                {"Referrer-Policy", "no-referrer"},
                                {"Content-Security-Policy", kSecurityPolicy}});
    server.set_pre_routing_handler(
        [this](const Request& req, Response& res) { return Route(req, res); });
    // A request answered with an error ends its connection: a client that
    // sent something wrong holds no thread waiting for its next request.
    server.set_error_handler([](const Request&, Response& res) {
      tCloseAfterResponse = true;
      res.set_header("Connection", "close");
      if (res.body.empty()) Answer(res, res.status, httplib::detail::status_message(res.status));
    });
  }

  HandlerResponse Route(const Request& req, Response& res) {
    // A page elsewhere that a rebound name brings to a loopback-only station
    // reads nothing of it: that page's requests name its own host.
    if (address.Loopback() && !IsLoopbackHost(req.get_header_value("Host"))) {
      Answer(res, 403, "this dashboard answers to 127.0.0.1 and localhost only");
      return HandlerResponse::Handled;
    }
    if (req.method == "POST") {
      Post(req, res);
      return HandlerResponse::Handled;
    }
    if (req.method != "GET" && req.method != "HEAD") {
      res.set_header("Allow", "GET, HEAD, POST");
      // Whatever body the request has is left unread, so the connection ends.
      tCloseAfterResponse = true;
      Answer(res, 405, "Method Not Allowed");
      return HandlerResponse::Handled;
    }
    if (req.path == "/api/status") {
      res.set_content(view.StatusText(), "application/json");
    } else if (req.path == "/api/attempts") {
      Attempts(res);
    } else if (req.path == "/api/events") {
      Events(res);
    } else if (const Asset* asset = FindAsset(req.path)) {
      res.set_content(asset->body.data(), asset->body.size(),
                      std::string(asset->contentType).c_str());
    } else {
      Answer(res, 404, "Not Found");
    }
    return HandlerResponse::Handled;
  }

  // The attempts logged up to now, one JSON line each.
  void Attempts(Response& res) {
    const uint64_t end = view.AttemptCount();
    auto next = std::make_shared<uint64_t>(0);
    res.set_chunked_content_provider(
        "application/x-ndjson; charset=utf-8", [this, end, next](size_t, DataSink& sink) {
          if (*next >= end) {
            sink.done();
            return true;
          }
          std::string text;
          for (const std::string& line : view.AttemptsFrom(
                   *next, std::min<uint64_t>(kAttemptsPerWrite, end - *next), *next)) {
            text += line;
            text += '\n';
          }
          if (text.empty()) {
            sink.done();
            return true;
          }
          return sink.write(text.data(), text.size());
        });
  }

  void Events(Response& res) {
    if (++streams > ServerLimits::kEventStreams) {
      --streams;
      tCloseAfterResponse = true;
      Answer(res, 503,
             "too many event streams open (at most " + std::to_string(ServerLimits::kEventStreams) +
                 ")");
      return;
    }
    auto stream = std::make_shared<EventStream>(view);
    res.set_header("X-Accel-Buffering", "no");
    res.set_chunked_content_provider(
        "text/event-stream", [stream](size_t, DataSink& sink) { return stream->Next(sink); },
        [this](bool) {
          std::lock_guard lock(streamsMutex);
          --streams;
          streamsEnded.notify_all();
        });
  }

  // The one action takes no body: one the request has is not read (the
  // connection ends after the answer), and one past the bound is refused.
  void Post(const Request& req, Response& res) {
    const bool chunked = req.get_header_value("Transfer-Encoding") != "";
    const uint64_t length = req.get_header_value<uint64_t>("Content-Length");
    if (chunked || length > 0) tCloseAfterResponse = true;
    if (length > ServerLimits::kBodyBytes) {
      Answer(res, 413, "Payload Too Large");
    } else if (req.path != "/api/stop") {
      Answer(res, 404, "Not Found");
    } else {
      Stop(req, res);
    }
  }

  void Stop(const Request& req, Response& res) {
    if (!token.Allows(req.get_header_value("Authorization"))) {
      res.set_header("WWW-Authenticate", "Bearer realm=\"flashdesk station\"");
      res.status = 401;
      res.set_content("{\"error\":\"the stop needs the station's token\"}\n", "application/json");
      return;
    }
    onStop();
    view.Stopping();
    res.status = 202;
    res.set_content("{\"stopping\":true}\n", "application/json");
  }

  StationView& view;
  const AccessToken token;
  const ListenAddress address;
  const std::function<void()> onStop;
  BoundedServer server;
  std::atomic<int> streams{0};
  std::mutex streamsMutex;
  std::condition_variable streamsEnded;
  int port = 0;
  bool bound = false;
  std::thread listener;
};

DashboardServer::DashboardServer(StationView& view, AccessToken token, ListenAddress address,
                                 std::function<void()> onStop)
    : impl_(std::make_unique<Impl>(view, std::move(token), std::move(address), std::move(onStop))) {
  impl_->Configure();
}

DashboardServer::~DashboardServer() { Stop(); }

bool DashboardServer::Bind(std::string& why) {
  const ListenAddress& address = impl_->address;
  errno = 0;
  const int port =
      address.port == 0
          ? impl_->server.bind_to_any_port(address.host)
          : (impl_->server.bind_to_port(address.host, address.port) ? address.port : -1);
  if (port <= 0) {
    const int error = LastSystemError();
    why =
        "the dashboard cannot listen on " + address.Text(address.port) +
        (error != 0 ? ": " + SystemErrorText(error) : ": the address is not one of this machine's");
    return false;
  }
  impl_->port = port;
  impl_->bound = true;
  return true;
}

int DashboardServer::Port() const { return impl_->port; }

std::string DashboardServer::Url() const {
  return "http://" + impl_->address.Text(impl_->port) + "/";
}

void DashboardServer::Serve() {
  if (!impl_->bound || impl_->listener.joinable()) return;
  impl_->listener = std::thread([impl = impl_.get()] { impl->server.listen_after_bind(); });
}

void DashboardServer::Stop() {
  if (!impl_->bound) return;
  impl_->bound = false;
  // The streams end on their own once the view is closed, each after the
  // newest status; the server stops listening once they have.
  impl_->view.Close();
  {
    std::unique_lock lock(impl_->streamsMutex);
    impl_->streamsEnded.wait_for(lock, kStreamsEndWait, [&] { return impl_->streams == 0; });
  }
  impl_->server.StopListening();
  if (impl_->listener.joinable()) impl_->listener.join();
}

}  // namespace flashdesk::dashboard
