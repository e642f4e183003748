// Saved profiles through a running server: saving by test and connect, listing, hiding what
// cannot be opened, deleting, and the failures of each.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "common/crypto.h"
#include "http_client.h"
#include "store/local_db.h"
#include "testing.h"

namespace store {
namespace {

using endpoints_test::Answer;
using endpoints_test::PostJson;
using nlohmann::json;
using testing_support::ServerProcess;

// Each test gets its own temporary directory and its own server. dir_ is declared first, so it is
// built before the server and removed only after the server is gone.
class ProfilesHttpTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.ready()) << server_.StderrText(); }

  std::string DataDir() const { return server_.appdata() + "/db-tarnlight"; }
  // Opens a separate handle on the file the server itself uses, so tests can read and plant rows
  // directly; each call opens a new handle.
  LocalDb Db() {
    auto db = OpenLocalDbAt(DataDir() + "/db-tarnlight.db");
    EXPECT_TRUE(db.ok());
    return std::move(*db);
  }
  // Saves a profile the way the connect page does: a successful test with a nickname.
  void SaveByTest(const std::string& nickname, json extra = json::object()) {
    json body = {
        {"dbType", "sqlite3"}, {"database", dir_.path() + "/p.db"}, {"nickname", nickname}};
    // update overwrites keys that are already present, so extra can replace the defaults as well
    // as add fields.
    body.update(extra);
    Answer a = PostJson(server_, "/api/test-connection", body);
    ASSERT_EQ(a.status, 200) << a.raw;
  }
  json List() {
    Answer a = PostJson(server_, "/api/connection-history", "{}");
    EXPECT_EQ(a.status, 200) << a.raw;
    return a.body;
  }

  testing_support::TempDir dir_;
  ServerProcess server_;
};

TEST_F(ProfilesHttpTest, ListShowsWhatOpensAndHidesTheRest) {
  SaveByTest("good", {{"color", "blue"},
                      {"port", 7},
                      {"dsn", "dropped"},
                      {"ssh_tunnel_port", "1"},
                      {"flag", true}});
  auto rows = Db().Query("SELECT encrypted_data FROM connection_profiles WHERE nickname='good'");
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows->size(), 1u);
  const std::string sealed = *(*rows)[0][0];
  std::string raw = *common::Base64Decode(sealed);
  // XOR with 0x20 flips one bit in the middle of the decoded bytes. This keeps the length but
  // means the sealed data no longer opens.
  raw[raw.size() / 2] ^= 0x20;

  // Rows written from outside, with time stamps that fix their order.
  struct Row {
    const char* nickname;
    std::string data;
    const char* at;
  };
  // copy reuses the sealed bytes of good under another nickname, flipped carries the altered
  // bytes, short is eleven plain bytes and junk is not base64 at all. Only copy is expected to
  // appear in the list.
  const Row extra[] = {
      {"copy", sealed, "2999-01-01T00:00:03+00:00"},  // opens; its own nickname wins
      {"flipped", common::Base64Encode(raw), "2999-01-01T00:00:02+00:00"},
      {"short", common::Base64Encode("0123456789a"), "2999-01-01T00:00:01+00:00"},
      {"junk", "not base64!", "2999-01-01T00:00:00+00:00"},
  };
  for (const Row& r : extra) {
    // VALUES without column names needs the table to have exactly these three columns in this
    // order.
    ASSERT_TRUE(Db().Exec("INSERT INTO connection_profiles VALUES(?, ?, ?)",
                          {std::string(r.nickname), r.data, std::string(r.at)})
                    .ok());
  }

  // The expected content shows what saving keeps: color stays, the number 7 comes back as the
  // string "7", and dsn, ssh_tunnel_port and flag are dropped. copy, stamped latest, is expected
  // ahead of good.
  json content = {
      {"dbType", "sqlite3"}, {"database", dir_.path() + "/p.db"}, {"color", "blue"}, {"port", "7"}};
  json copy = content, good = content;
  copy["nickname"] = "copy";
  good["nickname"] = "good";
  EXPECT_EQ(List(), json({{"connections", {copy, good}}}));
  // Hidden rows stay in the table.
  EXPECT_EQ(Db().Query("SELECT nickname FROM connection_profiles")->size(), 5u);
}

