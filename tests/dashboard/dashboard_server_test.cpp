// The dashboard's server as clients meet it, over real TCP connections to
// 127.0.0.1: the page and only the page, the API, the stop token, and what
// ill-formed, oversized, numerous or stalled clients get.
#include "dashboard/dashboard_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <vector>

#include "dashboard/assets.h"
#include "tests/dashboard/http_probe.h"
#include "tests/support/temp_folder.h"

namespace flashdesk::dashboard {
namespace {

using namespace testing;  // NOLINT: the probe's helpers

constexpr const char* kToken = "0123456789abcdef0123";

StationFacts Facts() {
  return {
      "firmware.hex", std::string(64, 'f'), "1.2.1", {"/dev/ttyUSB0", "/dev/ttyUSB1", "COM3"}, {},
      std::nullopt};
}

AccessToken Token() {
  flashdesk::testing::TempFolder folder;
  std::string why;
  return *AccessToken::FromFile(folder.Write("token", kToken), why);
}

class Dashboard : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    server = std::make_unique<DashboardServer>(view, Token(), *ParseListenAddress("0", why),
                                               [this] { ++stops; });
    ASSERT_TRUE(server->Bind(why)) << why;
    server->Serve();
    port = server->Port();
  }

  std::string EventStreamRequest() const {
    return "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  }

  StationView view{Facts()};
  std::atomic<int> stops{0};
  std::unique_ptr<DashboardServer> server;
  int port = 0;
};

TEST_F(Dashboard, ServesItsOwnFilesAtTheirPathsAndNothingElse) {
  struct Case {
    std::string path;
    int status;
    std::string type;  // the start of its content type
  };
  const Case cases[] = {
      {"/", 200, "text/html"},
      {"/index.html", 200, "text/html"},
      {"/dashboard.css", 200, "text/css"},
      {"/dashboard.js", 200, "text/javascript"},
      {"/dashboard.js?v=2", 200, "text/javascript"},
      {"/api/status", 200, "application/json"},
      {"/api/attempts", 200, "application/x-ndjson"},
      {"/DASHBOARD.JS", 404, "text/plain"},
      {"/assets/dashboard.js", 404, "text/plain"},
      {"//index.html", 404, "text/plain"},
      {"/../dashboard.js", 404, "text/plain"},
      {"/../../../../etc/passwd", 404, "text/plain"},
      {"/..%2f..%2f..%2fetc%2fpasswd", 404, "text/plain"},
      {"/%2e%2e/%2e%2e/etc/passwd", 404, "text/plain"},
      {"/dashboard.js/..", 404, "text/plain"},
      {"/etc/passwd", 404, "text/plain"},
      {"/CMakeLists.txt", 404, "text/plain"},
      {"/api/stop", 404, "text/plain"},  // an action, not a page
  };
  for (const Case& c : cases) {
    const Reply reply = Get(port, c.path);
    EXPECT_EQ(reply.status, c.status) << c.path;
    EXPECT_EQ(reply.Header("content-type").rfind(c.type, 0), 0u)
        << c.path << ": " << reply.Header("content-type");
    EXPECT_EQ(reply.body.find("root:"), std::string::npos) << c.path;
    EXPECT_EQ(reply.Header("x-content-type-options"), "nosniff") << c.path;
  }
  const Reply page = Get(port, "/");
  EXPECT_NE(page.body.find("<script src=\"/dashboard.js\""), std::string::npos);
  EXPECT_NE(page.Header("content-security-policy").find("default-src 'none'"), std::string::npos);
  // Nothing of the page comes from elsewhere.
  for (const Asset& asset : Assets()) {
    EXPECT_EQ(asset.body.find("http:"), std::string::npos) << asset.path;
    EXPECT_EQ(asset.body.find("https:"), std::string::npos) << asset.path;
    EXPECT_EQ(Get(port, std::string(asset.path)).body, asset.body) << asset.path;
  }
}

TEST_F(Dashboard, StatusAndAttemptsAreTheViews) {
  view.BoardFound(1, 3, 2);
  view.SerialTaken(1, "SN-00000042", 42);
  view.Operation(1, "Programming");
  view.Progress(1, 57);
  view.BoardEnded(0, BoardResult::Failed, "No Comms...: no reply");
  const std::vector<std::string> lines = {R"({"port":"/dev/ttyUSB0","board":1,"result":"retried"})",
                                          R"({"port":"/dev/ttyUSB0","board":1,"result":"failed"})",
                                          R"({"port":"COM3","text":"ünïcode"})"};
  for (const std::string& line : lines) view.AttemptLogged(line);

  Json expected = view.Status();
  Json status = Json::parse(Get(port, "/api/status").body);
  expected["station"].erase("seconds");
  status["station"].erase("seconds");
  EXPECT_EQ(status, expected);
  EXPECT_EQ(status["fixtures"][1]["progress"], 57);
  EXPECT_EQ(status["fixtures"][0]["failure"], "No Comms...: no reply");

  const Reply attempts = Get(port, "/api/attempts");
  std::string joined;
  for (const std::string& line : lines) joined += line + "\n";
  EXPECT_EQ(attempts.body, joined);
}

TEST_F(Dashboard, StopNeedsTheTokenAndChangesNothingWithout) {
  struct Case {
    std::string authorization;  // the header line, empty for none
    int status;
  };
  const Case refused[] = {
      {"", 401},
      {"Authorization: Bearer wrong-token-of-some-length\r\n", 401},
      {"Authorization: Bearer 0123456789abcdef012\r\n", 401},  // one character short
      {std::string("Authorization: Basic ") + kToken + "\r\n", 401},
      {std::string("Authorization: ") + kToken + "\r\n", 401},
      {std::string("Authorization: Bearer ") + kToken + "\r\nContent-Type: text/plain\r\n", 202},
  };
  for (const Case& c : refused) {
    const int stopsBefore = stops;
    const Reply reply = Request(port, "POST", "/api/stop", c.authorization);
    EXPECT_EQ(reply.status, c.status) << c.authorization;
    if (c.status == 401) {
      EXPECT_EQ(stops, stopsBefore) << c.authorization;
      EXPECT_EQ(reply.Header("www-authenticate"), "Bearer realm=\"flashdesk station\"");
      EXPECT_EQ(Json::parse(Get(port, "/api/status").body)["station"]["state"], "running");
    } else {
      EXPECT_EQ(stops, stopsBefore + 1);
      EXPECT_EQ(Json::parse(reply.body)["stopping"], true);
      EXPECT_EQ(Json::parse(Get(port, "/api/status").body)["station"]["state"], "stopping");
    }
  }
  // A body beyond the bound is refused before the token is looked at.
  const int stopsBefore = stops;
  const Reply large =
      Request(port, "POST", "/api/stop", std::string("Authorization: Bearer ") + kToken + "\r\n",
              std::string(ServerLimits::kBodyBytes + 1, 'x'));
  EXPECT_EQ(large.status, 413);
  EXPECT_EQ(stops, stopsBefore);
}

TEST_F(Dashboard, AnswersOnlyRequestsThatNameALoopbackHost) {
  struct Case {
    std::string host;
    int status;
  };
  const Case cases[] = {{"127.0.0.1", 200},
                        {"localhost:80", 200},
                        {"[::1]:8080", 200},
                        {"attacker.example", 403},
                        {"127.0.0.1.attacker.example", 403}};
  for (const Case& c : cases) {
    Connection connection(port);
    connection.Send("GET /api/status HTTP/1.1\r\nHost: " + c.host +
                    "\r\nConnection: close\r\n\r\n");
    connection.ReadToEnd();
    EXPECT_EQ(ParseReply(connection.Received()).status, c.status) << c.host;
  }
  Connection noHost(port);
  noHost.Send("GET /api/status HTTP/1.0\r\n\r\n");
  noHost.ReadToEnd();
  EXPECT_EQ(ParseReply(noHost.Received()).status, 403);
}

TEST_F(Dashboard, OtherMethodsAreRefused) {
  const char* methods[] = {"PUT", "DELETE", "PATCH", "OPTIONS"};
  for (const char* method : methods) {
    const Reply reply = Request(port, method, "/api/stop", "", "x");
    EXPECT_EQ(reply.status, 405) << method;
    EXPECT_EQ(reply.Header("allow"), "GET, HEAD, POST") << method;
  }
  EXPECT_EQ(Request(port, "POST", "/api/status").status, 404);
  EXPECT_EQ(stops, 0);
}

TEST_F(Dashboard, IllFormedAndOversizedRequestsAreCutOff) {
  const std::string host = "Host: 127.0.0.1\r\n";
  // What the server answers, where it still answers.
  struct Answered {
    const char* what;
    std::string request;
    int status;
  };
  const Answered answered[] = {
      {"a long URL", "GET /" + std::string(3000, 'a') + " HTTP/1.1\r\n" + host + "\r\n", 414},
      {"a header line past its bound",
       "GET / HTTP/1.1\r\n" + host + "X-Long: " + std::string(5000, 'b') + "\r\n\r\n", 400},
      {"no HTTP at all", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\r\n\r\n", 13), 400},
      {"a request line without a version", "GET /\r\n" + host + "\r\n", 400},
      // The longest Range header a line may hold: the library matches it
      // with a recursive regular expression.
      {"a long Range header",
       "GET / HTTP/1.1\r\n" + host + "Range: bytes=" +
           [] {
             std::string ranges;
             while (ranges.size() < 4096 - 32) ranges += "0-1,";
             return ranges + "0-1";
           }() +
           "\r\n\r\n",
       206},
  };
  for (const Answered& c : answered) {
    Connection connection(port);
    connection.Send(c.request);
    connection.ReadUntil("\r\n\r\n");
    EXPECT_EQ(ParseReply(connection.Received()).status, c.status) << c.what;
  }
  // Endless input: the server stops reading long before the client has sent
  // it all, so the client's sending fails.
  struct Endless {
    const char* what;
    std::string start;
    std::string repeated;
  };
  const Endless endless[] = {
      {"an endless URL", "GET /", std::string(1 << 16, 'a')},
      {"an endless header line",
       "GET / HTTP/1.1\r\n" + host + "X-Huge: ", std::string(1 << 16, 'b')},
      {"endless header lines", "GET / HTTP/1.1\r\n" + host,
       [] {
         std::string lines;
         while (lines.size() < (1 << 16)) lines += "X-Many: header\r\n";
         return lines;
       }()},
  };
  constexpr size_t kSentAtMost = 64u << 20;
  for (const Endless& c : endless) {
    Connection connection(port);
    bool sending = connection.Send(c.start);
    size_t sent = c.start.size();
    while (sending && sent < kSentAtMost) {
      sending = connection.Send(c.repeated);
      sent += c.repeated.size();
    }
    EXPECT_FALSE(sending) << c.what << ": the server took " << sent << " bytes";
  }
  // None of it hurt the server.
  EXPECT_EQ(Get(port, "/api/status").status, 200);
}

TEST_F(Dashboard, AnEventStreamSendsTheStatusAndEachChangeAndEndsWithTheStation) {
  Connection stream(port);
  stream.Send(EventStreamRequest());
  ASSERT_TRUE(stream.ReadUntil("event: status\ndata: "));
  ASSERT_TRUE(stream.ReadUntil("\n\n", In(kAnswerWait)));
  const Reply reply = ParseReply(stream.Received());
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.Header("content-type"), "text/event-stream");
  EXPECT_NE(stream.Received().find("retry: 2000\n\n"), std::string::npos);

  stream.Forget();
  view.BoardFound(2, 1, 1);
  ASSERT_TRUE(stream.ReadUntil("\"state\":\"flashing\""));
  stream.Forget();
  view.AttemptLogged(R"({"port":"COM3","result":"passed"})");
  ASSERT_TRUE(
      stream.ReadUntil("event: attempt\ndata: {\"port\":\"COM3\",\"result\":\"passed\"}\n\n"));

  // The station ends: the stream gets the last status, then its end.
  stream.Forget();
  view.Ended();
  server->Stop();
  ASSERT_TRUE(stream.ReadToEnd());
  EXPECT_NE(stream.Received().find("\"state\":\"ended\""), std::string::npos);
  EXPECT_NE(stream.Received().find("\r\n0\r\n\r\n"), std::string::npos);
}

TEST_F(Dashboard, OpenEventStreamsAreBoundedAndTheRestIsStillServed) {
  constexpr int kClients = 200;
  std::vector<std::unique_ptr<Connection>> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(std::make_unique<Connection>(port));
    ASSERT_TRUE(clients.back()->Connected());
    clients.back()->Send(EventStreamRequest());
  }
  int streams = 0, refused = 0;
  std::vector<std::unique_ptr<Connection>> open;
  for (auto& client : clients) {
    client->ReadUntil("\r\n\r\n");
    const int status = ParseReply(client->Received()).status;
    if (status == 200) {
      ++streams;
      open.push_back(std::move(client));
    } else if (status == 503) {
      ++refused;
    }
  }
  EXPECT_EQ(streams, ServerLimits::kEventStreams);
  EXPECT_EQ(refused, kClients - ServerLimits::kEventStreams);
  // The page and the API are still served beside the streams.
  EXPECT_EQ(Get(port, "/api/status").status, 200);
  EXPECT_EQ(Get(port, "/").status, 200);

