// The composition root: the one list of every API route, handed to the web server at start.
#pragma once

#include <vector>

#include "http/route.h"

namespace app {

// Every route in registration order.
const std::vector<http::Route>& RouteTable();

}  // namespace app
