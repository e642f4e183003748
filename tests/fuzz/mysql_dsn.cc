// The MySQL DSN reader on any text. Property: reading what the writer wrote from a config the
// reader gave yields the same fields, and writing that again yields the same text.
#include "db/mysql_dsn.h"

#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  db::ParseDuration(input);
  auto cfg = db::ParseMySQLDSN(input);
  if (!cfg.ok()) return 0;
  std::string written = db::FormatMySQLDSN(*cfg);
  auto reread = db::ParseMySQLDSN(written);
  if (!reread.ok() || !(*reread == *cfg)) __builtin_trap();
  if (db::FormatMySQLDSN(*reread) != written) __builtin_trap();
  return 0;
}
