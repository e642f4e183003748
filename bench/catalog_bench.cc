// The catalog endpoints on a large catalog: /api/database-structure and /api/databases on a
// MariaDB database and a PostgreSQL schema of 5,000 tables with 20 columns each, and
// /api/table-structure of a 200-column table, through the running server. Each endpoint is set
// beside its bare catalog query run by this process on its own connection (the same query the
// provider sends, without HTTP, pool look-up or JSON), so the ratio shows what the server adds.
// On MariaDB it also counts the statements each request sends (the server's Questions counter).
//
//   catalog_bench --port N [--tables 5000] [--runs 15] [--keep]
//
// Needs TL_TEST_MYSQL_* and TL_TEST_PG_* (bench/catalog_bench.sh starts a test bed and the
// server). The tables are created in batches of 250 statements and dropped at the end.
#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "catalog/provider.h"
#include "common/crypto.h"
#include "db/handle.h"

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

// Returns an empty string for an unset variable, so the DSN builders below still produce a string;
// only the two port variables are checked in main.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Builds the MariaDB DSN in user:password@tcp(host:port)/db form; an empty db gives a connection
// with no default database. The query string asks for multiple statements per call, which Run
// relies on when it sends a whole CreateBatch at once, and the long read and write timeouts leave
// room for batches of 250 CREATE TABLE statements.
std::string MySQLDSN(const std::string& db) {
  return Env("TL_TEST_MYSQL_USER") + ":" + Env("TL_TEST_MYSQL_PASSWORD") + "@tcp(" +
         Env("TL_TEST_MYSQL_HOST") + ":" + Env("TL_TEST_MYSQL_PORT") + ")/" + db +
         "?multiStatements=true&timeout=8s&readTimeout=600s&writeTimeout=600s";
}
// Builds a libpq keyword=value connection string with TLS off and an 8-second connect timeout; db
// selects the database to connect to.
std::string PgDSN(const std::string& db) {
  return "host=" + Env("TL_TEST_PG_HOST") + " port=" + Env("TL_TEST_PG_PORT") +
         " user=" + Env("TL_TEST_PG_USER") + " password=" + Env("TL_TEST_PG_PASSWORD") +
         " dbname=" + db + " sslmode=disable connect_timeout=8";
}

// Runs one set-up statement (or several separated by semicolons) and prints the driver's message
// on failure. Set-up callers return 1 on false; the clean-up calls at the end ignore the result.
bool Run(db::Handle& h, const std::string& sql) {
  auto r = h.Exec(sql);
  if (!r.ok()) std::fprintf(stderr, "set-up failed: %s\n", r.status().message().c_str());
  return r.ok();
}

// "CREATE TABLE t_<i> (id INT PRIMARY KEY, c1 …, c19 …)" for tables [from, to).
std::string CreateBatch(const std::string& prefix, int from, int to, int columns) {
  std::string sql;
  // Example: CreateBatch("bench.", 0, 2, 20) gives "CREATE TABLE bench.t_0 (id INT PRIMARY KEY, c1
  // VARCHAR(32) NOT NULL, c2 INT NOT NULL, …, c19 VARCHAR(32) NOT NULL);" followed by the same for
  // bench.t_1. The prefix goes straight before "t_", so "bench.wide_" yields bench.wide_t_0.
  for (int i = from; i < to; ++i) {
    sql += "CREATE TABLE " + prefix + "t_" + std::to_string(i) + " (id INT PRIMARY KEY";
    for (int c = 1; c < columns; ++c) {
      // Odd column numbers get VARCHAR(32) and even ones INT, so columns counts id plus c1 …
      // c(columns-1).
      sql += ", c" + std::to_string(c) + (c % 2 ? " VARCHAR(32)" : " INT") + " NOT NULL";
    }
    sql += ");";
  }
  return sql;
}

// Milliseconds; Measure sets both fields to -1 when a call fails.
struct Timing {
  double median_ms = 0, p95_ms = 0;
};

// Makes one untimed warm-up call whose result is ignored, then times each of runs calls and stops
// at the first one that returns false. After sorting, the median is ms[size/2] and p95 is
// ms[min(size-1, size*95/100)]: with 15 runs that is ms[7] and ms[14], the slowest. Expects runs ≥
// 1, since it indexes the sorted vector.
Timing Measure(int runs, const std::function<bool()>& once) {
  once();  // warm-up: pool, caches
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    auto t0 = Clock::now();
    if (!once()) return {-1, -1};
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 95 / 100)]};
}

