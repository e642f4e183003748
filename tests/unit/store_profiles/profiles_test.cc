/*
 * Tests saved connection profiles. Each save needs the identity file, because its uuid keys the
 * encryption. Each nickname gets one row, and the listing returns rows newest first with their
 * content still sealed. The fixture creates a fresh identity in its own APPDATA and keeps the uuid
 * so tests can open rows with DecryptConnectionData.
 */
#include "store/profiles.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <thread>

#include "store/data_dir.h"
#include "store/identity.h"
#include "store/local_db.h"
#include "testing.h"

namespace store {
namespace {

// Each test gets its own data directory with a fresh identity.
class ProfilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("APPDATA", dir_.path().c_str(), 1);
    auto core = GenerateNewCore("v9.9.9");
    ASSERT_TRUE(core.ok()) << core.status().message();
    uuid_ = core->uuid;
  }
  // Removes APPDATA rather than restoring an earlier value.
  void TearDown() override { unsetenv("APPDATA"); }

  // Nicknames in listing order, newest first.
  std::vector<std::string> Nicknames() {
    auto rows = GetConnectionHistoryEntries();
    EXPECT_TRUE(rows.ok());
    std::vector<std::string> out;
    for (const auto& r : *rows) out.push_back(r.nickname);
    return out;
  }

  testing_support::TempDir dir_;
  std::string uuid_;
};

TEST_F(ProfilesTest, NewestSaveComesFirstAndReplacesItsNickname) {
  // Time stamps have whole seconds: wait past one between saves so the order is defined.
  auto tick = [] { std::this_thread::sleep_for(std::chrono::milliseconds(1100)); };
  ASSERT_TRUE(SaveConnectionHistory("a", {{"host", "h1"}}).ok());
  tick();
  ASSERT_TRUE(SaveConnectionHistory("b", {{"host", "h2"}}).ok());
  EXPECT_EQ(Nicknames(), (std::vector<std::string>{"b", "a"}));
  tick();
  // Saving an existing nickname replaces its row and moves it to the front. There are still two
  // rows, and the first now holds h3.
  ASSERT_TRUE(SaveConnectionHistory("a", {{"host", "h3"}}).ok());
  EXPECT_EQ(Nicknames(), (std::vector<std::string>{"a", "b"}));

  auto rows = GetConnectionHistoryEntries();
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows->size(), 2u);
  auto content = DecryptConnectionData(uuid_, (*rows)[0].sealed);
  ASSERT_TRUE(content.ok());
  EXPECT_EQ(*content, (ConnectionMap{{"host", "h3"}}));
}

// The clean save keeps ssh_host and ssh_user but drops dsn and ssh_tunnel_port, as the expected
// map shows.
TEST_F(ProfilesTest, CleanSaveDropsTunnelKeys) {
  ConnectionMap m = {{"dbType", "mysql"},
                     {"ssh_host", "jump"},
                     {"ssh_user", "me"},
                     {"dsn", "u:p@tcp()/"},
                     {"ssh_tunnel_port", "40000"}};
  ASSERT_TRUE(SaveConnectionHistoryClean("via ssh", m).ok());
  auto rows = GetConnectionHistoryEntries();
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows->size(), 1u);
  auto content = DecryptConnectionData(uuid_, (*rows)[0].sealed);
  ASSERT_TRUE(content.ok());
  EXPECT_EQ(*content,
            (ConnectionMap{{"dbType", "mysql"}, {"ssh_host", "jump"}, {"ssh_user", "me"}}));
}

// Delete returns how many rows matched, so "zzz" gives 0.
TEST_F(ProfilesTest, DeleteTrimsTheNickname) {
  ASSERT_TRUE(SaveConnectionHistory("a", {}).ok());
  ASSERT_TRUE(SaveConnectionHistory(" b ", {}).ok());
  auto none = DeleteConnectionProfile("zzz");
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(*none, 0);
  // " a\t" is trimmed to "a" before matching, so the plain "a" row is removed.
  auto one = DeleteConnectionProfile(" a\t");
  ASSERT_TRUE(one.ok());
  EXPECT_EQ(*one, 1);
  // A nickname saved with blanks cannot be reached by a trimmed delete.
  EXPECT_EQ(*DeleteConnectionProfile(" b "), 0);
  EXPECT_EQ(Nicknames(), (std::vector<std::string>{" b "}));
}

// Removing core.tl makes the save fail, and its message wraps the error for the missing file.
TEST_F(ProfilesTest, SaveWithoutIdentityFails) {
  auto path = DataFilePath(kCoreFileName);
  ASSERT_TRUE(path.ok());
  ASSERT_EQ(std::remove(path->c_str()), 0);
  common::Status s = SaveConnectionHistory("a", {});
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.message(), "无法读取core.tl: core.tl文件不存在");
}

}  // namespace
}  // namespace store
