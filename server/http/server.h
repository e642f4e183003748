// The HTTP server: the routes it is given, the embedded UI, request logging, fault recovery and the
// same-origin guard in front of everything.
//
// Limits, all checked before a body is read:
// - request bodies: each route's body_limit (route.h): 64 MiB by default (SQL scripts), 2 MiB
//   for the previews. A Content-Length over the cap is refused unread; a chunked body is counted
//   as it arrives and cut at the cap. The handler answers its own failure for it (RequestBody()).
// - a request refused by the Host/Origin guard, or one no route takes, is answered without
//   reading its body; a connection whose body was left unread is closed after the answer.
// - 60 s without progress while a request arrives or its answer leaves; 5 s for an idle
//   keep-alive connection; at shutdown idle connections end at once.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"
#include "http/route.h"
#include "http/static_ui.h"

namespace http {

// Decides whether a request may be served. The server has no login and listens on loopback,
// so any web page the user visits could post to it or reach it through a rebound DNS name:
// a request is refused when its Origin names another origin than its Host, or when its Host
// is neither localhost, an IP address, nor the configured host. Returns the refusal message,
// or an empty text when the request may pass.
std::string CheckRequestOrigin(std::string_view host_header, std::string_view origin_header,
                               bool has_origin, std::string_view configured_host);

class WebServer {
 public:
  // configured_host is the -host value (it is always an acceptable Host name).
  WebServer(std::string configured_host, const std::vector<Route>& routes);
  ~WebServer();
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  // Binds host:port; the failure reads like "listen tcp HOST:PORT: bind: address already in use",
  // or is CheckRoutes()'s when the routes list a path twice.
  common::Status Bind(const std::string& host, const std::string& port);
  // Serves until Stop(); returns when every request in progress has ended.
  common::Status Serve();
  // Stops accepting and ends idle connections; Serve() returns once running requests finish.
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace http
