/*
 * Runs the built server as a child process for integration tests, along with the environment,
 * port, temporary-folder and file helpers it depends on. The ServerProcess constructor picks or
 * creates the APPDATA and working folders, takes a loopback port, forks and execs the binary with
 * its output sent to files, then polls over HTTP until the server answers or exits. Post makes a
 * fresh client for each call. Stop or the destructor sends SIGTERM, reaps the child and scans its
 * standard error for sanitizer reports; each TempDir deletes its folder when destroyed.
 */
#include "testing.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace testing_support {

std::optional<std::string> TestEnv(const char* name) {
  const char* v = std::getenv(name);
  // An unset variable and an empty one both count as missing.
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

std::optional<std::string> TestEnvOrSkip(const char* name) {
  auto v = TestEnv(name);
  // Under CI the failure is recorded, but the result is still empty, so TL_REQUIRE_ENV goes on to
  // skip the rest of the test.
  if (!v && std::getenv("CI")) {
    ADD_FAILURE() << name << " is not set but CI is: the test servers did not start";
  }
  return v;
}

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "tltest-XXXXXX").string();
  // mkdtemp fills in the XXXXXX suffix in place. If it fails, path_ stays empty and the destructor
  // removes nothing.
  char* p = mkdtemp(tmpl.data());
  path_ = p ? p : "";
}

TempDir::~TempDir() {
  std::error_code ec;
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

// Binding port 0 makes the kernel choose a loopback port, which getsockname then reads back. The
// socket is closed before returning, so the server can bind that port itself.
int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  int port = ntohs(addr.sin_port);
  close(fd);
  return port;
}

std::string BinaryPath() {
  if (const char* b = std::getenv("TL_BINARY")) return b;
  return TL_DEFAULT_BINARY;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  // A file that cannot be opened gives an empty string.
  ss << in.rdbuf();
  return ss.str();
}

ServerProcess::ServerProcess() : ServerProcess(Options{}) {}

ServerProcess::ServerProcess(Options opts) {
  if (opts.appdata.empty()) {
    own_appdata_.emplace();
    appdata_ = own_appdata_->path();
  } else {
    appdata_ = opts.appdata;
  }
  if (opts.workdir.empty()) {
    own_workdir_.emplace();
    workdir_ = own_workdir_->path();
  } else {
    workdir_ = opts.workdir;
  }
  // The log files go next to the appdata folder rather than inside it, named after that folder.
  // For example, /tmp/tltest-ab12cd gives /tmp/tltest-ab12cd/../tltest-ab12cd.out, which is
  // /tmp/tltest-ab12cd.out.
  out_path_ = appdata_ + "/../" + std::filesystem::path(appdata_).filename().string() + ".out";
  err_path_ = appdata_ + "/../" + std::filesystem::path(appdata_).filename().string() + ".err";
  port_ = FreePort();
  std::string bin = std::filesystem::absolute(BinaryPath()).string();
  std::vector<std::string> args = {bin, "-host", "127.0.0.1", "-port", std::to_string(port_)};
  for (auto& a : opts.extra_args) args.push_back(a);

  {
    // This script only exits 0. Its folder comes first in the child's PATH, so any xdg-open the
    // server runs does nothing.
    std::string stub = bin_.path() + "/xdg-open";
    std::ofstream(stub) << "#!/bin/sh\nexit 0\n";
    std::filesystem::permissions(stub, std::filesystem::perms::owner_all);
  }
  std::string path_env =
      bin_.path() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
  pid_ = fork();
  if (pid_ == 0) {
    setenv("APPDATA", appdata_.c_str(), 1);
    setenv("PATH", path_env.c_str(), 1);
    for (auto& [k, v] : opts.env) setenv(k.c_str(), v.c_str(), 1);
    if (chdir(workdir_.c_str()) != 0) _exit(127);
    int out = open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Redirecting descriptors 1 and 2 to the files is what lets StderrText and StdoutText read the
    // server's output later.
    dup2(out, 1);
    dup2(err, 2);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // This is reached only if execv fails. The parent then sees the exit in its polling loop and
    // ready_ stays false.
    _exit(127);
  }
  // Any HTTP reply counts as ready, even one for a route that does not exist. The wait lasts at
  // most 200 rounds, each a connect attempt of up to 200 ms plus a 25 ms sleep.
  httplib::Client cli("127.0.0.1", port_);
  cli.set_connection_timeout(0, 200000);
  for (int i = 0; i < 200; ++i) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // A child that has already exited leaves pid_ at -1, so the destructor neither signals it
      // nor checks its standard error.
      pid_ = -1;
      return;
    }
    auto r = cli.Post("/api/no-such-route", "{}", "application/json");
    if (r) {
      ready_ = true;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
}

namespace {

void CheckSanitizers(const std::string& stderr_text) {
  // The first marker found reports the whole standard error once.
  for (const char* marker : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:"}) {
    if (stderr_text.find(marker) != std::string::npos) {
      ADD_FAILURE() << "sanitizer report from the server:\n" << stderr_text;
      return;
    }
  }
}

}  // namespace

ServerProcess::~ServerProcess() {
  // This is captured before the loop, because the loop resets pid_ once the child is reaped.
  const bool was_running = pid_ > 0;
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    // The grace period is 400 rounds of 25 ms, about 10 seconds, before SIGKILL.
    for (int i = 0; i < 400; ++i) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  if (was_running) CheckSanitizers(StderrText());
  std::error_code ec;
  std::filesystem::remove(out_path_, ec);
  std::filesystem::remove(err_path_, ec);
}

httplib::Client ServerProcess::Client() const {
  httplib::Client cli("127.0.0.1", port_);
  // Each call builds its own client with a 60-second read timeout, so slow requests do not give up
  // early.
  cli.set_read_timeout(60, 0);
  return cli;
}

httplib::Result ServerProcess::Post(const std::string& path, const std::string& json_body) const {
  return Client().Post(path, json_body, "application/json");
}

int ServerProcess::Stop() {
  // Stop waits with no timeout. Because it clears pid_, the later destructor skips both the kill
  // and a second sanitizer check. The result is -1 if the server was not running or was ended by a
  // signal.
  if (pid_ <= 0) return -1;
  kill(pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  CheckSanitizers(StderrText());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ServerProcess::StderrText() const { return ReadFile(err_path_); }
std::string ServerProcess::StdoutText() const { return ReadFile(out_path_); }

}  // namespace testing_support
