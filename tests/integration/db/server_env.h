// DSNs for the test bed's servers, and a scratch database per test binary.
#pragma once

#include <unistd.h>

#include <string>

#include "db/handle.h"
#include "testing.h"

namespace db_test {

inline std::string MySQLDSN(const std::string& db, bool multi = true) {
  const auto env = [](const char* n) { return testing_support::TestEnv(n).value_or(""); };
  return env("TL_TEST_MYSQL_USER") + ":" + env("TL_TEST_MYSQL_PASSWORD") + "@tcp(" +
         env("TL_TEST_MYSQL_HOST") + ":" + env("TL_TEST_MYSQL_PORT") + ")/" + db +
         (multi ? "?multiStatements=true&timeout=8s&readTimeout=60s&writeTimeout=60s"
                : "?timeout=8s");
}

inline std::string PgDSN(const std::string& db) {
  const auto env = [](const char* n) { return testing_support::TestEnv(n).value_or(""); };
  return "host=" + env("TL_TEST_PG_HOST") + " port=" + env("TL_TEST_PG_PORT") +
         " user=" + env("TL_TEST_PG_USER") + " password=" + env("TL_TEST_PG_PASSWORD") +
         " dbname=" + db + " sslmode=disable connect_timeout=8";
}

// A database name no other test process uses at the same time.
inline std::string ScratchName(const char* prefix) {
  return std::string(prefix) + std::to_string(getpid());
}

}  // namespace db_test
