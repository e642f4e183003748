// The update check of a running server against a local stand-in for the update service.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "fake_update_server.h"
#include "http_client.h"
#include "testing.h"

namespace update {
namespace {

using endpoints_test::Answer;
using endpoints_test::PostJson;
using nlohmann::json;
using testing_support::ServerProcess;

// Each test gets its own fake update service and its own APPDATA folder. The ServerProcess objects
// live inside the test bodies, so they stop before the fixture removes the folder.
class UpdateHttpTest : public ::testing::Test {
 protected:
  // Every server in a test shares the fixture's folder, so core.tl can be written before a start
  // and survives a restart. The environment variable sends update checks to fake_.
  ServerProcess::Options Options() {
    ServerProcess::Options o;
    o.appdata = appdata_.path();
    o.env = {{"DB_TARNLIGHT_UPDATE_URL", fake_.base_url()}};
    return o;
  }
  std::string CorePath() const { return appdata_.path() + "/db-tarnlight/core.tl"; }
  // This throws if core.tl is missing, is not valid JSON, or has no string version, which fails
  // the test.
  std::string CoreVersion() const {
    return json::parse(testing_support::ReadFile(CorePath()))["version"];
  }

  update_test::FakeUpdateServer fake_;
  testing_support::TempDir appdata_;
};

// The service replies with status 500 but a success body, and the request body is not JSON. A 200
// reply with need_update true shows the check goes by the service's body and not by its status,
// and does not use the request body.
TEST_F(UpdateHttpTest, ReportsTheServicesAnswerForTheRecordedVersion) {
  ServerProcess server(Options());
  ASSERT_TRUE(server.ready()) << server.StderrText();
  fake_.Answer(500, R"({"success":true,"need_update":true,"current_version":"v9.0.0"})");
  Answer a = PostJson(server, "/api/check-version", "ignored body");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, json({{"success", true},
                          {"need_update", true},
                          {"message", "检测到新版本 v9.0.0，建议更新以获得更好的体验"},
                          {"version", CoreVersion()},
                          {"update_url", fake_.base_url() + "/download/"}}));
  // The service receives only the recorded version.
  EXPECT_EQ(json::parse(fake_.last_body()), json({{"version", CoreVersion()}}));
}

TEST_F(UpdateHttpTest, EmptyRecordedVersionIsSentAsFallback) {
  std::filesystem::create_directories(appdata_.path() + "/db-tarnlight");
  // The file is written before the server starts, so the server reads a recorded version that is
  // empty.
  std::ofstream(CorePath()) << R"({"uuid":"0f8e2c1a-3b4d-4e5f-9a6b-7c8d9e0f1a2b","version":""})";
  ServerProcess server(Options());
  ASSERT_TRUE(server.ready()) << server.StderrText();
  fake_.Answer(200, R"({"success":true,"need_update":false})");
  Answer a = PostJson(server, "/api/check-version", "{}");
  EXPECT_EQ(a.body["message"], "当前版本 v0.1.1 已是最新版本");
  EXPECT_EQ(a.body["version"], "v0.1.1");
  EXPECT_EQ(json::parse(fake_.last_body()), json({{"version", "v0.1.1"}}));
}

// Deleting core.tl while the server runs makes the next check fail, which shows the file is read
// on each request. A restart then writes a new file.
TEST_F(UpdateHttpTest, MissingIdentityFailsUntilARestartWritesANewOne) {
  std::filesystem::create_directories(appdata_.path() + "/db-tarnlight");
  std::ofstream(CorePath())
      << R"({"uuid":"0f8e2c1a-3b4d-4e5f-9a6b-7c8d9e0f1a2b","version":"v0.0.9"})";
  // This single answer serves all three checks in this test.
  fake_.Answer(200, R"({"success":true,"need_update":false})");
  {
    // The braces stop this server before the restart, so two servers never use the folder at once.
    ServerProcess server(Options());
    ASSERT_TRUE(server.ready()) << server.StderrText();
    EXPECT_EQ(PostJson(server, "/api/check-version", "{}").body["version"], "v0.0.9");
    std::filesystem::remove(CorePath());
    Answer a = PostJson(server, "/api/check-version", "{}");
    EXPECT_EQ(a.status, 500);
    EXPECT_EQ(a.body, json({{"success", false},
                            {"need_update", false},
                            {"message", "无法读取本地版本信息: core.tl文件不存在"},
                            {"version", ""}}));
  }
  ServerProcess restarted(Options());
  ASSERT_TRUE(restarted.ready()) << restarted.StderrText();
  const std::string now = CoreVersion();  // the running program's version
  EXPECT_NE(now, "v0.0.9");
  EXPECT_FALSE(now.empty());
  EXPECT_EQ(PostJson(restarted, "/api/check-version", "{}").body["version"], now);
}

}  // namespace
}  // namespace update
