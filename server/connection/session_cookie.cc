#include "connection/session_cookie.h"

#include <nlohmann/json.hpp>

#include "common/strings.h"

namespace connection {

std::string HtmlSafeJsonObject(const ConnectionMap& m) {
  // The map's keys come sorted, and the writer already escapes quotes, backslashes and control
  // characters. Left to add are the HTML-safe escapes; "<", ">", "&" and the two separators can
  // only occur inside strings, so a pass over the whole text is enough.
  const std::string plain =
      nlohmann::json(m).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::string out;
  out.reserve(plain.size());
  for (size_t i = 0; i < plain.size(); ++i) {
    char c = plain[i];
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (c == '\xe2' && plain.compare(i + 1, 1, "\x80") == 0 && i + 2 < plain.size() &&
               (plain[i + 2] == '\xa8' || plain[i + 2] == '\xa9')) {
      out += plain[i + 2] == '\xa8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string SessionCookieHeader(const ConnectionMap& m) {
  ConnectionMap shown = m;
  for (const char* secret : {"password", "ssh_password", "ssh_key", "dsn"}) shown.erase(secret);
  return "session=" + common::QueryEscape(HtmlSafeJsonObject(shown)) +
         "; Path=/; Max-Age=315360000000000000; HttpOnly";
}

}  // namespace connection
