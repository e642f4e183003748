/*
 * Checks how CheckWithServer turns a reply from a fake update service into the response the
 * browser gets. Whatever the service does, the response keeps status 200 and echoes the version it
 * was asked about. A refused or unusable reply is reported through the message, and update_url
 * appears only when an update is needed. Further tests cover an unreachable service, the time
 * limit on slow replies, and the environment override of the base URL.
 */
#include "update/version_check.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "fake_update_server.h"
#include "testing.h"

namespace update {
namespace {

using update_test::FakeUpdateServer;

// The cases run in order against one fake, and each Answer call replaces the previous reply. The
// status 500 case shows that the HTTP status is ignored and the body is still read. A reply
// without "success" counts as a refusal with an empty reason. A reply that cannot be read as an
// object with a boolean success gets the same skip text as a dead server.
TEST(CheckWithServer, TurnsEachServiceAnswerIntoTheBrowserAnswer) {
  FakeUpdateServer fake;
  const std::string skipped = "无法连接版本服务器，跳过版本检查";
  struct Case {
    const char* name;
    int status;
    const char* body;
    bool success, need_update;
    std::string message;
    bool has_url;
  };
  const Case cases[] = {
      {"newer version", 200,
       R"({"success":true,"need_update":true,"message":"x","current_version":"v9.9.9"})", true,
       true, "检测到新版本 v9.9.9，建议更新以获得更好的体验", true},
      {"up to date", 200, R"({"success":true,"need_update":false,"current_version":"v1.0.0"})",
       true, false, "当前版本 v1.2.3 已是最新版本", false},
      {"status 500 is not looked at", 500, R"({"success":true,"need_update":false})", true, false,
       "当前版本 v1.2.3 已是最新版本", false},
      {"service refuses", 200, R"({"success":false,"message":"版本未登记"})", false, false,
       "服务端检查失败: 版本未登记", false},
      {"no success key", 200, R"({"need_update":true,"extra":[1,2]})", false, false,
       "服务端检查失败: ", false},
      {"not JSON", 200, "<html>busy</html>", false, false, skipped, false},
      {"not an object", 200, R"([true])", false, false, skipped, false},
      {"wrong type", 200, R"({"success":"yes"})", false, false, skipped, false},
      {"empty body", 200, "", false, false, skipped, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake.Answer(c.status, c.body);
    ClientVersionResponse r = CheckWithServer(fake.base_url(), "v1.2.3");
    // Failures never surface as an HTTP error; status stays 200 in every case.
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.success, c.success);
    EXPECT_EQ(r.need_update, c.need_update);
    EXPECT_EQ(r.message, c.message);
    EXPECT_EQ(r.version, "v1.2.3");
    nlohmann::json j = r.ToJson();
    if (c.has_url) {
      EXPECT_EQ(j.value("update_url", ""), fake.base_url() + "/download/");
    } else {
      EXPECT_FALSE(j.contains("update_url")) << j.dump();
    }
  }
  // Only the last request is checked here, and every case sent the same JSON body.
  EXPECT_EQ(nlohmann::json::parse(fake.last_body()), nlohmann::json({{"version", "v1.2.3"}}));
  EXPECT_EQ(fake.last_content_type(), "application/json");
}

TEST(CheckWithServer, UnreachableServiceIsSkipped) {
  // A port nothing listens on, and a URL the client cannot use at all.
  for (std::string url : {"http://127.0.0.1:" + std::to_string(testing_support::FreePort()),
                          std::string("not a url")}) {
    SCOPED_TRACE(url);
    ClientVersionResponse r = CheckWithServer(url, "v1.2.3");
    EXPECT_EQ(r.status, 200);
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.message, "无法连接版本服务器，跳过版本检查");
  }
}

// Slow and trickle replies must both give up between 4.5 and 6.5 seconds. Trickle mode covers the
// limit applying to the whole exchange, not to each read.
TEST(CheckWithServer, WholeExchangeEndsWithinTheLimit) {
  FakeUpdateServer fake;
  for (auto mode : {FakeUpdateServer::Mode::kSlow, FakeUpdateServer::Mode::kTrickle}) {
    SCOPED_TRACE(mode == FakeUpdateServer::Mode::kSlow ? "slow" : "trickle");
    fake.SetMode(mode);
    auto start = std::chrono::steady_clock::now();
    ClientVersionResponse r = CheckWithServer(fake.base_url(), "v1.2.3");
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(r.status, 200);
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.message, "无法连接版本服务器，跳过版本检查");
    EXPECT_GE(took, 4.5);
    EXPECT_LT(took, 6.5);
  }
}

TEST(UpdateBaseUrl, EnvironmentOverridesTheDefault) {
  // The variable is cleared before and after, so the shell environment cannot affect this test and
  // the test cannot leak into others.
  unsetenv(kUpdateUrlEnv);
  EXPECT_EQ(UpdateBaseUrl(), kDefaultUpdateBaseUrl);
  setenv(kUpdateUrlEnv, "http://127.0.0.1:1", 1);
  EXPECT_EQ(UpdateBaseUrl(), "http://127.0.0.1:1");
  unsetenv(kUpdateUrlEnv);
}

}  // namespace
}  // namespace update
