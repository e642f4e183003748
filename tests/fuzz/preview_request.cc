// One request body handed to all nine preview endpoints: decoding, every generator and the
// answer. Property: each answers 200 with {"code":200,"sql":text} or 400 with {"error":text},
// in valid JSON.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "preview/handlers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const http::Handler kHandlers[] = {
      preview::HandlePreviewRowInsert,   preview::HandlePreviewRowUpdate,
      preview::HandlePreviewRowDelete,   preview::HandlePreviewObject,
      preview::HandlePreviewIndexes,     preview::HandlePreviewForeignKeys,
      preview::HandlePreviewCreateTable, preview::HandlePreviewAlterTable,
      preview::HandlePreviewTableInfo,
  };
  http::Request req;
  req.body.assign(reinterpret_cast<const char*>(data), size);
  for (http::Handler handler : kHandlers) {
    http::Response res;
    handler(req, res);
    auto body = nlohmann::json::parse(res.body, nullptr, /*allow_exceptions=*/false);
    if (body.is_discarded() || !body.is_object()) __builtin_trap();
    if (res.status == 200) {
      if (body.size() != 2 || body.value("code", 0) != 200 || !body["sql"].is_string()) {
        __builtin_trap();
      }
    } else if (res.status != 400 || body.size() != 1 || !body["error"].is_string()) {
      __builtin_trap();
    }
  }
  return 0;
}