  // Streams whose readers went are found out at their next write, and their
  // places are taken again.
  open.clear();
  const Deadline deadline = In(kAnswerWait);
  int status = 0;
  int progress = 0;
  while (status != 200 && std::chrono::steady_clock::now() < deadline) {
    view.Progress(0, ++progress % 100);
    Connection again(port);
    again.Send(EventStreamRequest());
    again.ReadUntil("\r\n\r\n");
    status = ParseReply(again.Received()).status;
  }
  EXPECT_EQ(status, 200);
}

TEST_F(Dashboard, AReaderThatStopsReadingHoldsUpNeitherTheStationNorTheStop) {
  // Enough attempts that their list fills every buffer between the server
  // and a reader that holds 4 KiB and reads nothing.
  const std::string line =
      Json{{"port", "/dev/ttyUSB0"}, {"failure", std::string(1000, 'x')}}.dump();
  for (int i = 0; i < 20000; ++i) view.AttemptLogged(line);
  std::vector<std::unique_ptr<Connection>> stalled;
  for (int i = 0; i < ServerLimits::kRequestThreads; ++i) {
    stalled.push_back(std::make_unique<Connection>(port, 4096));
    stalled.back()->Send("GET /api/attempts HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  }
  // The station's side changes the view as fast as it likes meanwhile.
  for (int i = 0; i < 10000; ++i) view.Progress(i % 2, i % 100);
  view.AttemptLogged(line);
  // The stop ends the stalled writes at their time-out instead of waiting
  // for the readers.
  auto stopped = std::async(std::launch::async, [&] { server->Stop(); });
  EXPECT_EQ(stopped.wait_for(std::chrono::seconds(60)), std::future_status::ready);
}

TEST(DashboardBind, APortTakenOrAnAddressNotOursIsRefusedWithTheReason) {
  StationView view(Facts());
  std::string why;
  DashboardServer first(view, Token(), *ParseListenAddress("0", why), [] {});
  ASSERT_TRUE(first.Bind(why)) << why;
  const std::string taken = "127.0.0.1:" + std::to_string(first.Port());
  struct Case {
    std::string address;
    std::string reason;
  };
  const Case cases[] = {
      {taken, "the dashboard cannot listen on " + taken + ": Address already in use"},
      {"192.0.2.1:8080", "the dashboard cannot listen on 192.0.2.1:8080: "},
  };
  for (const Case& c : cases) {
    DashboardServer second(view, Token(), *ParseListenAddress(c.address, why), [] {});
    EXPECT_FALSE(second.Bind(why)) << c.address;
    EXPECT_EQ(why.rfind(c.reason, 0), 0u) << why;
  }
  EXPECT_EQ(first.Url(), "http://" + taken + "/");
}

}  // namespace
}  // namespace flashdesk::dashboard
