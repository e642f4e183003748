// The one file that lists every API route, in registration order.
#include "http/routes.h"

namespace http {

const std::vector<Route>& RouteTable() {
  static const std::vector<Route> kRoutes = {
      // /api
      // /api/sql-preview
      // /api/query-history
  };
  return kRoutes;
}

}  // namespace http
