/*
 * Tests the store layer inside a throwaway APPDATA folder. DataDir and DataFilePath only compute
 * paths, under APPDATA or, when it is empty, HOME/AppData/Roaming. EnsureDataDir creates the
 * folder owner-only. GenerateNewCore writes the identity file that ReadIdentity and
 * ReadCoreFromFile read back. OpenLocalStore creates the SQLite schema that SaveSetting and
 * LoadSetting use. The fixture restores both variables so one test's paths do not reach the next.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "store/data_dir.h"
#include "store/identity.h"
#include "store/local_db.h"
#include "testing.h"

namespace {

using testing_support::ReadFile;
using testing_support::TempDir;

// Points APPDATA (and HOME) at a temporary folder for one test.
class StoreTest : public ::testing::Test {
 protected:
  // An unset variable is remembered as empty, so TearDown sets it to "" rather than removing it.
  void SetUp() override {
    old_appdata_ = std::getenv("APPDATA") ? std::getenv("APPDATA") : "";
    old_home_ = std::getenv("HOME") ? std::getenv("HOME") : "";
    // Only APPDATA is changed here; HOME is saved because DataDirFollowsAppDataThenHome overwrites
    // it.
    setenv("APPDATA", tmp_.path().c_str(), 1);
  }
  void TearDown() override {
    setenv("APPDATA", old_appdata_.c_str(), 1);
    setenv("HOME", old_home_.c_str(), 1);
  }
  // The folder the store code is expected to pick under the temporary APPDATA.
  std::string dir() const { return tmp_.path() + "/db-tarnlight"; }

  TempDir tmp_;
  std::string old_appdata_, old_home_;
};

TEST_F(StoreTest, DataDirFollowsAppDataThenHome) {
  EXPECT_EQ(*store::DataDir(), dir());
  EXPECT_EQ(*store::DataFilePath("core.tl"), dir() + "/core.tl");
  EXPECT_FALSE(std::filesystem::exists(dir())) << "DataDir must create nothing";

  // An empty APPDATA counts as absent, so the path falls back to HOME followed by AppData/Roaming.
  setenv("APPDATA", "", 1);
  setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(*store::DataDir(), "/home/someone/AppData/Roaming/db-tarnlight");
}

TEST_F(StoreTest, EnsureDataDirCreatesOwnerOnlyFoldersAndFailsOnAFile) {
  // Two missing levels, so the call must create parent folders as well.
  setenv("APPDATA", (tmp_.path() + "/a/b").c_str(), 1);
  auto made = store::EnsureDataDir();
  ASSERT_TRUE(made.ok()) << made.status().message();
  struct stat st;
  ASSERT_EQ(stat(made->c_str(), &st), 0);
  // Only the permission bits are compared: read, write and search for the owner, nothing for
  // anyone else.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(store::EnsureDataDir().ok()) << "an existing folder is fine";

  // A regular file where the folder should be must make EnsureDataDir fail.
  std::ofstream(tmp_.path() + "/file") << "x";
  setenv("APPDATA", (tmp_.path() + "/file").c_str(), 1);
  EXPECT_FALSE(store::EnsureDataDir().ok());
}

TEST_F(StoreTest, GeneratedIdentityHasTheFileFormAndAVersion4Uuid) {
  std::set<std::string> seen;
  // Twenty generations must give twenty distinct uuids. Each must be 36 lower-case hex characters
  // with dashes, with version digit 4 at index 14 and 8, 9, a or b at index 19.
  for (int i = 0; i < 20; ++i) {
    auto core = store::GenerateNewCore("v9.9.9");
    ASSERT_TRUE(core.ok()) << core.status().message();
    const std::string& u = core->uuid;
    ASSERT_EQ(u.size(), 36u);
    EXPECT_EQ(u[8], '-');
    EXPECT_EQ(u[14], '4') << u;
    EXPECT_NE(std::string("89ab").find(u[19]), std::string::npos) << u;
    EXPECT_EQ(u.find_first_not_of("0123456789abcdef-"), std::string::npos) << u;
    seen.insert(u);
  }
  EXPECT_EQ(seen.size(), 20u);

  // Reads back the last identity generated. The file must be exact pretty JSON with a two-space
  // indent, keys in the order uuid, version, download_time, name, and an empty name.
  auto core = store::ReadIdentity();
  ASSERT_TRUE(core.ok());
  std::string text = ReadFile(dir() + "/core.tl");
  EXPECT_EQ(text, "{\n  \"uuid\": \"" + core->uuid +
                      "\",\n  \"version\": \"v9.9.9\",\n"
                      "  \"download_time\": \"" +
                      core->download_time + "\",\n  \"name\": \"\"\n}");
  // RFC 3339 with an offset (or Z), to the second.
  ASSERT_GE(core->download_time.size(), 20u);
  // Index 10 is the separator between date and time in YYYY-MM-DDThh:mm:ss.
  EXPECT_EQ(core->download_time[10], 'T');
  struct stat st;
  ASSERT_EQ(stat((dir() + "/core.tl").c_str(), &st), 0);
  // The identity file is readable by all but writable only by its owner, unlike its 0700 folder.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(StoreTest, ReadingIdentityToleratesExtraKeysAndReportsBadFiles) {
  std::filesystem::create_directories(dir());
  std::string path = dir() + "/core.tl";
  // A missing file is an error with a fixed message, not an empty identity.
  auto missing = store::ReadCoreFromFile(path);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.status().message(), "core.tl文件不存在");

  // Unknown keys are ignored, even nested ones, and keys that are absent read as empty strings.
  std::ofstream(path) << R"({"uuid":"u","extra":{"a":1},"version":"v1"})";
  auto core = store::ReadCoreFromFile(path);
  ASSERT_TRUE(core.ok());
  EXPECT_EQ(core->uuid, "u");
  EXPECT_EQ(core->version, "v1");
  EXPECT_EQ(core->download_time, "");

  std::ofstream(path) << "not json";
  EXPECT_FALSE(store::ReadCoreFromFile(path).ok());
}

TEST_F(StoreTest, LocalStoreSchemaIsIdempotentAndSettingsUpsert) {
  // Opening twice must succeed, so creating the schema must tolerate tables that already exist.
  for (int i = 0; i < 2; ++i) {
    auto db = store::OpenLocalStore();
    ASSERT_TRUE(db.ok()) << db.status().message();
  }
  auto db = store::OpenLocalStore();
  // Lists only user objects; the expected set is three tables plus the time-stamp index on
  // query_history.
  auto objects = db->Query(
      "SELECT type, name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY name");
  ASSERT_TRUE(objects.ok());
  std::vector<std::string> names;
  for (auto& row : *objects) names.push_back(*row[0] + ":" + *row[1]);
  EXPECT_EQ(names,
            (std::vector<std::string>{"table:connection_profiles", "index:idx_query_history_ts",
                                      "table:query_history", "table:settings"}));

  // A key with no row gives an error, not an empty value.
  auto none = store::LoadSetting("query_history_config");
  EXPECT_FALSE(none.ok());

  ASSERT_TRUE(store::SaveSetting("k", R"({"a":1})").ok());
  // The second save replaces the first. The COUNT below shows there is one row per key and that
  // updated_at was filled in.
  ASSERT_TRUE(store::SaveSetting("k", R"({"a":2})").ok());
  auto v = store::LoadSetting("k");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(*v, R"({"a":2})");
  auto count = db->Query("SELECT COUNT(*), MAX(updated_at) FROM settings WHERE key = 'k'");
  EXPECT_EQ(*(*count)[0][0], "1");
  EXPECT_FALSE((*count)[0][1]->empty());
}

TEST_F(StoreTest, LocalStoreReportsAnUnopenableFile) {
  // A directory with the database file's name must make opening fail.
  std::filesystem::create_directories(dir() + "/db-tarnlight.db");  // a folder in the way
  auto db = store::OpenLocalStore();
  EXPECT_FALSE(db.ok());
}

}  // namespace
