// The SQL that the previews produce runs on real MariaDB and PostgreSQL servers: a table
// designer session (create, alter, indexes, foreign keys, rename and comment) and grid edits,
// each previewed through the handlers and then executed as the user would run it.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <mysql.h>
#include <unistd.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "preview/handlers.h"
#include "testing.h"

namespace {

using nlohmann::json;

// A connection to one test server.
class Db {
 public:
  // Each subclass owns a client handle and releases it in its destructor; the virtual destructor
  // makes that hold when an object is deleted through a Db pointer.
  virtual ~Db() = default;
  // Runs a batch of statements; returns the server's error text, or "" on success.
  virtual std::string Exec(const std::string& sql) = 0;
  // The first column of the first row of a query, or "<error: …>".
  virtual std::string QueryOne(const std::string& sql) = 0;
};

// Exec relies on the handle having been connected with CLIENT_MULTI_STATEMENTS, so one call can
// run several statements separated by semicolons.
class MariaDb : public Db {
 public:
  // Takes ownership of m: the destructor calls mysql_close on it, so the caller must not close it
  // again.
  explicit MariaDb(MYSQL* m) : m_(m) {}
  ~MariaDb() override { mysql_close(m_); }
  std::string Exec(const std::string& sql) override {
    // An error here belongs to the first statement of the batch; errors in later statements only
    // surface while the results are walked below.
    if (mysql_real_query(m_, sql.data(), sql.size()) != 0) return mysql_error(m_);
    // Every result set must be stored and freed before the next one is fetched; a batch left half
    // read would put the connection out of sync for the next call.
    for (;;) {
      if (MYSQL_RES* r = mysql_store_result(m_)) mysql_free_result(r);
      // mysql_next_result gives 0 when another result follows, -1 when the batch is done, and a
      // positive value when a later statement failed.
      int next = mysql_next_result(m_);
      if (next > 0) return mysql_error(m_);
      if (next < 0) return "";
    }
  }
  std::string QueryOne(const std::string& sql) override {
    if (mysql_real_query(m_, sql.data(), sql.size()) != 0) {
      return "<error: " + std::string(mysql_error(m_)) + ">";
    }
    MYSQL_RES* r = mysql_store_result(m_);
    // A statement that yields no result set, such as an UPDATE, lands here rather than being
    // treated as an error.
    if (!r) return "<no result>";
    MYSQL_ROW row = mysql_fetch_row(r);
    // An empty result and an SQL NULL both become "<null>", the literal the catalog checks compare
    // against.
    std::string out = row && row[0] ? row[0] : "<null>";
    mysql_free_result(r);
    return out;
  }

 private:
  MYSQL* m_;
};

// PQexec runs a whole semicolon-separated batch as one call; an error in any statement stops the
// batch, and the returned status reflects that failure.
class Postgres : public Db {
 public:
  explicit Postgres(PGconn* c) : c_(c) {}
  ~Postgres() override { PQfinish(c_); }
  std::string Exec(const std::string& sql) override {
    PGresult* r = PQexec(c_, sql.c_str());
    ExecStatusType st = PQresultStatus(r);
    // Both "command done" and "rows returned" count as success, so Exec can run SELECTs too and
    // simply discard the rows.
    std::string err = (st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK) ? "" : PQerrorMessage(c_);
    // The result is cleared on every path before returning, so nothing leaks across calls.
    PQclear(r);
    return err;
  }
  std::string QueryOne(const std::string& sql) override {
    PGresult* r = PQexec(c_, sql.c_str());
    std::string out;
    if (PQresultStatus(r) != PGRES_TUPLES_OK) {
      out = "<error: " + std::string(PQerrorMessage(c_)) + ">";
    } else if (PQntuples(r) == 0 || PQgetisnull(r, 0, 0)) {
      out = "<null>";
    } else {
      out = PQgetvalue(r, 0, 0);
    }
    PQclear(r);
    return out;
  }

