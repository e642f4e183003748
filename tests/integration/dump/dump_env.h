// What the dump tests share: the test bed's servers as admin handles and DSNs, a running server,
// and the export and import calls through its API.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "common/crypto.h"
#include "common/db_kind.h"
#include "db/handle.h"
#include "testing.h"

namespace dump_test {

// An unset variable reads as the empty string, so a DSN built without the test bed just carries
// empty fields; the tests check TL_TEST_MYSQL_PORT for emptiness to decide whether to skip.
inline std::string Env(const char* name) { return testing_support::TestEnv(name).value_or(""); }

struct Backend {
  const char* kind;  // the dbType text
  common::DbKind db_kind;
};

// Builds a user:password@tcp(host:port)/db DSN. An empty db names no default database, which the
// admin connections and the MySQL exports and imports use to reach the server as a whole.
inline std::string MySQLDSN(const std::string& db) {
  return Env("TL_TEST_MYSQL_USER") + ":" + Env("TL_TEST_MYSQL_PASSWORD") + "@tcp(" +
         Env("TL_TEST_MYSQL_HOST") + ":" + Env("TL_TEST_MYSQL_PORT") + ")/" + db +
         "?multiStatements=true&timeout=8s&readTimeout=60s&writeTimeout=60s";
}

// Builds a space-separated key=value DSN. The values are spliced in unquoted, so host, user,
// password and db must hold no spaces.
inline std::string PgDSN(const std::string& db) {
  return "host=" + Env("TL_TEST_PG_HOST") + " port=" + Env("TL_TEST_PG_PORT") +
         " user=" + Env("TL_TEST_PG_USER") + " password=" + Env("TL_TEST_PG_PASSWORD") +
         " dbname=" + db + " sslmode=disable connect_timeout=8";
}

// Any kind other than kMySQL gets a PostgreSQL DSN.
inline std::string DSN(common::DbKind kind, const std::string& db) {
  return kind == common::DbKind::kMySQL ? MySQLDSN(db) : PgDSN(db);
}

// A failed open is recorded as a non-fatal failure carrying the status message, and the test goes
// on with nullptr instead of a handle.
inline std::shared_ptr<db::Handle> Open(common::DbKind kind, const std::string& db) {
  auto h = db::Open(kind, DSN(kind, db), db::PoolSettings::Pooled());
  EXPECT_TRUE(h.ok()) << (h.ok() ? "" : h.status().message());
  return h.ok() ? *h : nullptr;
}

// The ASSERT only returns from this helper, so callers that must stop on the first failed
// statement wrap their fill functions in ASSERT_NO_FATAL_FAILURE.
inline void Exec(db::Handle& h, const std::string& sql, const db::Params& params = {}) {
  auto r = h.Exec(sql, params);
  ASSERT_TRUE(r.ok()) << sql << ": " << r.status().message();
}

// A fresh, empty database of the given name (dropped first if it exists).
inline void RecreateDatabase(common::DbKind kind, const std::string& name) {
  // PostgreSQL needs some database to connect to and cannot drop the one it is connected to, so
  // the admin handle goes through postgres; WITH (FORCE) drops the database even while other
  // sessions are still connected to it. Names are quoted but not escaped, so they must hold no
  // backtick or double quote.
  if (kind == common::DbKind::kMySQL) {
    auto admin = Open(kind, "");
    Exec(*admin, "DROP DATABASE IF EXISTS `" + name + "`");
    Exec(*admin, "CREATE DATABASE `" + name + "` DEFAULT CHARACTER SET utf8mb4");
  } else {
    auto admin = Open(kind, "postgres");
    Exec(*admin, "DROP DATABASE IF EXISTS \"" + name + "\" WITH (FORCE)");
    Exec(*admin, "CREATE DATABASE \"" + name + "\"");
  }
}

// Unlike RecreateDatabase, this checks for a null admin and ignores the Exec result, so cleanup at
// the end of a test adds no failure of its own.
inline void DropDatabase(common::DbKind kind, const std::string& name) {
  auto admin = Open(kind, kind == common::DbKind::kMySQL ? "" : "postgres");
  if (!admin) return;
  if (kind == common::DbKind::kMySQL) {
    admin->Exec("DROP DATABASE IF EXISTS `" + name + "`");
  } else {
    admin->Exec("DROP DATABASE IF EXISTS \"" + name + "\" WITH (FORCE)");
  }
}

// Runs a shell command; returns its exit status.
inline int Shell(const std::string& cmd) {
  // std::system returns a wait status; a command ended by a signal rather than an exit maps to -1.
  int rc = std::system(cmd.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// Each embedded quote closes the quoting, adds an escaped quote and reopens it: it's becomes
// 'it'\''s'.
inline std::string ShellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  return out + "'";
}

// The client tools' connection options for the test bed (passwords through the environment).
inline std::string MySQLClientArgs() {
  // Host, port and user go in unquoted, so they must be plain words to the shell.
  return "-h" + Env("TL_TEST_MYSQL_HOST") + " -P" + Env("TL_TEST_MYSQL_PORT") + " -u" +
         Env("TL_TEST_MYSQL_USER");
}
inline std::string MySQLPasswordEnv() {
  // The assignment prefixes one command line, so MYSQL_PWD reaches that command's environment
  // only; the trailing space separates it from the command name.
  return "MYSQL_PWD=" + ShellQuote(Env("TL_TEST_MYSQL_PASSWORD")) + " ";
}
inline std::string PgClientArgs() {
  return "-h " + Env("TL_TEST_PG_HOST") + " -p " + Env("TL_TEST_PG_PORT") + " -U " +
         Env("TL_TEST_PG_USER");
}
inline std::string PgPasswordEnv() {
  // Same prefix pattern as MySQLPasswordEnv, for the PostgreSQL client tools.
  return "PGPASSWORD=" + ShellQuote(Env("TL_TEST_PG_PASSWORD")) + " ";
}

// POSTs /api/export through curl, writing the body to out_path; returns the HTTP status and
// fills *headers with the response headers.
inline int CurlExport(const testing_support::ServerProcess& server, const nlohmann::json& body,
                      const std::string& out_path, std::string* headers) {
  // The JSON goes to a side file and is sent with --data-binary @file, so the shell never sees it;
  // the request, header and body files share the out_path prefix.
  std::string body_path = out_path + ".req";
  std::ofstream(body_path) << body.dump();
  std::string header_path = out_path + ".hdr";
  std::string cmd = "curl -s -o " + ShellQuote(out_path) + " -D " + ShellQuote(header_path) +
                    " -X POST -H 'Content-Type: application/json' --data-binary @" +
                    ShellQuote(body_path) + " http://127.0.0.1:" + std::to_string(server.port()) +
                    "/api/export";
  // Without --fail curl exits 0 on HTTP error statuses too, so those bodies still land in out_path
  // for the caller's failure message; a nonzero exit, such as a refused connection, yields 0.
  if (Shell(cmd) != 0) return 0;
  *headers = testing_support::ReadFile(header_path);
  std::filesystem::remove(body_path);
  std::filesystem::remove(header_path);
  // The first header line reads like "HTTP/1.1 200 OK", and atoi after its first space gives 200.
  size_t sp = headers->find(' ');
  return sp == std::string::npos ? 0 : std::atoi(headers->c_str() + sp + 1);
}

// A status of 0 means curl itself failed; a body that is not JSON is left as nlohmann's discarded
// value, since the parse runs with exceptions off.
struct Answer {
  int status = 0;
  nlohmann::json body;
};

// POSTs /api/import as a multipart form through curl, the file streamed from disk. Fields with
// an empty value are left out.
inline Answer CurlImport(const testing_support::ServerProcess& server, const std::string& db_type,
                         const std::string& dsn, const std::string& database,
                         const std::string& schema, const std::string& file_path) {
  std::string out_path = file_path + ".answer";
  // -w prints the status code to stdout, which is redirected into out_path.code, while -o puts the
  // body in out_path.
  std::string cmd = "curl -s -o " + ShellQuote(out_path) + " -w '%{http_code}' -X POST";
  auto field = [&](const char* name, const std::string& value) {
    // The name=value pair is quoted as one word; dropping empty values lets a case test a missing
    // field.
    if (!value.empty()) cmd += " -F " + ShellQuote(std::string(name) + "=" + value);
  };
  field("dbType", db_type);
  // The server takes the DSN base64-encoded; an empty one stays empty and is thus left out.
  field("dsn", dsn.empty() ? "" : common::Base64Encode(dsn));
  field("database", database);
  field("schema", schema);
  // file=@path makes curl upload the file's contents as a form part.
  if (!file_path.empty()) cmd += " -F " + ShellQuote("file=@" + file_path);
  cmd += " http://127.0.0.1:" + std::to_string(server.port()) + "/api/import > " +
         ShellQuote(out_path + ".code");
  Answer a;
  if (Shell(cmd) != 0) return a;
  a.status = std::atoi(testing_support::ReadFile(out_path + ".code").c_str());
  a.body = nlohmann::json::parse(testing_support::ReadFile(out_path), nullptr, false);
  std::filesystem::remove(out_path);
  std::filesystem::remove(out_path + ".code");
  return a;
}

// Every row of a query, in order.
inline std::vector<db::Row> Rows(db::Handle& h, const std::string& sql) {
  // A failed query is non-fatal and yields no rows, so the caller's size assertion reports it.
  auto r = h.Query(sql);
  EXPECT_TRUE(r.ok()) << sql << ": " << (r.ok() ? "" : r.status().message());
  return r.ok() ? r->rows : std::vector<db::Row>{};
}

}  // namespace dump_test
