// Shared test helpers: test-server settings from the environment, temporary folders, and a
// running db-tarnlight process for integration tests.
#pragma once

#include <httplib.h>
#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

// The value of a TL_TEST_* variable written by tests/testbed/testbed.sh. When it is missing
// the calling test is skipped with a message, or fails when CI is set.
// Use as: auto v = TestEnv("TL_TEST_MYSQL_PORT"); if (!v) return;
std::optional<std::string> TestEnv(const char* name);
#define TL_REQUIRE_ENV(var, name)                                     \
  auto var##_opt = ::testing_support::TestEnvOrSkip(name);            \
  if (!var##_opt) GTEST_SKIP() << name << " not set (run make test)"; \
  const std::string var = *var##_opt
std::optional<std::string> TestEnvOrSkip(const char* name);  // fails the test under CI

// A fresh temporary directory, removed with its contents on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A port the system just handed out for loopback.
int FreePort();

// The built server binary (TL_BINARY from ctest, or build/db-tarnlight) started with its own
// APPDATA and working directory, on a free port. Stops it (SIGTERM, then SIGKILL) on destruction.
class ServerProcess {
 public:
  struct Options {
    std::vector<std::string> extra_args;
    std::map<std::string, std::string> env;  // added to the inherited environment
    std::string appdata;                     // empty: a fresh temporary folder
    std::string workdir;                     // empty: a fresh temporary folder
  };
  ServerProcess();
  explicit ServerProcess(Options opts);
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  bool ready() const { return ready_; }
  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  const std::string& appdata() const { return appdata_; }
  const std::string& workdir() const { return workdir_; }
  httplib::Client Client() const;
  // POSTs a JSON body to path; returns status and parsed body text.
  httplib::Result Post(const std::string& path, const std::string& json_body) const;
  // Sends SIGTERM and waits; returns the exit status (or -1). A sanitizer report in the
  // server's standard error fails the calling test.
  int Stop();
  std::string StderrText() const;
  std::string StdoutText() const;

 private:
  std::optional<TempDir> own_appdata_, own_workdir_;
  TempDir bin_;  // holds a stand-in xdg-open, so no real browser is started
  std::string appdata_, workdir_, out_path_, err_path_;
  pid_t pid_ = -1;
  int port_ = 0;
  bool ready_ = false;
};

std::string BinaryPath();
std::string ReadFile(const std::string& path);

}  // namespace testing_support