TEST_F(ProfilesHttpTest, NicknameRulesOfTestAndConnect) {
  SaveByTest("   ");  // blanks only: a test saves nothing
  EXPECT_EQ(List(), json({{"connections", json::array()}}));
  SaveByTest("  spaced  ");  // saved under the trimmed nickname
  Answer c = PostJson(
      server_, "/api/connect",
      json{{"dbType", "sqlite3"}, {"database", dir_.path() + "/p.db"}, {"nickname", "   "}});
  ASSERT_EQ(c.status, 200) << c.raw;  // a connect accepts blanks and saves them as given
  std::vector<std::string> names;
  const json list = List();
  // Names are sorted because only which names exist is checked, not the order of the list.
  for (const auto& p : list["connections"]) names.push_back(p["nickname"]);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"   ", "spaced"}));
}

TEST_F(ProfilesHttpTest, DeleteTrimsAndRefusesMissingNicknames) {
  SaveByTest("a");
  struct Case {
    const char* name;
    std::string body;
    int status;
    json answer;
  };
  // Empty, missing, non-string and non-JSON nicknames all get this same answer.
  const json empty_nick = {{"error", "nickname 参数不能为空"}};
  // The padded nickname deletes the row saved as a. The second delete finds nothing but still
  // answers 200 with deleted 0.
  const Case cases[] = {
      {"padded", R"({"nickname":" a "})", 200, {{"message", "删除成功"}, {"deleted", 1}}},
      {"again", R"({"nickname":"a"})", 200, {{"message", "删除成功"}, {"deleted", 0}}},
      {"empty", R"({"nickname":""})", 400, empty_nick},
      {"missing", R"({})", 400, empty_nick},
      {"number", R"({"nickname":5})", 400, empty_nick},
      {"not json", "nickname=a", 400, empty_nick},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Answer a = PostJson(server_, "/api/connection-history/delete", c.body);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.body, c.answer);
  }
}

TEST_F(ProfilesHttpTest, WithoutIdentityNothingListsAndSavesOnlyPrint) {
  SaveByTest("before");
  // With core.tl removed, the list comes back empty even though before was saved, and the next
  // save prints its failure to standard output.
  std::filesystem::remove(DataDir() + "/core.tl");
  EXPECT_EQ(List(), json({{"connections", json::array()}}));
  SaveByTest("after");  // still answers 200
  EXPECT_NE(server_.StdoutText().find("保存连接历史失败: 无法读取core.tl: core.tl文件不存在\n"),
            std::string::npos)
      << server_.StdoutText();
}

TEST_F(ProfilesHttpTest, UnreadableLocalDatabaseFails) {
  // A directory put in place of the database file makes both routes fail to open it and answer
  // 500.
  std::filesystem::remove(DataDir() + "/db-tarnlight.db");
  std::filesystem::create_directory(DataDir() + "/db-tarnlight.db");
  Answer list = PostJson(server_, "/api/connection-history", "{}");
  EXPECT_EQ(list.status, 500);
  EXPECT_EQ(list.body, json({{"error", "读取历史连接失败"}}));
  Answer del = PostJson(server_, "/api/connection-history/delete", R"({"nickname":"a"})");
  EXPECT_EQ(del.status, 500);
  // For delete, only the presence of a message is checked, not its text.
  EXPECT_FALSE(del.body.value("error", "").empty()) << del.raw;
}

TEST_F(ProfilesHttpTest, PostgresTestOfEmptyDatabaseKeepsItEmpty) {
  TL_REQUIRE_ENV(port, "TL_TEST_PG_PORT");
  // Unset variables become empty strings.
  const auto env = [](const char* n) { return testing_support::TestEnv(n).value_or(""); };
  Answer a = PostJson(server_, "/api/test-connection",
                      json{{"dbType", "postgresql"},
                           {"host", env("TL_TEST_PG_HOST")},
                           {"port", port},
                           {"username", env("TL_TEST_PG_USER")},
                           {"password", env("TL_TEST_PG_PASSWORD")},
                           {"database", ""},
                           {"nickname", "pg"}});
  ASSERT_EQ(a.status, 200) << a.raw;
  json list = List();
  ASSERT_EQ(list["connections"].size(), 1u);
  // An empty database name is saved and listed as empty, and the password is listed back as it was
  // given.
  EXPECT_EQ(list["connections"][0]["database"], "");
  EXPECT_EQ(list["connections"][0]["password"], env("TL_TEST_PG_PASSWORD"));
}

}  // namespace
}  // namespace store
