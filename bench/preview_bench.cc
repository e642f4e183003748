// Times the preview generator per call, without HTTP: a row update and a table creation,
// each for both dialects, from an already decoded request; and the same requests through
// the handler (decoding, generation and the JSON answer).
#include <benchmark/benchmark.h>

#include <string>

#include "preview/handlers.h"
#include "preview/request.h"
#include "preview/rows.h"
#include "preview/table_create.h"

namespace {

// The benchmark argument indexes this array: 0 is MariaDB's dialect and 1 PostgreSQL's. The same
// string is sent as dbType and used as the label.
const char* const kKinds[] = {"mysql", "postgresql"};

// Values cover a string with an apostrophe, a decimal, a boolean and a null, with a two-column
// where clause; columnTypes gives a type for every column named in values or where.
std::string RowUpdateBody(const char* kind) {
  return std::string(R"({"dbType":")") + kind +
         R"(","schema":"sales","table":"orders",)"
         R"("values":{"status":"shipped","amount":1234.50,"note":"it's done","flag":true,"shipped_at":null},)"
         R"("where":{"id":123456789,"tenant":"acme"},)"
         R"("columnTypes":{"status":"VARCHAR","amount":"DECIMAL","note":"TEXT","flag":"BOOL",)"
         R"("shipped_at":"TIMESTAMP","id":"BIGINT","tenant":"VARCHAR"}})";
}

// The email entry uses the raw-string delimiter j because its text contains )" ("varchar(255)"),
// which would end a plain R"( literal early. Lengths are strings, including "12, 2" for precision
// and scale.
std::string CreateTableBody(const char* kind) {
  return std::string(R"({"dbType":")") + kind +
         R"(","schema":"app","table":"customers",)"
         R"("comment":"customer master data","charset":"utf8mb4","collation":"utf8mb4_general_ci",)"
         R"("columns":[)"
         R"({"name":"id","type":"bigint","primaryKey":true,"autoIncrement":true},)"
         R"({"name":"name","type":"varchar","length":"100","notNull":true,"comment":"display name"},)"
         R"j({"name":"email","type":"varchar(255)","unique":true},)j"
         R"({"name":"balance","type":"decimal","length":"12, 2","defaultValue":"0.00"},)"
         R"({"name":"active","type":"boolean","notNull":true,"defaultValue":"true"},)"
         R"({"name":"created_at","type":"timestamp","defaultValue":"current_timestamp"},)"
         R"({"name":"notes","type":"text","comment":"free text"}]})";
}

// Aborts the whole benchmark binary if a body does not decode, so a broken body cannot time an
// error path. The decoded value is moved out of the result.
template <typename Record>
preview::DecodedRequest<Record> Decoded(const std::string& body) {
  auto d = preview::DecodePreviewRequest<Record>(body);
  if (!d.ok()) std::abort();
  return std::move(*d);
}

// Decoding happens once, before the loop, so only generation is timed; DoNotOptimize keeps the
// result from being discarded.
void BM_GenerateRowUpdate(benchmark::State& state) {
  auto d = Decoded<preview::RowUpdateRequest>(RowUpdateBody(kKinds[state.range(0)]));
  const auto& r = d.record;
  for (auto _ : state) {
    auto sql = preview::PreviewRowUpdate(d.generator, r.scope.schema, r.table, r.values, r.where,
                                         r.column_types);
    benchmark::DoNotOptimize(sql);
  }
  state.SetLabel(kKinds[state.range(0)]);
}
BENCHMARK(BM_GenerateRowUpdate)->Arg(0)->Arg(1);

void BM_GenerateCreateTable(benchmark::State& state) {
  auto d = Decoded<preview::CreateTableRequest>(CreateTableBody(kKinds[state.range(0)]));
  const auto& r = d.record;
  for (auto _ : state) {
    auto sql = preview::PreviewCreateTable(d.generator, r.scope.schema, r.table, r.columns,
                                           r.comment, r.charset, r.collation);
    benchmark::DoNotOptimize(sql);
  }
  state.SetLabel(kKinds[state.range(0)]);
}
BENCHMARK(BM_GenerateCreateTable)->Arg(0)->Arg(1);

// The request is built once, while each iteration gets a fresh Response. The timing therefore
// covers decoding, generation and writing the JSON answer on every call.
void BM_HandleRowUpdate(benchmark::State& state) {
  http::Request req;
  req.body = RowUpdateBody(kKinds[state.range(0)]);
  for (auto _ : state) {
    http::Response res;
    preview::HandlePreviewRowUpdate(req, res);
    benchmark::DoNotOptimize(res.body);
  }
  state.SetLabel(kKinds[state.range(0)]);
}
BENCHMARK(BM_HandleRowUpdate)->Arg(0)->Arg(1);

void BM_HandleCreateTable(benchmark::State& state) {
  http::Request req;
  req.body = CreateTableBody(kKinds[state.range(0)]);
  for (auto _ : state) {
    http::Response res;
    preview::HandlePreviewCreateTable(req, res);
    benchmark::DoNotOptimize(res.body);
  }
  state.SetLabel(kKinds[state.range(0)]);
}
BENCHMARK(BM_HandleCreateTable)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
