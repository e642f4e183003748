// The PostgreSQL DSN writer, its rewrites and the connection string handed to libpq.
// The input is split at NUL bytes into host, port, user, password, database, a database to
// switch to, a schema, and a raw DSN. Properties: libpq's own reader (PQconninfoParse) reads
// back every value written, the rewritten database and schema included; and on the raw DSN,
// wherever libpq reads a connection string the program's reader gives the same values.
#include <libpq-fe.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/strings.h"
#include "connection/dsn.h"
#include "db/pg_conninfo.h"

namespace {

using Values = std::map<std::string, std::string>;

// What libpq reads from a connection string; false when it refuses it.
bool LibpqRead(const std::string& conninfo, Values* out) {
  char* err = nullptr;
  PQconninfoOption* opts = PQconninfoParse(conninfo.c_str(), &err);
  if (!opts) {
    PQfreemem(err);
    return false;
  }
  for (PQconninfoOption* o = opts; o->keyword; ++o) {
    if (o->val) (*out)[o->keyword] = o->val;
  }
  PQconninfoFree(opts);
  return true;
}

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

// The schema inside "search_path=\"…\"" with its doubled quotes undone.
std::string SchemaOfOption(std::string_view word) {
  constexpr std::string_view kPrefix = "search_path=\"";
  Check(word.substr(0, kPrefix.size()) == kPrefix && word.size() > kPrefix.size() &&
        word.back() == '"');
  std::string_view quoted = word.substr(kPrefix.size(), word.size() - kPrefix.size() - 1);
  std::string out;
  for (size_t i = 0; i < quoted.size(); ++i) {
    out.push_back(quoted[i]);
    if (quoted[i] == '"') {
      Check(i + 1 < quoted.size() && quoted[i + 1] == '"');
      ++i;
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> parts;
  for (int i = 0; i < 7; ++i) {
    size_t nul = input.find('\0');
    parts.emplace_back(input.substr(0, nul));
    input = nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);
  }
  const std::string raw(input.substr(0, input.find('\0')));

  connection::ConnectionMap m = {{"host", parts[0]},
                                 {"port", parts[1]},
                                 {"username", parts[2]},
                                 {"password", parts[3]},
                                 {"database", parts[4]}};
  const std::string base = connection::BuildPostgresDSN(m);
  Values want = {{"host", parts[0]},      {"port", parts[1]},   {"user", parts[2]},
                 {"password", parts[3]},  {"dbname", parts[4]}, {"sslmode", "disable"},
                 {"connect_timeout", "8"}};
  Values got;
  Check(LibpqRead(base, &got));
  for (const auto& [k, v] : want) Check(got[k] == v);

  const std::string with_db = connection::PostgresDSNWithDatabase(base, parts[5]);
  const std::string_view db = common::TrimSpace(parts[5]);
  if (!db.empty()) want["dbname"] = std::string(db);
  got.clear();
  Check(LibpqRead(with_db, &got));
  for (const auto& [k, v] : want) Check(got[k] == v);

  const std::string with_schema = connection::PostgresDSNWithSchema(with_db, parts[6]);
  const std::string_view schema = common::TrimSpace(parts[6]);
  got.clear();
  Check(LibpqRead(db::PostgresConninfoForLibpq(with_schema), &got));
  for (const auto& [k, v] : want) Check(got[k] == v);
  if (schema.empty()) {
    Check(with_schema == with_db);
  } else {
    std::vector<std::string> words = db::SplitServerOptions(got["options"]);
    Check(words.size() == 2 && words[0] == "-c" && SchemaOfOption(words[1]) == schema);
  }

  // Any DSN: the rewrites never fail, and the reader agrees with libpq's.
  connection::PostgresDSNWithSchema(connection::PostgresDSNWithDatabase(raw, parts[5]), parts[6]);
  db::PostgresConninfoForLibpq(raw);
  const bool uri = raw.rfind("postgresql://", 0) == 0 || raw.rfind("postgres://", 0) == 0;
  Values libpq;
  if (!uri && LibpqRead(raw, &libpq)) {
    auto mine = db::ParseConninfo(raw);
    Check(mine.has_value());
    Values last;
    for (const auto& [k, v] : *mine) last[k] = v;
    for (const auto& [k, v] : last) Check(libpq[k] == v);
  }
  return 0;
}
