/*
 * Asks a remote update service whether a newer version exists and turns the outcome into the reply
 * for the browser. CheckVersionNow takes the local version from the identity, or kFallbackVersion
 * when none is recorded. It takes the base URL from the environment or the default.
 * CheckWithServer posts through PostWithDeadline, reads the body with ParseServerAnswer, and maps
 * each outcome to a message. Only an unreadable identity gives status 500; every service failure
 * stays 200 with success false.
 */
#include "update/version_check.h"

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/platform.h"
#include "store/identity.h"

namespace update {
namespace {

constexpr char kSkipped[] = "无法连接版本服务器，跳过版本检查";

struct ServerAnswer {
  bool success = false;
  bool need_update = false;
  std::string message;
  std::string current_version;
};

// Reads the service's answer: a JSON object whose known keys, when present, have their
// expected types. Missing keys take the empty value; unknown keys are ignored.
std::optional<ServerAnswer> ParseServerAnswer(const std::string& body) {
  // With exceptions disabled, bad input yields a discarded value instead of throwing.
  nlohmann::json j = nlohmann::json::parse(body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  ServerAnswer a;
  auto read_bool = [&](const char* key, bool* out) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return true;
    if (!it->is_boolean()) return false;
    *out = it->get<bool>();
    return true;
  };
  auto read_text = [&](const char* key, std::string* out) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    *out = it->get<std::string>();
    return true;
  };
  // client_version is read only to check its type, so a non-string value there rejects the whole
  // answer.
  std::string client_version;
  if (!read_bool("success", &a.success) || !read_bool("need_update", &a.need_update) ||
      !read_text("message", &a.message) || !read_text("current_version", &a.current_version) ||
      !read_text("client_version", &client_version)) {
    return std::nullopt;
  }
  return a;
}

// One POST whose whole exchange ends within the limit. The client's own timeouts bound each
// connect, send and receive; a watchdog shuts the socket down when the total runs out, so a
// service that trickles its answer a byte at a time cannot hold the request open.
std::optional<std::string> PostWithDeadline(const std::string& base_url, const std::string& path,
                                            const std::string& body) {
  httplib::Client cli(base_url);
  // An unparseable base URL gives an invalid client, and that counts as no answer.
  if (!cli.is_valid()) return std::nullopt;
  const auto limit = std::chrono::seconds(kExchangeLimitSeconds);
  cli.set_connection_timeout(limit);
  cli.set_read_timeout(limit);
  cli.set_write_timeout(limit);

  std::mutex mu;
  std::condition_variable cv;
  bool finished = false;
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> lock(mu);
    // The predicate form handles spurious wakeups and a finish that lands before the wait starts.
    // stop() fires only when the limit passes unfinished, and it makes the pending Post return an
    // error.
    if (!cv.wait_for(lock, limit, [&] { return finished; })) cli.stop();
  });
  httplib::Result r = cli.Post(path, body, "application/json");
  {
    std::lock_guard<std::mutex> lock(mu);
    // The flag is set under the lock and the watchdog is woken so it exits early. The join must
    // come before return, because the watchdog refers to cli, mu and cv on this stack.
    finished = true;
  }
  cv.notify_one();
  watchdog.join();
  // Only a transport failure gives nullopt; a body arrives whatever the HTTP status.
  if (!r) return std::nullopt;
  return r->body;
}

}  // namespace

std::string UpdateBaseUrl() {
  std::string env = platform::GetEnv(kUpdateUrlEnv);
  // An empty value counts as unset.
  return env.empty() ? std::string(kDefaultUpdateBaseUrl) : env;
}

nlohmann::json ClientVersionResponse::ToJson() const {
  nlohmann::json j = {{"success", success},
                      {"need_update", need_update},
                      {"message", message},
                      {"version", version}};
  if (!update_url.empty()) j["update_url"] = update_url;
  return j;
}

ClientVersionResponse CheckWithServer(const std::string& base_url,
                                      const std::string& local_version) {
  ClientVersionResponse out;
  out.version = local_version;
  // The replace handler turns invalid UTF-8 in the version into U+FFFD instead of letting dump
  // throw.
  const std::string request = nlohmann::json{{"version", local_version}}.dump(
      -1, ' ', false, nlohmann::json::error_handler_t::replace);
  auto body = PostWithDeadline(base_url, "/api/check-version/", request);
  std::optional<ServerAnswer> answer;
  if (body) answer = ParseServerAnswer(*body);
  if (!answer) {
    out.message = kSkipped;
    return out;
  }
  if (!answer->success) {
    // The service's own message is appended to the failure text.
    out.message = "服务端检查失败: " + answer->message;
    return out;
  }
  out.success = true;
  out.need_update = answer->need_update;
  if (answer->need_update) {
    out.message = "检测到新版本 " + answer->current_version + "，建议更新以获得更好的体验";
    out.update_url = base_url + "/download/";
  } else {
    out.message = "当前版本 " + local_version + " 已是最新版本";
  }
  return out;
}

ClientVersionResponse CheckVersionNow() {
  auto core = store::ReadIdentity();
  if (!core.ok()) {
    ClientVersionResponse out;
    out.status = 500;
    out.message = "无法读取本地版本信息: " + core.status().message();
    return out;
  }
  // An empty recorded version falls back to the built-in one.
  const std::string local = core->version.empty() ? kFallbackVersion : core->version;
  return CheckWithServer(UpdateBaseUrl(), local);
}

}  // namespace update
