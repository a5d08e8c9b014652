// The dashboard's HTTP server: the page's own files, the status API, the
// event stream and the one action (stopping the station), served from a
// StationView on threads of its own. Every limit is fixed here: the size of
// a request, the number of open event streams and of connections, and how
// long a client may take, so that no client can slow the station's boards
// or make the program grow.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "dashboard/access_token.h"
#include "dashboard/listen_address.h"
#include "dashboard/station_view.h"

namespace flashdesk::dashboard {

struct ServerLimits {
  // Event streams open at once; one more is answered 503.
  static constexpr int kEventStreams = 32;
  // Threads for every other request, beside the streams' own.
  static constexpr int kRequestThreads = 8;
  // Connections accepted and waiting for a thread; more are answered 503.
  static constexpr int kWaitingConnections = 64;
  // The request line and every header together.
  static constexpr size_t kRequestHeadBytes = 16 * 1024;
  static constexpr size_t kBodyBytes = 1024;
  // A request must have come in whole this long after its first byte.
  static constexpr int kRequestSeconds = 10;
};

class DashboardServer {
 public:
  // `onStop` is called (on a server thread) for an allowed POST /api/stop.
  DashboardServer(StationView& view, AccessToken token, ListenAddress address,
                  std::function<void()> onStop);
  ~DashboardServer();  // stops serving
  DashboardServer(const DashboardServer&) = delete;
  DashboardServer& operator=(const DashboardServer&) = delete;

  // Takes the port; false, with the reason in `why`, when it cannot. Starts
  // no thread, so the station can refuse to start before any board.
  bool Bind(std::string& why);
  // "http://127.0.0.1:8080/" with the port bound (once Bind succeeded).
  std::string Url() const;
  int Port() const;

  // Serves on threads of its own until Stop. Start it once the station's
  // stop requests are taken, so its threads take none of them.
  void Serve();
  // Ends the event streams (each with the newest status first) and stops.
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace flashdesk::dashboard
