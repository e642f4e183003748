// The "session" cookie the connect endpoint sets: the connection fields without their secrets.
// Nothing reads it back.
#pragma once

#include <string>

#include "connection/dsn.h"

namespace connection {

// The map as one compact JSON object, safe to embed in HTML: keys sorted, no blanks, quotes,
// backslashes and control characters escaped as JSON requires (\n, \t, \u0001 …), and "<", ">",
// "&", U+2028 and U+2029 written as \u003c \u003e \u0026 \u2028 \u2029; every other character
// as it is. Values are valid UTF-8 (they come from a parsed request).
std::string HtmlSafeJsonObject(const ConnectionMap& m);

// The Set-Cookie value: session=<QueryEscape of HtmlSafeJsonObject of the map without password,
// ssh_password, ssh_key and dsn>; Path=/; Max-Age=315360000000000000; HttpOnly
std::string SessionCookieHeader(const ConnectionMap& m);

}  // namespace connection
