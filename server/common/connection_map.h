// Connection fields as text values, keyed and ordered by field name: what a request's connection
// data becomes, what a saved profile seals, what the session cookie shows.
#pragma once

#include <map>
#include <string>

namespace common {

using ConnectionMap = std::map<std::string, std::string>;

}  // namespace common