 private:
  PGconn* c_;
};

// Asks a preview handler; fails the test unless it answers 200.
std::string Preview(http::Handler handler, json body, const std::string& db_type,
                    const std::string& schema) {
  // dbType and schema overwrite any keys of the same name in body, so every request of a session
  // targets one dialect and schema.
  body["dbType"] = db_type;
  body["schema"] = schema;
  http::Request req;
  req.body = body.dump();
  http::Response res;
  // The handler is called in process with a bare request; no server or socket is involved.
  handler(req, res);
  // EXPECT rather than ASSERT lets the caller see the empty string and stop through RUN_PREVIEW's
  // ASSERT_FALSE, with the request text printed here.
  EXPECT_EQ(res.status, 200) << res.body << "\nrequest: " << req.body;
  if (res.status != 200) return "";
  return json::parse(res.body)["sql"].get<std::string>();
}

// Previews a change and runs the text on the server.
#define RUN_PREVIEW(db, handler, body)                          \
  do {                                                          \
    std::string sql_ = Preview(handler, body, db_type, schema); \
    ASSERT_FALSE(sql_.empty());                                 \
    std::string err_ = (db).Exec(sql_);                         \
    ASSERT_EQ(err_, "") << "refused:\n" << sql_;                \
  } while (0)

// One designer session and a few grid edits. mysql says which dialect's driver type names
// and boolean values the grid would send.
void RunSession(Db& db, const std::string& db_type, const std::string& schema) {
  // Chooses the driver type names and the boolean forms (1 and "0" against true and "false") the
  // grid would send.
  const bool mysql = db_type == "mysql";
  // Length is given both apart from the type ("varchar" with "50") and inside it ("varchar(255)");
  // the comment's apostrophe and CJK text are read back from the catalog at the end.
  RUN_PREVIEW(
      db, preview::HandlePreviewCreateTable,
      (json{
          {"table", "tl_users"},
          {"comment", "users"},
          {"charset", "utf8mb4"},
          {"collation", "utf8mb4_general_ci"},
          {"columns",
           {{{"name", "id"}, {"type", "int"}, {"primaryKey", true}, {"autoIncrement", true}},
            {{"name", "name"},
             {"type", "varchar"},
             {"length", "50"},
             {"notNull", true},
             {"comment", "用户名 it's"}},
            {{"name", "email"}, {"type", "varchar(255)"}, {"unique", true}},
            {{"name", "balance"},
             {"type", "decimal"},
             {"length", "10, 2"},
             {"defaultValue", "0.00"}},
            {{"name", "active"}, {"type", "boolean"}, {"notNull", true}, {"defaultValue", "true"}},
            {{"name", "created_at"}, {"type", "timestamp"}, {"defaultValue", "current_timestamp"}},
            {{"name", "born"}, {"type", "date"}, {"defaultValue", nullptr}}}}}));

  // user_id is int here so that it matches tl_users.id when the foreign key is added later.
  RUN_PREVIEW(
      db, preview::HandlePreviewCreateTable,
      (json{{"table", "tl_orders"},
            {"columns",
             {{{"name", "id"}, {"type", "bigint"}, {"primaryKey", true}, {"autoIncrement", true}},
              {{"name", "user_id"}, {"type", "int"}, {"notNull", true}},
              {{"name", "amount"}, {"type", "decimal(12,2)"}, {"defaultValue", "0"}},
              {{"name", "note"}, {"type", "text"}, {"comment", "free text"}},
              {{"name", "status"}, {"type", "varchar(20)"}, {"defaultValue", "new"}}}}}));

  // Mirrors the column exactly as it was created, so the alter can be compared with what it
  // replaces.
  json status_before = {{"name", "status"}, {"type", "varchar(20)"}, {"defaultValue", "new"}};
  // The batch must run in the listed order: shipped is dropped after being added in the same
  // batch, and note becomes remark, the name the row delete uses later.
  RUN_PREVIEW(
      db, preview::HandlePreviewAlterTable,
      (json{{"table", "tl_orders"},
            {"changes",
             {{{"action", "add"},
               {"column", {{"name", "ref_code"}, {"type", "varchar"}, {"length", "30"}}}},
              {{"action", "add"},
               {"column", {{"name", "shipped"}, {"type", "boolean"}, {"defaultValue", "false"}}}},
              {{"action", "alter"},
               {"originalName", "status"},
               {"original", status_before},
               {"column",
                {{"name", "status"},
                 {"type", "varchar"},
                 {"length", "40"},
                 {"notNull", true},
                 {"unique", true},
                 {"defaultValue", "open"},
                 {"comment", "state"}}}},
              {{"action", "rename"},
               {"originalName", "note"},
               {"column", {{"name", "remark"}, {"type", "text"}}}},
              {{"action", "drop"}, {"originalName", "shipped"}}}}}));

  // Identity on an existing key column (PostgreSQL), AUTO_INCREMENT kept (MySQL).
  RUN_PREVIEW(
      db, preview::HandlePreviewAlterTable,
      (json{{"table", "tl_orders"},
            {"changes",
             {{{"action", "alter"},
               {"originalName", "user_id"},
               {"original", {{"name", "user_id"}, {"type", "int"}, {"notNull", true}}},
               {"column", {{"name", "user_id"}, {"type", "bigint"}, {"notNull", true}}}}}}}));

  // idx_user2 reuses the name idx_orders_user with a second column, so the second index preview
  // must drop the old index before recreating it.
  json idx_user = {{"name", "idx_orders_user"}, {"columns", {"user_id"}}};
  json uq_ref = {{"name", "uq_orders_ref"}, {"columns", {"ref_code"}}, {"unique", true}};
  json idx_user2 = {{"name", "idx_orders_user"}, {"columns", {"user_id", "status"}}};
  RUN_PREVIEW(
      db, preview::HandlePreviewIndexes,
      (json{{"table", "tl_orders"}, {"original", json::array()}, {"current", {idx_user, uq_ref}}}));
  // uq_orders_ref is absent from current, so this step drops it as well.
  RUN_PREVIEW(
      db, preview::HandlePreviewIndexes,
      (json{{"table", "tl_orders"}, {"original", {idx_user, uq_ref}}, {"current", {idx_user2}}}));

  // The referencing column must match the key's type.
  RUN_PREVIEW(db, preview::HandlePreviewAlterTable,
              (json{{"table", "tl_orders"},
                    {"changes",
                     {{{"action", "alter"},
                       {"column", {{"name", "user_id"}, {"type", "int"}, {"notNull", true}}}}}}}));
  // An empty onUpdate and, in fk2, the spelling "no  action" (lower case, two spaces) both have to
  // produce SQL the servers accept; the catalog must then report NO ACTION, which is 'a' in
  // pg_constraint.confupdtype.
  json fk = {{"name", "fk_orders_user"},   {"columns", {"user_id"}}, {"referenceTable", "tl_users"},
             {"referenceColumns", {"id"}}, {"onDelete", "cascade"},  {"onUpdate", ""}};
  // A copy, so fk still describes the key as it stands when fk2 replaces it.
  json fk2 = fk;
  fk2["onUpdate"] = "no  action";
  RUN_PREVIEW(db, preview::HandlePreviewForeignKeys,
              (json{{"table", "tl_orders"}, {"original", json::array()}, {"current", {fk}}}));
  RUN_PREVIEW(db, preview::HandlePreviewForeignKeys,
              (json{{"table", "tl_orders"}, {"original", {fk}}, {"current", {fk2}}}));

  // Grid edits, with the driver's type names as the result grid reports them.
  json user_types =
      mysql
          ? json{{"id", "INT"}, {"name", "VARCHAR"}, {"balance", "DECIMAL"}, {"active", "TINYINT"}}
          : json{{"id", "INT4"}, {"name", "VARCHAR"}, {"balance", "NUMERIC"}, {"active", "BOOL"}};
  // Quotes and backslashes, including one at the end, reach the table unchanged.
  const std::string name = "O'Brien C:\\dir\\";
  // The first row of the new table gets id 1, which the queries below rely on.
  RUN_PREVIEW(
      db, preview::HandlePreviewRowInsert,
      (json{{"table", "tl_users"},
            {"values",
             {{"name", name}, {"balance", "12.50"}, {"active", mysql ? json(1) : json(true)}}},
            {"columnTypes", user_types}}));
  EXPECT_EQ(db.QueryOne("SELECT name FROM tl_users WHERE id = 1"), name);
  // user_id 1 must exist because the foreign key is already in place.
  RUN_PREVIEW(db, preview::HandlePreviewRowInsert,
              (json{{"table", "tl_orders"},
                    {"values", {{"user_id", 1}, {"amount", 3.25}, {"status", "open"}}}}));
  // The key includes email = null, so the WHERE has to use IS NULL; with "= NULL" no row would
  // match and balance would stay 12.50.
  RUN_PREVIEW(db, preview::HandlePreviewRowUpdate,
              (json{{"table", "tl_users"},
                    {"values", {{"balance", 99.5}, {"active", mysql ? json("0") : json("false")}}},
                    {"where", {{"id", 1}, {"email", nullptr}, {"name", name}}},
                    {"columnTypes", user_types}}));
  // decimal(10,2) turns 99.5 into "99.50".
  EXPECT_EQ(db.QueryOne("SELECT balance FROM tl_users WHERE id = 1"), "99.50");
  // Running the select_all text only proves the servers accept it; Exec discards the rows.
  RUN_PREVIEW(db, preview::HandlePreviewObject,
              (json{{"table", "tl_users"}, {"action", "select_all"}}));
  // Two row keys; only id 1 exists, and its remark was never set, so it matches through IS NULL
  // while id 2 matches nothing.
  RUN_PREVIEW(
      db, preview::HandlePreviewRowDelete,
      (json{{"table", "tl_orders"}, {"where", {{{"id", 1}, {"remark", nullptr}}, {{"id", 2}}}}}));
  EXPECT_EQ(db.QueryOne("SELECT COUNT(*) FROM tl_orders"), "0");

  // Rename and comment in one preview; every later step uses tl_orders2.
  RUN_PREVIEW(db, preview::HandlePreviewTableInfo,
              (json{{"table", "tl_orders"}, {"newName", "tl_orders2"}, {"comment", "renamed"}}));
  // An empty comment after "renamed" must remove it; PostgreSQL then reports no description.
  RUN_PREVIEW(db, preview::HandlePreviewTableInfo,
              (json{{"table", "tl_orders2"}, {"originalComment", "renamed"}, {"comment", ""}}));

  // What the catalog says after the session.
  if (mysql) {
    // GROUP_CONCAT in SEQ_IN_INDEX order checks that the recreated index has both columns in the
    // given order.
    EXPECT_EQ(db.QueryOne("SELECT GROUP_CONCAT(COLUMN_NAME ORDER BY SEQ_IN_INDEX) FROM "
                          "information_schema.STATISTICS WHERE TABLE_SCHEMA = DATABASE() AND "
                          "TABLE_NAME = 'tl_orders2' AND INDEX_NAME = 'idx_orders_user'"),
              "user_id,status");
    EXPECT_EQ(
        db.QueryOne("SELECT UPDATE_RULE FROM information_schema.REFERENTIAL_CONSTRAINTS "
                    "WHERE CONSTRAINT_SCHEMA = DATABASE() AND CONSTRAINT_NAME = 'fk_orders_user'"),
        "NO ACTION");
    EXPECT_EQ(db.QueryOne(
                  "SELECT COLUMN_COMMENT FROM information_schema.COLUMNS WHERE "
                  "TABLE_SCHEMA = DATABASE() AND TABLE_NAME = 'tl_users' AND COLUMN_NAME = 'name'"),
              "用户名 it's");
  } else {
    // indexdef is compared as exact text, including the schema-qualified table name.
    EXPECT_EQ(
        db.QueryOne("SELECT indexdef FROM pg_indexes WHERE schemaname = '" + schema +
                    "' AND indexname = 'idx_orders_user'"),
        "CREATE INDEX idx_orders_user ON " + schema + ".tl_orders2 USING btree (user_id, status)");
    EXPECT_EQ(db.QueryOne("SELECT confupdtype FROM pg_constraint WHERE conname = 'fk_orders_user' "
                          "AND connamespace = '" +
                          schema + "'::regnamespace"),
              "a");
    // Column 2 is name, the second column created in tl_users.
    EXPECT_EQ(db.QueryOne("SELECT col_description('" + schema + ".tl_users'::regclass, 2)"),
              "用户名 it's");
    EXPECT_EQ(db.QueryOne("SELECT obj_description('" + schema + ".tl_orders2'::regclass)"),
              "<null>");
  }

  // An empty row from the grid, and lists and objects for JSON columns.
  ASSERT_EQ(db.Exec(mysql ? "CREATE TABLE tl_docs (id INT AUTO_INCREMENT PRIMARY KEY, doc JSON, "
                            "note VARCHAR(10) DEFAULT 'x')"
                          : "CREATE TABLE tl_docs (id SERIAL PRIMARY KEY, doc JSONB, raw JSON, "
                            "note VARCHAR(10) DEFAULT 'x')"),
            "");
  // An empty values object must still give a valid INSERT; the default 'x' in note proves the
  // columns were left to their defaults.
  RUN_PREVIEW(db, preview::HandlePreviewRowInsert,
              (json{{"table", "tl_docs"}, {"values", json::object()}}));
  EXPECT_EQ(db.QueryOne("SELECT note FROM tl_docs WHERE id = 1"), "x");
  // Apostrophe, double quote, backslashes, CJK and a newline have to survive both JSON and SQL
  // escaping.
  const std::string text = "it's \"q\" C:\\dir\\ 中\n";
  // raw appears in doc_types on both servers, but only PostgreSQL gets a value for it, since the
  // MySQL table has no such column.
  json doc_types = {{"doc", mysql ? "JSON" : "JSONB"}, {"raw", "JSON"}};
  json doc_values = {{"doc", {{"s", text}, {"n", {1.5, nullptr, true}}, {"o", json::object()}}}};
  if (!mysql) doc_values["raw"] = json::array({1, "a", json::array()});
  RUN_PREVIEW(db, preview::HandlePreviewRowInsert,
              (json{{"table", "tl_docs"}, {"values", doc_values}, {"columnTypes", doc_types}}));
  EXPECT_EQ(
      db.QueryOne(mysql ? "SELECT JSON_UNQUOTE(JSON_EXTRACT(doc, '$.s')) FROM tl_docs WHERE id = 2"
                        : "SELECT doc->>'s' FROM tl_docs WHERE id = 2"),
      text);
  RUN_PREVIEW(db, preview::HandlePreviewRowUpdate,
              (json{{"table", "tl_docs"},
                    {"values", {{"doc", json::array({"x", json::object({{"k", 2}})})}}},
                    {"where", {{"id", 2}}},
                    {"columnTypes", doc_types}}));
  // JSON_EXTRACT returns JSON text; a number 2 prints as "2", the same as ->> on PostgreSQL.
  EXPECT_EQ(db.QueryOne(mysql ? "SELECT JSON_EXTRACT(doc, '$[1].k') FROM tl_docs WHERE id = 2"
                              : "SELECT doc->1->>'k' FROM tl_docs WHERE id = 2"),
            "2");
  // The raw array [1, "a", []] has length 3 only if the nested empty array was kept as one
  // element.
  if (!mysql)
    EXPECT_EQ(db.QueryOne("SELECT json_array_length(raw) FROM tl_docs WHERE id = 2"), "3");
  RUN_PREVIEW(db, preview::HandlePreviewObject,
              (json{{"table", "tl_docs"}, {"action", "drop_table"}}));

  // tl_orders2 holds the foreign key into tl_users, so it has to be dropped first.
  RUN_PREVIEW(db, preview::HandlePreviewObject,
              (json{{"table", "tl_orders2"}, {"action", "drop_table"}}));
  RUN_PREVIEW(db, preview::HandlePreviewObject,
              (json{{"table", "tl_users"}, {"action", "drop_table"}}));
}

// The process id makes the name differ between runs happening at once on one server; the same name
// serves as the MySQL database and the PostgreSQL schema.
std::string ScratchName() { return "tl_preview_" + std::to_string(getpid()); }

TEST(PreviewRunsOnServer, MariaDb) {
  TL_REQUIRE_ENV(host, "TL_TEST_MYSQL_HOST");
  TL_REQUIRE_ENV(port, "TL_TEST_MYSQL_PORT");
  TL_REQUIRE_ENV(user, "TL_TEST_MYSQL_USER");
  TL_REQUIRE_ENV(password, "TL_TEST_MYSQL_PASSWORD");
  MYSQL* m = mysql_init(nullptr);
  ASSERT_NE(m, nullptr);
  // The handle is wrapped before connecting, so it is closed even when the connect assertion
  // returns early.
  MariaDb db(m);
  // CLIENT_MULTI_STATEMENTS is what lets Exec run the DROP and CREATE batch below in one call.
  ASSERT_NE(mysql_real_connect(m, host.c_str(), user.c_str(), password.c_str(), nullptr,
                               std::stoi(port), nullptr, CLIENT_MULTI_STATEMENTS),
            nullptr)
      << mysql_error(m);
  // utf8mb4 lets the CJK comment come back byte for byte.
  ASSERT_EQ(mysql_set_character_set(m, "utf8mb4"), 0);
  std::string name = ScratchName();
  // Clears out a database of the same name left by an earlier run.
  ASSERT_EQ(db.Exec("DROP DATABASE IF EXISTS `" + name + "`; CREATE DATABASE `" + name + "`"), "");
  ASSERT_EQ(mysql_select_db(m, name.c_str()), 0);
  RunSession(db, "mysql", "ignored_schema");
  // EXPECT rather than ASSERT, so a failed drop is reported without skipping the rest of the
  // teardown.
  EXPECT_EQ(db.Exec("DROP DATABASE `" + name + "`"), "");
}

TEST(PreviewRunsOnServer, PostgreSql) {
  TL_REQUIRE_ENV(host, "TL_TEST_PG_HOST");
  TL_REQUIRE_ENV(port, "TL_TEST_PG_PORT");
  TL_REQUIRE_ENV(user, "TL_TEST_PG_USER");
  TL_REQUIRE_ENV(password, "TL_TEST_PG_PASSWORD");
  // Keys and values are parallel arrays ended by nullptr; expand_dbname 0 takes "postgres" as a
  // plain database name.
  const char* keys[] = {"host", "port", "user", "password", "dbname", "client_encoding", nullptr};
  const char* values[] = {host.c_str(), port.c_str(), user.c_str(), password.c_str(),
                          "postgres",   "UTF8",       nullptr};
  PGconn* c = PQconnectdbParams(keys, values, 0);
  // PQconnectdbParams returns a connection object even on failure, so wrapping it first makes
  // PQfinish run when the status assertion fails.
  Postgres db(c);
  ASSERT_EQ(PQstatus(c), CONNECTION_OK) << PQerrorMessage(c);
  std::string name = ScratchName();
  // The search_path makes unqualified names, in the previews and in the queries, resolve into the
  // scratch schema.
  ASSERT_EQ(db.Exec("DROP SCHEMA IF EXISTS " + name + " CASCADE; CREATE SCHEMA " + name +
                    "; SET search_path TO " + name),
            "");
  // The schema name goes into every preview request, and the catalog checks expect names qualified
  // with it.
  RunSession(db, "postgresql", name);
  // CASCADE drops any tables still left in the schema.
  EXPECT_EQ(db.Exec("DROP SCHEMA " + name + " CASCADE"), "");
}

}  // namespace
