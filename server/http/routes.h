// The API route table: every route is POST; a full path is its group's path plus its own.
#pragma once

#include <vector>

#include "http/reply.h"

namespace http {

inline constexpr char kApiGroup[] = "/api";
inline constexpr char kPreviewGroup[] = "/api/sql-preview";
inline constexpr char kHistoryGroup[] = "/api/query-history";

struct Route {
  const char* group;
  const char* path;
  Handler handler;
  const char* name;  // the operation's name, shown in the route list at start
};

// Every route in registration order.
const std::vector<Route>& RouteTable();

}  // namespace http