// Reads the server-wide Questions counter; column 1 of the single row holds the value as text.
// Returns -1 when the query fails or no row comes back. The counter is global, so statements from
// any other client also land in the difference.
int64_t Questions(db::Handle& admin) {
  auto r = admin.Query("SHOW GLOBAL STATUS LIKE 'Questions'");
  if (!r.ok() || r->rows.empty()) return -1;
  return std::stoll(db::ScanText(r->rows[0][1]).value());
}

// The ratio is the server median over the bare median, and prints 0 when the bare median is not
// positive (failure or zero time). Example: server 12.0 ms and bare 4.0 ms print 3.00.
void Print(const char* what, Timing server, Timing bare, const std::string& note) {
  std::printf("%-44s server %8.1f ms (p95 %8.1f)  bare query %8.1f ms  ratio %5.2f  %s\n", what,
              server.median_ms, server.p95_ms, bare.median_ms,
              bare.median_ms > 0 ? server.median_ms / bare.median_ms : 0.0, note.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0, tables = 5000, runs = 15;
  bool keep = false;
  // Unknown arguments are skipped, and a value flag in last position without a value is ignored.
  // atoi returns 0 for text that is not a number, so a bad --port fails the check below.
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--port" && i + 1 < argc) port = std::atoi(argv[++i]);
    if (a == "--tables" && i + 1 < argc) tables = std::atoi(argv[++i]);
    if (a == "--runs" && i + 1 < argc) runs = std::atoi(argv[++i]);
    if (a == "--keep") keep = true;
  }
  if (port == 0 || Env("TL_TEST_MYSQL_PORT").empty() || Env("TL_TEST_PG_PORT").empty()) {
    std::fprintf(stderr, "usage: catalog_bench --port N (with TL_TEST_* set)\n");
    return 2;
  }
  // The process id keeps concurrent runs apart. The same name is used for the MariaDB database and
  // the PostgreSQL database.
  const std::string name = "tl_bench_cat_" + std::to_string(getpid());
  httplib::Client cli("127.0.0.1", port);
  // A single catalog answer for thousands of tables can take a long time, hence the 600-second
  // read timeout.
  cli.set_read_timeout(600, 0);
  // Returns false, and prints the status (-1 when no answer came) and the body, on anything but
  // 200. When size is given it receives the answer's byte count.
  auto post = [&](const char* path, const json& body, size_t* size = nullptr) {
    auto r = cli.Post(path, body.dump(), "application/json");
    if (!r || r->status != 200) {
      std::fprintf(stderr, "%s: %d %s\n", path, r ? r->status : -1, r ? r->body.c_str() : "");
      return false;
    }
    if (size) *size = r->body.size();
    return true;
  };

  // Admin handles: MariaDB with no default database, PostgreSQL on the "postgres" database,
  // because the bench database does not exist yet.
  auto my_admin = db::Open(common::DbKind::kMySQL, MySQLDSN(""), db::PoolSettings::Pooled());
  auto pg_admin =
      db::Open(common::DbKind::kPostgreSQL, PgDSN("postgres"), db::PoolSettings::Pooled());
  if (!my_admin.ok() || !pg_admin.ok()) return 1;
  db::Handle& my = **my_admin;
  db::Handle& pga = **pg_admin;
  const int kBatch = 250;

  // Set-up, bounded: batches of 250 tables per call.
  auto t0 = Clock::now();
  // On MariaDB every table name is qualified with the backquoted database, so the batches do not
  // depend on a current database.
  if (!Run(my, "CREATE DATABASE `" + name + "`")) return 1;
  for (int i = 0; i < tables; i += kBatch) {
    if (!Run(my, CreateBatch("`" + name + "`.", i, std::min(tables, i + kBatch), 20))) return 1;
  }
  // The single 200-column table, wide_t_0, is the target of /api/table-structure.
  if (!Run(my, "USE `" + name + "`; " + CreateBatch("`" + name + "`.wide_", 0, 1, 200))) return 1;
  // PostgreSQL cannot create tables in another database, so a second handle is opened on the new
  // one; its tables go in schema bench.
  if (!Run(pga, "CREATE DATABASE " + name)) return 1;
  auto pg_db = db::Open(common::DbKind::kPostgreSQL, PgDSN(name), db::PoolSettings::Pooled());
  if (!pg_db.ok()) return 1;
  db::Handle& pg = **pg_db;
  if (!Run(pg, "CREATE SCHEMA bench")) return 1;
  for (int i = 0; i < tables; i += kBatch) {
    if (!Run(pg, CreateBatch("bench.", i, std::min(tables, i + kBatch), 20))) return 1;
  }
  if (!Run(pg, CreateBatch("bench.wide_", 0, 1, 200))) return 1;
  std::printf("set-up: %d tables x 20 columns per server, one of 200 columns: %.1f s\n", tables,
              std::chrono::duration<double>(Clock::now() - t0).count());

  // Both requests carry the admin-level DSN base64-encoded and name the bench database (and, for
  // PostgreSQL, the schema) in their own fields.
  const json my_req = {
      {"dbType", "mysql"}, {"dsn", common::Base64Encode(MySQLDSN(""))}, {"database", name}};
  const json pg_req = {{"dbType", "postgresql"},
                       {"dsn", common::Base64Encode(PgDSN("postgres"))},
                       {"database", name},
                       {"schema", "bench"}};
  catalog::MySQLProvider my_provider;
  catalog::PostgreSQLProvider pg_provider;
  // The bare queries get their own connection on the bench database, apart from the admin handle
  // used for the Questions readings.
  auto my_bare = db::Open(common::DbKind::kMySQL, MySQLDSN(name), db::PoolSettings::Pooled());
  if (!my_bare.ok()) return 1;
  db::Handle& myb = **my_bare;

  // One benchmark row: label, endpoint path, request body (pointing at the JSON objects above,
  // which outlive the array), the matching bare call, and whether statements are counted, which
  // only works on MariaDB.
  struct Row {
    const char* what;
    const char* path;
    const json* req;
    std::function<bool()> bare;
    bool mysql;
  };
  // The table-structure requests are copies of the base requests with the table added.
  json my_table = my_req, pg_table = pg_req;
  my_table["table"] = "wide_t_0";
  pg_table["table"] = "wide_t_0";
  const Row rows[] = {
      {"MariaDB  /api/database-structure", "/api/database-structure", &my_req,
       [&] {
         // Same provider call the endpoint makes, for the whole bench database with an empty
         // schema.
         return my_provider.ListObjects(myb, {name, ""}, nullptr).ok();
       },
       true},
      {"MariaDB  /api/databases", "/api/databases", &my_req,
       [&] { return myb.Query("SHOW DATABASES").ok(); }, true},
      {"MariaDB  /api/table-structure (200 columns)", "/api/table-structure", &my_table,
       [&] {
         return my_provider.GetColumns(myb, {name, "", "wide_t_0", ""}, nullptr).ok();
       },
       true},
      {"PostgreSQL /api/database-structure", "/api/database-structure", &pg_req,
       [&] {
         return pg_provider.ListObjects(pg, {name, ""}, nullptr).ok();
       },
       false},
      {"PostgreSQL /api/databases", "/api/databases", &pg_req,
       [&] { return pg.Query("SELECT current_database()").ok(); }, false},
      {"PostgreSQL /api/table-structure (200 columns)", "/api/table-structure", &pg_table,
       [&] {
         return pg_provider.GetColumns(pg, {name, "bench", "wide_t_0", ""}, nullptr).ok();
       },
       false},
  };
  // Counts rows where either timing failed; any failure makes the exit status 1.
  int failed = 0;
  for (const Row& r : rows) {
    size_t size = 0;
    // size is overwritten on each call, so the note shows the size of the last answer. The server
    // and the bare calls are measured one after the other, each with its own warm-up.
    Timing server = Measure(runs, [&] { return post(r.path, *r.req, &size); });
    Timing bare = Measure(runs, r.bare);
    // Integer division: a 1,500-byte answer shows as 1 KiB, and anything under 1,024 bytes as 0.
    std::string note = "answer " + std::to_string(size / 1024) + " KiB";
    if (r.mysql) {
      // One extra untimed request between two counter readings; its own result is not used.
      int64_t before = Questions(my);
      post(r.path, *r.req);
      int64_t after = Questions(my);
      // One SHOW GLOBAL STATUS of our own lies between the two readings.
      note += ", statements per request " + std::to_string(after - before - 1);
    }
    // Measure returns -1 medians on failure, so a failed row is still printed, with its negative
    // figures.
    if (server.median_ms < 0 || bare.median_ms < 0) ++failed;
    Print(r.what, server, bare, note);
  }

  // --keep leaves both databases in place. The PostgreSQL handle on the bench database is closed
  // first, and WITH (FORCE) ends any other sessions still connected to it, which PostgreSQL
  // otherwise refuses to drop.
  if (!keep) {
    Run(my, "DROP DATABASE `" + name + "`");
    pg.Close();
    Run(pga, "DROP DATABASE " + name + " WITH (FORCE)");
  }
  return failed ? 1 : 0;
}
