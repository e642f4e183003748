/*
 * Tests query history. RecordQuery queues a write that runs in the background, so every read first
 * calls WaitForHistoryTasks. GetQueryHistory, the HTTP handlers and the stored config are all
 * checked against the same local SQLite store. Retention is tested through max_records (default
 * 10000, 0 means no count limit) and max_days (default 0, which keeps the 2020 rows below).
 * SetHistoryClock shifts the time stamp given to new records. Each test gets a fresh APPDATA, and
 * teardown drains pending writes before it restores the clock and APPDATA.
 */
#include "store/history.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "common/time_fmt.h"
#include "store/handlers.h"
#include "store/local_db.h"
#include "testing.h"

namespace {

using std::chrono::hours;
using std::chrono::system_clock;

// Gives each test its own data directory (APPDATA) and the system clock back afterwards.
class HistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("APPDATA");
    old_appdata_ = old ? old : "";
    setenv("APPDATA", tmp_.path().c_str(), 1);
  }
  void TearDown() override {
    // Drain first, or a write still queued could run with the restored clock or inside the next
    // test's folder.
    store::WaitForHistoryTasks();
    store::SetHistoryClock(nullptr);
    setenv("APPDATA", old_appdata_.c_str(), 1);
  }

  // Fixes kind MySQL, database db1 and a 3 ms duration, and derives the type from the SQL with
  // FormatQueryType.
  void Record(const std::string& sql, int64_t rows = 1, const std::string& error = "") {
    store::RecordQuery(common::DbKind::kMySQL, "db1", sql, store::FormatQueryType(sql), rows, 3,
                       error);
  }
  // Waits for pending writes, then reads one page large enough for every row. If the read fails,
  // the EXPECT marks the test failed and an empty list is returned.
  std::vector<store::QueryHistoryEntry> All() {
    store::WaitForHistoryTasks();
    auto page = store::GetQueryHistory(0, 1'000'000);
    EXPECT_TRUE(page.ok());
    return page.ok() ? page->entries : std::vector<store::QueryHistoryEntry>{};
  }
  // Posts body to a handler and returns the status and parsed answer.
  static std::pair<int, nlohmann::json> Call(void (*handler)(const http::Request&, http::Response&),
                                             const std::string& body) {
    // Handlers are called directly with a request that has only a body. Parsing without exceptions
    // turns an unparsable answer into a discarded value, which fails any comparison.
    http::Request req;
    req.body = body;
    http::Response res;
    handler(req, res);
    return {res.status, nlohmann::json::parse(res.body, nullptr, false)};
  }

  testing_support::TempDir tmp_;
  std::string old_appdata_;
};

TEST(FormatQueryType, ClassifiesByPlainPrefix) {
  // Classifies by the first word after leading blanks, ignoring case and with no word-boundary
  // check, so SHOWX counts as a query. WITH is a query, TRUNCATE is ddl, and SET, EXPLAIN and the
  // empty string fall to other.
  const std::pair<const char*, const char*> cases[] = {
      {"  select 1", "query"},
      {"SHOW TABLES", "query"},
      {"with x as (select 1) select *", "query"},
      {"SHOWX", "query"},
      {"insert into t values(1)", "dml"},
      {"UPDATE t SET a=1", "dml"},
      {"delete from t", "dml"},
      {"TRUNCATE TABLE t", "ddl"},
      {"create table a (x int)", "ddl"},
      {"ALTER TABLE t", "ddl"},
      {"drop table t", "ddl"},
      {"SET NAMES utf8", "other"},
      {"EXPLAIN SELECT 1", "other"},
      {"", "other"},
  };
  for (const auto& [sql, want] : cases) EXPECT_EQ(store::FormatQueryType(sql), want) << sql;
}

TEST_F(HistoryTest, RecordsAreListedNewestFirstWithEveryField) {
  Record("SELECT 1", 1);
  // Waiting between the two records makes their order certain before the newest-first check.
  store::WaitForHistoryTasks();
  Record("INSERT INTO t VALUES (1)", 0, "Duplicate entry");
  auto all = All();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].sql, "INSERT INTO t VALUES (1)");
  EXPECT_EQ(all[0].type, "dml");
  EXPECT_EQ(all[0].error, "Duplicate entry");
  EXPECT_EQ(all[0].db_type, "mysql");
  EXPECT_EQ(all[0].database, "db1");
  EXPECT_EQ(all[0].duration_ms, 3);
  EXPECT_EQ(all[1].sql, "SELECT 1");
  EXPECT_EQ(all[1].rows_affected, 1);
  EXPECT_EQ(all[1].error, "");
  // ts must have the same RFC 3339 form as NowRfc3339; only the length is compared.
  EXPECT_EQ(all[1].ts.size(), common::NowRfc3339().size());
}

