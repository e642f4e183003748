// Client libraries opened at their first use: loading, fallbacks, failures, calls through
// TL_LAZY_CALL, and a server binary that does not map them at start.
#include "platform/shared_library.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <cstdio>
#include <string>

#include "testing.h"

namespace lazy_test {
TL_LAZY_CALL(platform::postgresql_client_library, PQlibVersion)
}  // namespace lazy_test

namespace {

TEST(SharedLibraryTest, LoadsTheFirstFileThatOpensAndReportsEveryFailure) {
  platform::SharedLibrary missing("tl-no-such-library.so.9|tl-nor-this.so.1", "Test");
  common::Status s = missing.Load();
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.message().find("the Test client library is not available"), std::string::npos);
  EXPECT_NE(s.message().find("tl-no-such-library.so.9"), std::string::npos) << s.message();
  EXPECT_NE(s.message().find("tl-nor-this.so.1"), std::string::npos) << s.message();
  EXPECT_EQ(missing.Load().message(), s.message());  // the first outcome stays

  platform::SharedLibrary fallback("tl-no-such-library.so.9|libpq.so.5", "libpq");
  ASSERT_TRUE(fallback.Load().ok());
  auto* version = reinterpret_cast<int (*)()>(fallback.Symbol("PQlibVersion"));
  EXPECT_GE(version(), 100000);
}

TEST(SharedLibraryTest, LazyCallReachesTheLoadedLibrary) {
  EXPECT_GE(lazy_test::PQlibVersion(), 100000);
}

TEST(SharedLibraryDeathTest, AMissingFunctionEndsTheProgramWithItsName) {
  platform::SharedLibrary lib("libpq.so.5", "libpq");
  EXPECT_DEATH(lib.Symbol("PQnoSuchFunction"), "libpq has no function PQnoSuchFunction");
}

// Start-up maps only what serving the UI needs: the database and SSH client libraries are not
// among the server's needed libraries.
TEST(SharedLibraryTest, TheServerDoesNotLinkTheClientLibraries) {
  std::string cmd = "readelf -d '" + testing_support::BinaryPath() + "' 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  ASSERT_EQ(pclose(p), 0) << out;
  ASSERT_NE(out.find("(NEEDED)"), std::string::npos) << out;
  for (const char* lib : {"libpq.so", "libmariadb.so", "libssh.so"}) {
    EXPECT_EQ(out.find(lib), std::string::npos) << lib << " is linked:\n" << out;
  }
}

}  // namespace
