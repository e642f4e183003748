// PostgreSQL key/value connection strings as libpq is handed them.
//
// The program's PostgreSQL DSNs may name the schema a connection works in as
// "search_path=<schema>" (pools are keyed by that text). libpq has no such keyword, so before a
// connection is opened that field becomes a server setting sent at start-up: the schema is
// written as a quoted identifier into libpq's "options" as "-c search_path=…", after any options
// the DSN already has. Every connection the pool opens then starts in that schema, and RESET
// brings it back.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace db {

using ConninfoField = std::pair<std::string, std::string>;  // keyword, value

// Reads a key/value connection string the way libpq does: "key = value" pairs separated by
// white space; a value is either up to the next white space or between single quotes, and a
// backslash takes the next character literally. Nothing on a malformed text.
std::optional<std::vector<ConninfoField>> ParseConninfo(std::string_view text);

// A value as libpq reads it back unchanged: as it is when it holds no white space, backslash or
// single quote; "''" when empty; otherwise backslashes doubled, quotes escaped with a
// backslash, and the whole put between single quotes.
std::string QuoteConninfoValue(std::string_view value);

// The connection string libpq is given for a program DSN: unchanged when it has no
// search_path field (or cannot be read); otherwise without it, and with options ending in
// "-c search_path=\"schema\"" (backslash-escaped the way the server splits options).
std::string PostgresConninfoForLibpq(std::string_view dsn);

// Splits a libpq "options" value into the words the server reads from it: white space
// separates, a backslash takes the next character literally.
std::vector<std::string> SplitServerOptions(std::string_view options);

}  // namespace db