TEST_F(HistoryTest, DefaultKeepsTenThousandNewest) {
  {
    // Fills the table to exactly the default limit through direct SQL in one transaction, all rows
    // with the same old time stamp. The scope closes the handle before recording.
    auto db = store::OpenLocalStore();
    ASSERT_TRUE(db.ok());
    ASSERT_TRUE(db->Exec("BEGIN").ok());
    for (int i = 0; i < 10000; ++i) {
      ASSERT_TRUE(db->Exec("INSERT INTO query_history(ts, db_type, database_name, sql_text, "
                           "query_type) VALUES('2020-01-01T00:00:00Z', 'mysql', '', ?, 'query')",
                           {std::string("SELECT ") + std::to_string(i)})
                      .ok());
    }
    ASSERT_TRUE(db->Exec("COMMIT").ok());
  }
  Record("SELECT 'newest'");
  // The comma operator drains the queue before reading. Offset 9999 with limit 10 reaches only the
  // oldest row left: after "newest" made 10001 rows, "SELECT 0" was dropped.
  auto page = (store::WaitForHistoryTasks(), store::GetQueryHistory(9999, 10));
  ASSERT_TRUE(page.ok());
  EXPECT_EQ(page->total, 10000);
  // The oldest record (lowest id among equal time stamps) is the one gone.
  ASSERT_EQ(page->entries.size(), 1u);
  EXPECT_EQ(page->entries[0].sql, "SELECT 1");
}

TEST_F(HistoryTest, AgeLimitDeletesByCalendarDaysOnSave) {
  const auto now = system_clock::now();
  // The shifted clock gives the first two records time stamps ten and six days old.
  store::SetHistoryClock([now] { return now - hours(24 * 10); });
  Record("SELECT 'ten days'");
  store::WaitForHistoryTasks();
  store::SetHistoryClock([now] { return now - hours(24 * 6); });
  Record("SELECT 'six days'");
  store::WaitForHistoryTasks();
  store::SetHistoryClock(nullptr);
  Record("SELECT 'now'");
  store::WaitForHistoryTasks();

  // Saving max_days 7 prunes at once: the ten-day record goes, while the six-day and current ones
  // stay.
  auto [status, body] =
      Call(store::HandleSaveQueryHistoryConfig, R"({"max_records":0,"max_days":7})");
  EXPECT_EQ(status, 200);
  EXPECT_EQ(body, nlohmann::json({{"success", true}}));
  auto all = All();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].sql, "SELECT 'now'");
  EXPECT_EQ(all[1].sql, "SELECT 'six days'");

  // With no count limit every further record is kept; the age limit is applied at each write.
  store::SetHistoryClock([now] { return now + hours(24 * 2); });
  Record("SELECT 'later'");
  all = All();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1].sql, "SELECT 'now'");
}

