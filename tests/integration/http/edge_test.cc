// The web server's edge, through a running server and raw sockets: bodies refused before they
// are read (with the server's peak memory watched), any content type, requests without a body
// length, any method, prompt shutdown, listening on every interface, the request log, and
// Unicode white space in request fields.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "http_client.h"
#include "testing.h"

namespace {

using endpoints_test::PostJson;
using nlohmann::json;
using testing_support::ServerProcess;
using Clock = std::chrono::steady_clock;

constexpr size_t kMiB = 1024 * 1024;
constexpr size_t kHugeBody = 200 * kMiB;

// Peak resident memory of a process in MiB (VmHWM of /proc/PID/status).
long PeakRssMiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6)) / 1024;
  }
  return -1;
}

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// A plain TCP connection to the server.
class Conn {
 public:
  explicit Conn(int port, bool ipv6 = false) {
    fd_ = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    if (ipv6) {
      sockaddr_in6 a{};
      a.sin6_family = AF_INET6;
      a.sin6_addr = in6addr_loopback;
      a.sin6_port = htons(static_cast<uint16_t>(port));
      ok_ = connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    } else {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(static_cast<uint16_t>(port));
      ok_ = connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
  }
  ~Conn() { close(fd_); }
  bool ok() const { return ok_; }
  int fd() const { return fd_; }

  bool Send(std::string_view data) {
    while (!data.empty()) {
      ssize_t n = send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
  bool Readable(int timeout_ms) {
    pollfd p{fd_, POLLIN, 0};
    return poll(&p, 1, timeout_ms) > 0;
  }
  // Sends filler bytes (raw, or as 1 MiB chunks) until total is sent, sending fails or an
  // answer is waiting. Returns the bytes sent.
  size_t SendBody(size_t total, bool chunked) {
    const std::string block(kMiB, ' ');
    char head[32];
    std::snprintf(head, sizeof head, "%zx\r\n", block.size());
    size_t sent = 0;
    while (sent < total && !Readable(0)) {
      bool ok = chunked ? Send(head) && Send(block) && Send("\r\n") : Send(block);
      if (!ok) break;
      sent += block.size();
    }
    return sent;
  }
  // Reads one answer: head and Content-Length body (or up to the end of the stream).
  std::string ReadAnswer(int timeout_ms = 10000) {
    std::string got;
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      size_t head_end = got.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        size_t cl = got.find("Content-Length: ");
        if (cl != std::string::npos && cl < head_end) {
          size_t len = std::stoul(got.substr(cl + 16));
          if (got.size() >= head_end + 4 + len) return got.substr(0, head_end + 4 + len);
        }
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0 || !Readable(static_cast<int>(left.count()))) return got;
      char buf[65536];
      ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return got;
      got.append(buf, static_cast<size_t>(n));
    }
  }
  // True when the server closes the connection within timeout_ms (what it still sends is
  // read and dropped).
  bool ClosedByServer(int timeout_ms = 5000) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    char buf[65536];
    while (Clock::now() < deadline) {
      if (!Readable(100)) continue;
      ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return true;
    }
    return false;
  }

 private:
  int fd_ = -1;
  bool ok_ = false;
};

int StatusOf(const std::string& answer) {
  if (answer.rfind("HTTP/1.1 ", 0) != 0) return 0;
  return std::stoi(answer.substr(9, 3));
}

json BodyOf(const std::string& answer) {
  size_t head_end = answer.find("\r\n\r\n");
  if (head_end == std::string::npos) return nullptr;
  json j = json::parse(answer.substr(head_end + 4), nullptr, false);
  return j.is_discarded() ? json(nullptr) : j;
}

std::string Head(const ServerProcess& s, const std::string& request_line,
                 const std::string& headers = "") {
  return request_line + "\r\nHost: 127.0.0.1:" + std::to_string(s.port()) + "\r\n" + headers +
         "\r\n";
}

// A valid preview request of about `size` bytes.
std::string PreviewBody(size_t size) {
  std::string body = R"({"dbType":"mysql","table":"t","values":{"a":1},"pad":")";
  body += std::string(size > body.size() + 2 ? size - body.size() - 2 : 0, 'x');
  body += "\"}";
  return body;
}

class EdgeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = std::make_unique<ServerProcess>(); }
  static void TearDownTestSuite() { server_.reset(); }
  void SetUp() override { ASSERT_TRUE(server_->ready()) << server_->StderrText(); }
  static std::unique_ptr<ServerProcess> server_;
};
std::unique_ptr<ServerProcess> EdgeTest::server_;

// A refused or oversized 200 MB body is answered at once, unread, and the connection closed;
// the server's peak memory barely moves.
TEST_F(EdgeTest, BodiesAreRefusedBeforeTheyAreRead) {
  struct Case {
    const char* name;
    std::string head;
    bool chunked;
    int status;
    json body;
  };
  const std::string length = "Content-Length: " + std::to_string(kHugeBody) + "\r\n";
  const std::string chunked = "Transfer-Encoding: chunked\r\n";
  const std::string too_large = "请求格式不正确: http: request body too large";
  const Case cases[] = {
      {"foreign origin",
       Head(*server_, "POST /api/use-database HTTP/1.1",
            "Origin: http://evil.example\r\n" + length),
       false,
       403,
       {{"error", "拒绝访问：不允许跨站请求"}}},
      {"foreign host, chunked",
       "POST /api/connect HTTP/1.1\r\nHost: rebind.example:1\r\n" + chunked + "\r\n",
       true,
       403,
       {{"error", "拒绝访问：不受信任的主机名"}}},
      {"preview over its cap",
       Head(*server_, "POST /api/sql-preview/row-insert HTTP/1.1", length),
       false,
       400,
       {{"error", too_large}}},
      {"preview over its cap, chunked",
       Head(*server_, "POST /api/sql-preview/table-create HTTP/1.1", chunked),
       true,
       400,
       {{"error", too_large}}},
      {"json endpoint over its cap",
       Head(*server_, "POST /api/use-database HTTP/1.1", length),
       false,
       400,
       {{"error", "http: request body too large"}}},
      {"unknown route",
       Head(*server_, "POST /api/no-such-thing HTTP/1.1", length),
       false,
       404,
       {{"message", "API endpoint not found"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const long before = PeakRssMiB(server_->pid());
    ASSERT_GT(before, 0);
    Conn conn(server_->port());
    ASSERT_TRUE(conn.ok());
    auto start = Clock::now();
    ASSERT_TRUE(conn.Send(c.head));
    size_t sent = conn.SendBody(kHugeBody, c.chunked);
    std::string answer = conn.ReadAnswer();
    EXPECT_LT(Seconds(start), 5.0);
    EXPECT_LT(sent, kHugeBody);
    EXPECT_EQ(StatusOf(answer), c.status) << answer.substr(0, 300);
    EXPECT_EQ(BodyOf(answer), c.body);
    EXPECT_TRUE(conn.ClosedByServer());
    const long after = PeakRssMiB(server_->pid());
    EXPECT_LT(after - before, 20) << "peak RSS " << before << " MiB -> " << after << " MiB";
    std::printf("[ %s ] peak RSS %ld -> %ld MiB, %zu MiB sent, %.3f s\n", c.name, before, after,
                sent / kMiB, Seconds(start));
  }
}

TEST_F(EdgeTest, BodiesUpToTheCapAreReadWhateverTheirContentType) {
  auto cli = server_->Client();
  const std::string small = PreviewBody(9000);
  for (const char* type : {"application/json", "text/plain", "application/x-www-form-urlencoded",
                           "multipart/form-data", "multipart/form-data; boundary=xyz", ""}) {
    SCOPED_TRACE(type);
    auto r = cli.Post("/api/sql-preview/row-insert", small, type);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << r->body;
    EXPECT_EQ(json::parse(r->body, nullptr, false)["sql"], "INSERT INTO `t` (`a`) VALUES (1);");
    // Every other JSON endpoint too: a bad request answers its own JSON error.
    auto u = cli.Post("/api/use-database", "{\"dbType\":\" \"}", type);
    ASSERT_TRUE(u);
    EXPECT_EQ(u->status, 400);
    EXPECT_EQ(json::parse(u->body, nullptr, false), json({{"error", "dbType 参数格式不正确"}}));
  }
  // Exactly at the preview cap is read; one byte more is not.
  auto at_cap = cli.Post("/api/sql-preview/row-insert", PreviewBody(2 * kMiB), "text/plain");
  ASSERT_TRUE(at_cap);
  EXPECT_EQ(at_cap->status, 200);
  auto over = cli.Post("/api/sql-preview/row-insert", PreviewBody(2 * kMiB + 1), "text/plain");
  ASSERT_TRUE(over);
  EXPECT_EQ(over->status, 400);
  EXPECT_EQ(json::parse(over->body, nullptr, false),
            json({{"error", "请求格式不正确: http: request body too large"}}));
}

// A request with neither Content-Length nor chunked transfer has an empty body: it is answered
// at once, and the connection serves the next request.
TEST_F(EdgeTest, RequestsWithoutABodyLengthAreAnsweredAtOnce) {
  Conn conn(server_->port());
  ASSERT_TRUE(conn.ok());
  struct Case {
    const char* line;
    int status;
    const char* body_has;
  };
  const Case cases[] = {
      {"POST / HTTP/1.1", 200, "<!"},
      {"POST /api/use-database HTTP/1.1", 400, "{\"error\":\"EOF\"}"},
      {"POST /api/sql-preview/object HTTP/1.1", 400, "请求格式不正确: "},
      {"PUT /api/connect HTTP/1.1", 404, "API endpoint not found"},
      {"DELETE /login HTTP/1.1", 200, "<!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    auto start = Clock::now();
    ASSERT_TRUE(conn.Send(Head(*server_, c.line)));
    std::string answer = conn.ReadAnswer(3000);
    EXPECT_LT(Seconds(start), 1.0);
    EXPECT_EQ(StatusOf(answer), c.status) << answer.substr(0, 200);
    EXPECT_NE(answer.find(c.body_has), std::string::npos) << answer.substr(0, 300);
  }
}

TEST_F(EdgeTest, EveryMethodReachesTheFallback) {
  for (const char* method :
       {"TRACE", "PROPFIND", "CONNECT", "MKCOL", "PATCH", "OPTIONS", "get", "BREW"}) {
    SCOPED_TRACE(method);
    for (const auto& [path, status] :
         {std::pair<std::string, int>{"/api/connect", 404}, {"/login", 200}, {"/", 200}}) {
      Conn conn(server_->port());
      ASSERT_TRUE(conn.Send(Head(*server_, std::string(method) + " " + path + " HTTP/1.1")));
      std::string answer = conn.ReadAnswer(3000);
      EXPECT_EQ(StatusOf(answer), status) << path << "\n" << answer.substr(0, 200);
      if (status == 404) {
        EXPECT_EQ(BodyOf(answer), json({{"message", "API endpoint not found"}}));
      } else {
        EXPECT_NE(answer.find("text/html"), std::string::npos);
      }
    }
  }
  // With a body it leaves unread, the answer ends the connection.
  Conn conn(server_->port());
  ASSERT_TRUE(
      conn.Send(Head(*server_, "PROPFIND /api/x HTTP/1.1", "Content-Length: 5\r\n") + "abcde"));
  EXPECT_EQ(StatusOf(conn.ReadAnswer(3000)), 404);
  EXPECT_TRUE(conn.ClosedByServer());
}

TEST_F(EdgeTest, LogLineOfABrokenBodyNamesClientAndMethod) {
  Conn conn(server_->port());
  ASSERT_TRUE(
      conn.Send(Head(*server_, "POST /api/test-connection HTTP/1.1", "Content-Length: 100\r\n") +
                "{\"dbType\":"));
  shutdown(conn.fd(), SHUT_WR);
  std::string answer = conn.ReadAnswer(70000);
  EXPECT_EQ(StatusOf(answer), 400) << answer;
  EXPECT_EQ(BodyOf(answer), json({{"error", "unexpected EOF"}}));
  std::string out;
  // The route list names the path too: wait for the request's own log line.
  for (int i = 0; i < 250; ++i) {
    out = server_->StdoutText();
    if (out.find("POST \"/api/test-connection\"") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_NE(out.find("| 400 |"), std::string::npos) << out;
  EXPECT_NE(out.find("| 127.0.0.1 | POST \"/api/test-connection\""), std::string::npos) << out;
}

TEST_F(EdgeTest, BlankMeansUnicodeWhiteSpace) {
  const std::string ideo = "\u3000";
  // A dbType of U+3000 is blank.
  auto a =
      PostJson(*server_, "/api/use-database", json({{"dbType", ideo}, {"dsn", "eA=="}}).dump());
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.body, json({{"error", "dbType 参数格式不正确"}}));
  auto p = PostJson(
      *server_, "/api/sql-preview/object",
      json(
          {{"dbType", ideo + "MySQL" + ideo}, {"table", ideo + "\u00a0"}, {"action", "select_all"}})
          .dump());
  EXPECT_EQ(p.body, json({{"error", "table 参数不能为空"}}));

  // Profiles: a nickname of U+3000 saves nothing; one with U+3000 around it saves the trimmed
  // name, and deleting it by a name with U+3000 around it removes it.
  testing_support::TempDir dir;
  const std::string db = dir.path() + "/x.db";
  auto test = [&](const std::string& nickname) {
    return PostJson(*server_, "/api/test-connection",
                    json({{"dbType", "sqlite3"}, {"database", db}, {"nickname", nickname}}).dump());
  };
  ASSERT_EQ(test(ideo).status, 200);
  ASSERT_EQ(test(ideo + "b" + ideo).status, 200);
  auto list = PostJson(*server_, "/api/connection-history", "{}");
  ASSERT_EQ(list.status, 200) << list.raw;
  std::vector<std::string> names;
  for (const auto& c : list.body["connections"]) names.push_back(c.value("nickname", ""));
  EXPECT_EQ(names, std::vector<std::string>{"b"});
  auto del = PostJson(*server_, "/api/connection-history/delete",
                      json({{"nickname", ideo + " b " + ideo}}).dump());
  EXPECT_EQ(del.status, 200) << del.raw;
  EXPECT_EQ(del.body.value("deleted", 0), 1) << del.raw;
}

// Ctrl+C with an idle keep-alive connection open ends at once; listening on every interface.
TEST(ServerLifecycle, EmptyHostListensEverywhereAndIdleConnectionsDoNotDelayShutdown) {
  ServerProcess::Options opts;
  opts.extra_args = {"-host", ""};
  ServerProcess server(opts);
  ASSERT_TRUE(server.ready()) << server.StderrText();
  for (bool ipv6 : {false, true}) {
    Conn conn(server.port(), ipv6);
    ASSERT_TRUE(conn.ok()) << (ipv6 ? "[::1]" : "127.0.0.1");
    std::string host = ipv6 ? "[::1]" : "127.0.0.1";
    ASSERT_TRUE(conn.Send("GET /login HTTP/1.1\r\nHost: " + host + ":" +
                          std::to_string(server.port()) + "\r\n\r\n"));
    EXPECT_EQ(StatusOf(conn.ReadAnswer(3000)), 200);
  }
  Conn idle(server.port());
  ASSERT_TRUE(idle.Send(Head(server, "GET /login HTTP/1.1")));
  ASSERT_EQ(StatusOf(idle.ReadAnswer(3000)), 200);
  auto start = Clock::now();
  EXPECT_EQ(server.Stop(), 0);
  // The shutdown waits up to 5 s for requests in progress and says so when it gives up; the
  // process exit after it (sanitizer checks) is not what is measured here.
  std::printf("[ shutdown with an idle connection ] %.3f s to exit\n", Seconds(start));
  const std::string err = server.StderrText();
  EXPECT_EQ(err.find("Failed to shutdown server gracefully"), std::string::npos) << err;
  EXPECT_NE(err.find("Closed 0 database pools and 0 SSH tunnels"), std::string::npos) << err;
}

}  // namespace
