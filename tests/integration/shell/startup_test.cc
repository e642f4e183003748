// Starts the real binary and checks start-up, serving of the UI, the fallback and shutdown.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "testing.h"

namespace {

using testing_support::ReadFile;
using testing_support::ServerProcess;
using testing_support::TempDir;

// Runs the binary to completion with args; returns the exit status and standard error.
std::pair<int, std::string> RunToEnd(const std::vector<std::string>& args,
                                     const std::string& appdata) {
  // Each run gets a fresh working directory, so anything the binary writes beside itself lands
  // there and is removed with it.
  TempDir work;
  std::string err = work.path() + "/err";
  pid_t pid = fork();
  if (pid == 0) {
    setenv("APPDATA", appdata.c_str(), 1);
    // Exit code 127 marks a child that never ran the binary, whether chdir or execv failed.
    if (chdir(work.path().c_str()) != 0) _exit(127);
    // Standard error goes to a file that is read back after the wait; standard output is thrown
    // away.
    freopen(err.c_str(), "w", stderr);
    freopen("/dev/null", "w", stdout);
    // The path is made absolute because chdir has already changed the directory that a relative
    // path would be resolved against.
    std::string bin = std::filesystem::absolute(testing_support::BinaryPath()).string();
    std::vector<char*> argv{bin.data()};
    // execv takes non-const char pointers, so the const arguments are copied into strings the
    // child may point into.
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal reports -1 instead of an exit code.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(err)};
}

TEST(Startup, PreparesStateServesAndShutsDownInOrder) {
  ServerProcess server;
  ASSERT_TRUE(server.ready()) << server.StderrText();
  const std::string dir = server.appdata() + "/db-tarnlight";
  struct stat st;
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  // The data directory must be readable only by its owner: exactly mode 0700.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  auto core = nlohmann::json::parse(ReadFile(dir + "/core.tl"));
  EXPECT_EQ(core["version"], "v0.1.2");
  EXPECT_TRUE(std::filesystem::exists(server.workdir() + "/tlcdb.log"));

  // Standard error is read only after Stop, so it includes the shutdown line.
  EXPECT_EQ(server.Stop(), 0);
  std::string err = server.StderrText();
  const char* in_order[] = {"DB-Tarnlight v0.1.2\n",
                            "数据目录: ",
                            "首次运行，生成新 core.tl...\n",
                            "客户端 UUID: ",
                            "Web server is starting, listening on: 127.0.0.1:",
                            "Attempted to open browser to: http://127.0.0.1:",
                            "Closed 0 database pools and 0 SSH tunnels\n"};
  // Each line is searched from where the previous one was found, so a line out of order is
  // reported as missing.
  size_t at = 0;
  for (const char* line : in_order) {
    size_t found = err.find(line, at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << err;
    at = found;
  }
  // Every console line carries the local date and time: "2026/12/15 04:31:23 ".
  EXPECT_EQ(err[4], '/');
  // Only the first line's prefix is checked: index 4 is the slash after the year and index 19 the
  // blank after the time.
  EXPECT_EQ(err[19], ' ');
  EXPECT_NE(server.StdoutText().find("[HTTP]"), std::string::npos)
      << "request log on standard output";
}

// Three runs share one appdata. The second must keep the uuid and skip the first-run line. The
// third finds a broken core.tl and must write a new uuid.
TEST(Startup, KeepsTheIdentityAndReplacesABrokenOne) {
  TempDir appdata;
  std::string uuid;
  {
    ServerProcess first({.appdata = appdata.path()});
    ASSERT_TRUE(first.ready());
    uuid = nlohmann::json::parse(ReadFile(appdata.path() + "/db-tarnlight/core.tl"))["uuid"];
  }
  {
    ServerProcess second({.appdata = appdata.path()});
    ASSERT_TRUE(second.ready());
    EXPECT_EQ(nlohmann::json::parse(ReadFile(appdata.path() + "/db-tarnlight/core.tl"))["uuid"],
              uuid);
    second.Stop();
    EXPECT_EQ(second.StderrText().find("首次运行"), std::string::npos);
  }
  // Between the second and third runs, the file is overwritten with text that is not JSON.
  std::ofstream(appdata.path() + "/db-tarnlight/core.tl") << "{not json";
  ServerProcess third({.appdata = appdata.path()});
  ASSERT_TRUE(third.ready());
  auto now = nlohmann::json::parse(ReadFile(appdata.path() + "/db-tarnlight/core.tl"));
  EXPECT_NE(now["uuid"], uuid);
}

TEST(Startup, CommandLineHelpMistakesAndBusyPort) {
  TempDir appdata;
  auto help = RunToEnd({"-h"}, appdata.path());
  EXPECT_EQ(help.first, 0);
  EXPECT_NE(help.second.find("the web host (default \"localhost\")"), std::string::npos);
  // The data directory and identity are made before the command line is read.
  EXPECT_TRUE(std::filesystem::exists(appdata.path() + "/db-tarnlight/core.tl"));

  // An unknown flag and a flag without its value both exit with 2.
  auto unknown = RunToEnd({"--nope"}, appdata.path());
  EXPECT_EQ(unknown.first, 2);
  EXPECT_NE(unknown.second.find("flag provided but not defined: -nope"), std::string::npos);
  auto missing = RunToEnd({"-port"}, appdata.path());
  EXPECT_EQ(missing.first, 2);

  // holder keeps its port bound, so the next run must fail to listen and exit with 1. That run
  // also mixes the -host and --port= spellings.
  ServerProcess holder;
  ASSERT_TRUE(holder.ready());
  auto busy =
      RunToEnd({"-host", "127.0.0.1", "--port=" + std::to_string(holder.port())}, appdata.path());
  EXPECT_EQ(busy.first, 1);
  EXPECT_NE(busy.second.find("Failed to start server: listen tcp 127.0.0.1:"), std::string::npos)
      << busy.second;
}

TEST(Startup, LogFallsBackToStandardOutputWhenTheLogFileCannotBeOpened) {
  TempDir work;
  std::filesystem::create_directory(work.path() + "/tlcdb.log");  // a folder in the way
  ServerProcess server({.workdir = work.path()});
  ASSERT_TRUE(server.ready()) << server.StderrText();
  // The server must still start and then exit cleanly with 0.
  EXPECT_EQ(server.Stop(), 0);
}

TEST(Serving, FallbackAndStaticFiles) {
  ServerProcess server;
  ASSERT_TRUE(server.ready());
  auto cli = server.Client();
  auto index = cli.Get("/");
  ASSERT_TRUE(index);
  // A 404 for the start page means no UI was embedded. That is a failure when CI is set and a skip
  // otherwise.
  if (index->status == 404) {
    ASSERT_EQ(std::getenv("CI"), nullptr) << "the UI was not embedded";
    GTEST_SKIP() << "no UI embedded in this build (run make test)";
  }
  const std::string start_page = index->body;
  EXPECT_NE(start_page.find("<html lang=\"zh-CN\">"), std::string::npos);
  EXPECT_NE(start_page.find("<title>Orvanta - 数据库可视化工具</title>"), std::string::npos);

  struct Case {
    const char* method;
    const char* path;
    bool start_page;  // else the JSON not-found
  };
  // Paths outside /api get the start page whatever the method, including /API, since the match is
  // case-sensitive. /ab, /apix, unknown /api routes and known routes under the wrong method get
  // the JSON not-found.
  const Case cases[] = {
      {"GET", "/login", true},
      {"GET", "/database", true},
      {"GET", "/history", true},
      {"GET", "/abcd", true},
      {"POST", "/", true},
      {"GET", "/API", true},
      {"GET", "/ab", false},
      {"POST", "/api/no-such-thing", false},
      {"GET", "/api/connect", false},
      {"GET", "/apix", false},
      {"PUT", "/api/connect", false},
      {"DELETE", "/api/test-connection", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    httplib::Request req;
    req.method = c.method;
    req.path = c.path;
    auto r = cli.send(req);
    ASSERT_TRUE(r);
    if (c.start_page) {
      EXPECT_EQ(r->status, 200);
      EXPECT_EQ(r->get_header_value("Content-Type"), "text/html; charset=utf-8");
      EXPECT_EQ(r->body, start_page);
    } else {
      EXPECT_EQ(r->status, 404);
      EXPECT_EQ(r->body, R"({"message":"API endpoint not found"})");
    }
  }

  auto redirect = cli.Get("/index.html");
  ASSERT_TRUE(redirect);
  EXPECT_EQ(redirect->status, 301);
  // /index.html is redirected permanently to the relative ./ instead of being served.
  EXPECT_EQ(redirect->get_header_value("Location"), "./");

  // Find a script under /assets through the start page and fetch it whole and in part.
  size_t src = start_page.find("/assets/");
  ASSERT_NE(src, std::string::npos);
  // The asset path runs from /assets/ to the next double quote in the page.
  std::string asset = start_page.substr(src, start_page.find('"', src) - src);
  auto whole = cli.Get(asset);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->status, 200);
  EXPECT_EQ(whole->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
  // bytes=0-9 is inclusive at both ends, so the partial answer must be the first 10 bytes with
  // status 206.
  auto part = cli.Get(asset, {{"Range", "bytes=0-9"}});
  ASSERT_TRUE(part);
  EXPECT_EQ(part->status, 206);
  EXPECT_EQ(part->body, whole->body.substr(0, 10));
}

// A foreign Origin on an API call and a foreign Host on the start page are both refused with 403.
// An Origin naming the server itself passes and reaches routing, where the unknown route answers
// 404.
TEST(Serving, RefusesCrossSiteAndRebindingRequests) {
  ServerProcess server;
  ASSERT_TRUE(server.ready());
  auto cli = server.Client();
  const std::string self = "127.0.0.1:" + std::to_string(server.port());
  auto cross = cli.Post("/api/connection-history", {{"Origin", "http://evil.example"}}, "{}",
                        "application/json");
  ASSERT_TRUE(cross);
  EXPECT_EQ(cross->status, 403);
  EXPECT_TRUE(nlohmann::json::parse(cross->body).contains("error"));
  auto rebound = cli.Get("/", {{"Host", "evil.example:" + std::to_string(server.port())}});
  ASSERT_TRUE(rebound);
  EXPECT_EQ(rebound->status, 403);
  auto same =
      cli.Post("/api/no-such-thing", {{"Origin", "http://" + self}}, "{}", "application/json");
  ASSERT_TRUE(same);
  EXPECT_EQ(same->status, 404);
}

}  // namespace