TEST_F(HistoryTest, ConfigIsStoredWithItsBounds) {
  // Before any save, the defaults are 10000 records and no age limit.
  EXPECT_EQ(Call(store::HandleGetQueryHistoryConfig, "").second,
            nlohmann::json({{"max_records", 10000}, {"max_days", 0}}));

  struct Case {
    const char* body;
    int status;
    nlohmann::json config;  // the setting in force afterwards
  };
  // Rows run in order, and each one sees the setting the previous row left. Negative values clamp
  // to 0. A string, a fraction, an empty body or an array is rejected with 400 and an error field,
  // and the setting stays as it was.
  const Case cases[] = {
      {R"({"max_records":-5,"max_days":-1})", 200, {{"max_records", 0}, {"max_days", 0}}},
      {R"({"max_days":30})", 200, {{"max_records", 0}, {"max_days", 30}}},
      {R"({"max_records":"5"})", 400, {{"max_records", 0}, {"max_days", 30}}},
      {R"({"max_records":1.5})", 400, {{"max_records", 0}, {"max_days", 30}}},
      {"", 400, {{"max_records", 0}, {"max_days", 30}}},
      {"[1]", 400, {{"max_records", 0}, {"max_days", 30}}},
      {R"({"max_records":20,"max_days":0})", 200, {{"max_records", 20}, {"max_days", 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    auto [status, body] = Call(store::HandleSaveQueryHistoryConfig, c.body);
    EXPECT_EQ(status, c.status);
    if (status != 200) {
      EXPECT_TRUE(body.contains("error"));
    }
    EXPECT_EQ(Call(store::HandleGetQueryHistoryConfig, "").second, c.config);
  }
  // The setting is stored as compact JSON under kHistoryConfigKey, with max_records before
  // max_days.
  auto stored = store::LoadSetting(store::kHistoryConfigKey);
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(*stored, R"({"max_records":20,"max_days":0})");

  // A setting that is not valid JSON falls back to the default.
  ASSERT_TRUE(store::SaveSetting(store::kHistoryConfigKey, "{oops").ok());
  EXPECT_EQ(Call(store::HandleGetQueryHistoryConfig, "").second,
            nlohmann::json({{"max_records", 10000}, {"max_days", 0}}));
}

TEST_F(HistoryTest, ListPagesWithBoundsAndClearEmpties) {
  // With no rows and an empty body, the answer uses page 1 and page size 50, and total_pages is 0.
  auto [s0, empty] = Call(store::HandleListQueryHistory, "");
  EXPECT_EQ(s0, 200);
  EXPECT_EQ(empty, nlohmann::json({{"entries", nlohmann::json::array()},
                                   {"total", 0},
                                   {"page", 1},
                                   {"page_size", 50},
                                   {"total_pages", 0}}));
  {
    // 101 rows are written directly, so newest-first order puts "SELECT 100" at the front.
    auto db = store::OpenLocalStore();
    ASSERT_TRUE(db.ok());
    for (int i = 0; i < 101; ++i) {
      ASSERT_TRUE(db->Exec("INSERT INTO query_history(ts, db_type, database_name, sql_text, "
                           "query_type) VALUES(?, 'postgresql', 'd', ?, 'query')",
                           {common::NowRfc3339(), "SELECT " + std::to_string(i)})
                      .ok());
    }
  }
  struct Case {
    const char* body;
    int64_t page, page_size, entries;
    const char* first_sql;
  };
  // Worked examples follow. Page 3 of size 50 skips 100 rows and holds only "SELECT 0". Page 4 is
  // empty but still echoed. A page below 1 becomes 1. A page size of 0 or above 200 falls back to
  // 50, while 200 is accepted. A string page resets page_size as well, to 50. The largest int64
  // page is echoed and returns nothing.
  const Case cases[] = {
      {R"({"page":3,"page_size":50})", 3, 50, 1, "SELECT 0"},
      {R"({"page":4,"page_size":50})", 4, 50, 0, nullptr},
      {R"({"page":0,"page_size":500})", 1, 50, 50, "SELECT 100"},
      {R"({"page":-2,"page_size":0})", 1, 50, 50, "SELECT 100"},
      {R"({"page":2,"page_size":200})", 2, 200, 0, nullptr},
      {R"({"page":1,"page_size":1})", 1, 1, 1, "SELECT 100"},
      {R"({"page":"2","page_size":10})", 1, 50, 50, "SELECT 100"},
      {R"({"page":9223372036854775807,"page_size":200})", 9223372036854775807, 200, 0, nullptr},
      {"not json", 1, 50, 50, "SELECT 100"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    auto [status, body] = Call(store::HandleListQueryHistory, c.body);
    ASSERT_EQ(status, 200);
    EXPECT_EQ(body["total"], 101);
    EXPECT_EQ(body["page"], c.page);
    EXPECT_EQ(body["page_size"], c.page_size);
    // total_pages is 101 divided by the page size, rounded up: 3 for size 50 and 1 for size 200.
    EXPECT_EQ(body["total_pages"], (101 + c.page_size - 1) / c.page_size);
    ASSERT_EQ(body["entries"].size(), static_cast<size_t>(c.entries));
    if (c.first_sql) {
      EXPECT_EQ(body["entries"][0]["sql"], c.first_sql);
      // Each listed entry has exactly eight fields.
      EXPECT_EQ(body["entries"][0].size(), 8u);
    }
  }

  auto [sc, cleared] = Call(store::HandleClearQueryHistory, "");
  EXPECT_EQ(sc, 200);
  EXPECT_EQ(cleared, nlohmann::json({{"success", true}}));
  EXPECT_TRUE(All().empty());
}

TEST_F(HistoryTest, RecordsLandInTheOrderTheyWereStarted) {
  // Twenty writes are queued without waiting and must still land in call order. The check runs in
  // reverse because the listing is newest first.
  for (int i = 0; i < 20; ++i) Record("SELECT " + std::to_string(i));
  auto all = All();
  ASSERT_EQ(all.size(), 20u);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(all[19 - i].sql, "SELECT " + std::to_string(i));
}

TEST_F(HistoryTest, ConcurrentWritesAreAllKept) {
  std::vector<std::thread> threads;
  // Four threads queue ten records each, and all forty must be stored, whatever their order.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < 10; ++i) Record("SELECT " + std::to_string(t * 100 + i));
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(All().size(), 40u);
}

}  // namespace
