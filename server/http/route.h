// A route of the API: every route is POST, and its full path is its group's path plus its own.
// The web server is handed the list of routes; it knows nothing of the modules behind them.
#pragma once

#include <string>
#include <vector>

#include "common/status.h"
#include "http/reply.h"

namespace http {

// The cap on a request body unless its route names another: large enough for real SQL
// scripts. A body over its route's cap is never read; the handler is called with the failure
// "http: request body too large" (see RequestBody()).
constexpr size_t kDefaultBodyLimit = 64 * 1024 * 1024;

struct Route {
  const char* group;
  const char* path;
  Handler handler;
  const char* name;  // the operation's name, shown in the route list at start
  size_t body_limit = kDefaultBodyLimit;
  // Set instead of handler for a route that reads its body as it arrives (handler is null); such a
  // route checks its own cap while it reads, and body_limit does not apply to it.
  StreamHandler stream = nullptr;
};

inline std::string FullPath(const Route& r) { return std::string(r.group) + r.path; }

// Fails with "route registered twice: POST <path>" for the first path listed twice.
common::Status CheckRoutes(const std::vector<Route>& routes);

// Prints the routes on standard output, one "[ROUTE] POST   <path> --> <name>" line each.
void PrintRoutes(const std::vector<Route>& routes);

}  // namespace http
