// The "session" cookie the connect endpoint sets: the connection fields without their secrets.
// Nothing reads it back.
#pragma once

#include <string>

#include "connection/dsn.h"

namespace connection {

// Go's url.QueryEscape: letters, digits and "-_.~" kept, blank as "+", every other byte %XX.
std::string QueryEscape(std::string_view s);

// The map as one JSON object the way Go's encoder writes a map of texts: keys sorted,
// no blanks, "<", ">" and "&" as \u003c \u003e \u0026, U+2028/U+2029 escaped. Values are
// valid UTF-8 (they come from a parsed request).
std::string GoJsonObject(const ConnectionMap& m);

// The Set-Cookie value: session=<escaped JSON of the map without password, ssh_password,
// ssh_key and dsn>; Path=/; Max-Age=315360000000000000; HttpOnly
std::string SessionCookieHeader(const ConnectionMap& m);

}  // namespace connection
