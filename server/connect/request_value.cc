/*
 * Reads one text field of a request object, answering 400 with the key's name when it is absent,
 * not a string, or blank while required.
 */
#include "connect/request_value.h"

#include "common/strings.h"

namespace connection {

std::optional<std::string> requestString(http::Response& res, const nlohmann::json& request,
                                         std::string_view key, bool required) {
  if (request.is_object()) {
    auto it = request.find(key);
    if (it != request.end() && it->is_string()) {
      const std::string& v = it->get_ref<const std::string&>();
      // Without required, an empty or blank string is still returned.
      if (!required || !common::TrimSpace(v).empty()) return v;
    }
  }
  http::ReplyError(res, 400, std::string(key) + " 参数格式不正确");
  return std::nullopt;
}

}  // namespace connection
