// Decoding of preview request bodies into their records.
#pragma once

#include <string>
#include <string_view>

#include "common/status.h"
#include "preview/dialect.h"
#include "preview/json_value.h"
#include "preview/records.h"

namespace preview {

constexpr size_t kMaxPreviewBody = 2 * 1024 * 1024;

// Reads exactly one JSON value (white space may follow) of at most kMaxPreviewBody bytes,
// checks dbType and makes the generator. The failure's message is the whole answer text:
// "请求格式不正确: …", "dbType 参数不能为空" or "不支持的数据库类型: …".
common::Status DecodeEnvelope(std::string_view body, JsonValue* value, Generator* g);

// Fill a record from the request value (consumed). A key the record does not define is
// ignored; null or absent keys leave the empty value; a value of the wrong kind fails
// with the reader's message (no prefix).
common::Status DecodeRecord(JsonValue& value, RowInsertRequest* out);
common::Status DecodeRecord(JsonValue& value, RowUpdateRequest* out);
common::Status DecodeRecord(JsonValue& value, RowDeleteRequest* out);
common::Status DecodeRecord(JsonValue& value, ObjectSqlRequest* out);
common::Status DecodeRecord(JsonValue& value, IndexChangesRequest* out);
common::Status DecodeRecord(JsonValue& value, ForeignKeyChangesRequest* out);
common::Status DecodeRecord(JsonValue& value, CreateTableRequest* out);
common::Status DecodeRecord(JsonValue& value, AlterTableRequest* out);
common::Status DecodeRecord(JsonValue& value, TableInfoRequest* out);

template <typename Record>
struct DecodedRequest {
  Generator generator;
  Record record;
};

// The whole decoding of one preview request.
template <typename Record>
common::Result<DecodedRequest<Record>> DecodePreviewRequest(std::string_view body) {
  JsonValue value;
  DecodedRequest<Record> out;
  common::Status s = DecodeEnvelope(body, &value, &out.generator);
  if (!s.ok()) return s;
  s = DecodeRecord(value, &out.record);
  if (!s.ok()) return s.Prefix("请求格式不正确: ");
  return out;
}

}  // namespace preview
