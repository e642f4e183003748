// The checked accessor handlers use to read one text field of a request map.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "http/reply.h"

namespace connection {

// The value of key when it is a JSON string (and, when required, holds something other than
// white space), returned untrimmed. Otherwise answers 400 {"error": "<key> 参数格式不正确"}
// and returns nullopt; the caller then returns without answering again.
std::optional<std::string> requestString(http::Response& res, const nlohmann::json& request,
                                         std::string_view key, bool required);

}  // namespace connection
