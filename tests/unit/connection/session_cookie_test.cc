/*
 * Checks that the session cookie header turns a connection map into HTML-safe JSON and then
 * URL-encodes it. It also checks that the JSON writer escapes quotes, control characters,
 * HTML-significant characters and U+2028/U+2029, and keeps other non-ASCII text as it is.
 */
#include "connection/session_cookie.h"

#include <gtest/gtest.h>

namespace connection {
namespace {

TEST(SessionCookie, LeavesOutSecretsAndEscapesTheJson) {
  // The keys password, ssh_password, ssh_key and dsn are absent from the expected cookie. The
  // remaining keys appear sorted, and the empty ssh_host still appears with an empty value.
  ConnectionMap m = {{"dbType", "mysql"},      {"host", "127.0.0.1"},   {"port", "3306"},
                     {"username", "root"},     {"password", "secret"},  {"ssh_password", "x"},
                     {"ssh_key", "~/.ssh/id"}, {"dsn", "u:p@tcp()/"},   {"nickname", "a b&<c>"},
                     {"ssh_host", ""},         {"ssh_tunnel_port", "1"}};
  EXPECT_EQ(SessionCookieHeader(m),
            "session=%7B%22dbType%22%3A%22mysql%22%2C%22host%22%3A%22127.0.0.1%22%2C"
            "%22nickname%22%3A%22a+b%5Cu0026%5Cu003cc%5Cu003e%22%2C%22port%22%3A%223306%22%2C"
            "%22ssh_host%22%3A%22%22%2C%22ssh_tunnel_port%22%3A%221%22%2C"
            "%22username%22%3A%22root%22%7D; Path=/; Max-Age=315360000000000000; HttpOnly");
}

TEST(HtmlSafeJsonObject, EscapesJsonAndHtmlCharacters) {
  struct Case {
    const char* name;
    std::string value, want;
  };
  const Case cases[] = {
      {"quote and backslash", "a\"b\\c", R"("a\"b\\c")"},
      {"controls", "\n\r\t\b\f\x01", R"("\n\r\t\b\f\u0001")"},
      {"html", "<&>", R"("\u003c\u0026\u003e")"},
      {"chinese kept", "库", "\"库\""},
      {"line separators", "\xe2\x80\xa8\xe2\x80\xa9", R"("\u2028\u2029")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(HtmlSafeJsonObject({{"k", c.value}}), "{\"k\":" + c.want + "}");
  }
}

}  // namespace
}  // namespace connection
