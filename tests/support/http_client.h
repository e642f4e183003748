// Small helpers for talking JSON to a running server in integration tests.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "testing.h"

namespace endpoints_test {

struct Answer {
  int status = 0;
  nlohmann::json body;  // null when the body is empty or not JSON
  std::string raw;
  std::string cookie;  // the Set-Cookie header, if any
};

inline Answer PostJson(const testing_support::ServerProcess& server, const std::string& path,
                       const std::string& body) {
  Answer a;
  auto r = server.Post(path, body);
  if (!r) {
    ADD_FAILURE() << "POST " << path << " got no answer";
    return a;
  }
  a.status = r->status;
  a.raw = r->body;
  a.body = nlohmann::json::parse(r->body, nullptr, false);
  if (a.body.is_discarded()) a.body = nullptr;
  a.cookie = r->get_header_value("Set-Cookie");
  return a;
}

inline Answer PostJson(const testing_support::ServerProcess& server, const std::string& path,
                       const char* body) {
  return PostJson(server, path, std::string(body));
}

inline Answer PostJson(const testing_support::ServerProcess& server, const std::string& path,
                       const nlohmann::json& body) {
  return PostJson(server, path, body.dump());
}

}  // namespace endpoints_test
