/*
 * Tests the HTTP layer: the Host and Origin check applied to requests, content types for static
 * files, and a live WebServer on a free local port. The live tests drive it with an httplib client
 * from the test thread while Serve runs on another thread, then call Stop and join. Bind must
 * succeed before Serve, and Bind is also where duplicate routes and busy ports are reported.
 */
#include "http/server.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "http/static_ui.h"
#include "testing.h"

namespace {

TEST(CheckRequestOrigin, RefusesOtherOriginsAndUnknownHosts) {
  struct Case {
    const char* name;
    const char* host;
    const char* origin;  // nullptr: no Origin header
    bool pass;
  };
  // Passing needs a Host of localhost, a loopback address or the configured name, compared without
  // case. An Origin, when sent, must name that same host and port. An opaque "null" origin, a
  // missing Host and an unknown host name all fail, even when the Origin matches the unknown host.
  const Case cases[] = {
      {"command-line client", "localhost:5001", nullptr, true},
      {"same origin", "localhost:5001", "http://localhost:5001", true},
      {"same origin, other case", "LocalHost:5001", "http://localhost:5001", true},
      {"ip host", "127.0.0.1:5001", "http://127.0.0.1:5001", true},
      {"ipv6 host", "[::1]:5001", nullptr, true},
      {"configured host", "myhost.lan:5001", nullptr, true},
      {"other site", "localhost:5001", "http://evil.example", false},
      {"other port", "localhost:5001", "http://localhost:5002", false},
      {"opaque origin", "localhost:5001", "null", false},
      {"rebound name", "evil.example:5001", nullptr, false},
      {"rebound name with matching origin", "evil.example:5001", "http://evil.example:5001", false},
      {"no host", "", nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty refusal means the request passes. A missing Origin is passed as an empty string
    // with the presence flag false, so it is kept apart from an empty header value.
    std::string refusal = http::CheckRequestOrigin(c.host, c.origin ? c.origin : "",
                                                   c.origin != nullptr, "myhost.lan");
    EXPECT_EQ(refusal.empty(), c.pass) << refusal;
  }
}

// The type follows only the last extension, matched without case. A dot in a directory name does
// not count, so "a.b/noext" falls back to octet-stream.
TEST(ContentTypeFor, ByExtension) {
  EXPECT_EQ(http::ContentTypeFor("assets/index-1a2b.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(http::ContentTypeFor("assets/index.CSS"), "text/css; charset=utf-8");
  EXPECT_EQ(http::ContentTypeFor("a/font.woff2"), "font/woff2");
  EXPECT_EQ(http::ContentTypeFor("logo.svg"), "image/svg+xml");
  EXPECT_EQ(http::ContentTypeFor("index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(http::ContentTypeFor("a.b/noext"), "application/octet-stream");
}

// Boom throws to act as a faulting handler; Fine echoes the raw request body back as a JSON
// string.
void Boom(const http::Request&, http::Response&) { throw std::runtime_error("handler fault"); }
void Fine(const http::Request& req, http::Response& res) {
  http::ReplyJson(res, 200, nlohmann::json{{"echo", req.body}});
}

TEST(WebServer, RecoversFromAHandlerFaultAndKeepsServing) {
  std::vector<http::Route> routes = {{"/api", "/boom", &Boom, "Boom"},
                                     {"/api", "/fine", &Fine, "Fine"}};
  http::WebServer server("localhost", routes);
  int port = testing_support::FreePort();
  ASSERT_TRUE(server.Bind("127.0.0.1", std::to_string(port)).ok());
  // Serve blocks, so it runs on its own thread, and its EXPECT checks that it ends with ok after
  // Stop.
  std::thread serving([&] { EXPECT_TRUE(server.Serve().ok()); });

  httplib::Client cli("127.0.0.1", port);
  auto boom = cli.Post("/api/boom", "{}", "application/json");
  ASSERT_TRUE(boom);
  // The exception becomes a 500 with an empty body, and the next request to the same server still
  // succeeds.
  EXPECT_EQ(boom->status, 500);
  EXPECT_EQ(boom->body, "");
  auto fine = cli.Post("/api/fine", "{\"a\":1}", "application/json");
  ASSERT_TRUE(fine);
  EXPECT_EQ(fine->status, 200);
  EXPECT_EQ(fine->get_header_value("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(nlohmann::json::parse(fine->body)["echo"], "{\"a\":1}");
  // A route answers only POST; other methods and unknown paths get the JSON not-found.
  for (const char* method : {"GET", "PUT", "DELETE"}) {
    SCOPED_TRACE(method);
    httplib::Request req;
    req.method = method;
    req.path = "/api/fine";
    req.body = "{}";
    auto r = cli.send(req);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404);
    EXPECT_EQ(r->body, R"({"message":"API endpoint not found"})");
  }
  // A body on an unrouted request must not spill into the next request on the connection.
  cli.set_keep_alive(true);
  auto unrouted = cli.Post("/api/nothing", std::string(1000, 'x'), "text/plain");
  ASSERT_TRUE(unrouted);
  EXPECT_EQ(unrouted->status, 404);
  auto after = cli.Post("/api/fine", "b", "text/plain");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, 200);

  // Stop ends Serve so that the serving thread finishes and the join can return.
  server.Stop();
  serving.join();
}

// The first server keeps its port bound, so the second Bind fails with a message shaped like a
// listen error. A service name such as "http" given as the port is not accepted either.
TEST(WebServer, BindFailureReadsLikeAListenError) {
  http::WebServer first("localhost", {});
  int port = testing_support::FreePort();
  ASSERT_TRUE(first.Bind("127.0.0.1", std::to_string(port)).ok());
  http::WebServer second("localhost", {});
  auto s = second.Bind("127.0.0.1", std::to_string(port));
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.message(),
            "listen tcp 127.0.0.1:" + std::to_string(port) + ": bind: address already in use");
  EXPECT_FALSE(second.Bind("127.0.0.1", "http").ok());
}

// The third route repeats POST /api/fine, so Bind fails and names the method and the full path,
// prefix plus path.
TEST(WebServer, RefusesToStartWithAPathListedTwice) {
  std::vector<http::Route> routes = {{"/api", "/fine", &Fine, "Fine"},
                                     {"/api", "/boom", &Boom, "Boom"},
                                     {"/api", "/fine", &Boom, "Again"}};
  http::WebServer server("localhost", routes);
  auto s = server.Bind("127.0.0.1", std::to_string(testing_support::FreePort()));
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.message(), "route registered twice: POST /api/fine");
}

}  // namespace
