/*
 * Serves the version check, replying with CheckVersionNow's status and JSON.
 */
#include "update/handlers.h"

#include "update/version_check.h"

namespace update {

void HandleCheckVersion(const http::Request&, http::Response& res) {
  ClientVersionResponse answer = CheckVersionNow();
  http::ReplyJson(res, answer.status, answer.ToJson());
}

}  // namespace update
