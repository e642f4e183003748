// Asking our update service whether a newer version than the installed one exists.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace update {

// Used when the identity records no version.
inline constexpr char kFallbackVersion[] = "v0.1.1";
// Built-in base URL (scheme and host) of the update service.
inline constexpr char kDefaultUpdateBaseUrl[] = "https://update.db-tarnlight.invalid";
// Environment variable that replaces the built-in base URL.
inline constexpr char kUpdateUrlEnv[] = "DB_TARNLIGHT_UPDATE_URL";
// Limit on the whole exchange with the update service: connect, send, wait, read.
inline constexpr int kExchangeLimitSeconds = 5;

// The base URL in effect: the environment's value when set and not empty, else the default.
std::string UpdateBaseUrl();

struct ClientVersionResponse {
  int status = 200;
  bool success = false;
  bool need_update = false;
  std::string message;
  std::string version;
  std::string update_url;  // left out of the JSON when empty

  nlohmann::json ToJson() const;
};

// Posts {"version": local_version} to base_url + "/api/check-version/" and turns the service's
// answer (or its absence) into what the browser is told. Never fails: an unreachable, slow or
// broken service gives success false with the "skipped" message. The HTTP status of the
// service's answer is not looked at.
ClientVersionResponse CheckWithServer(const std::string& base_url,
                                      const std::string& local_version);

// The whole check: reads the identity (500 when it cannot), then CheckWithServer.
ClientVersionResponse CheckVersionNow();

}  // namespace update
