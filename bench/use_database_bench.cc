// What the pooled-connection preamble costs: /api/use-database (decode the DSN, rewrite it for
// the database, take the pooled handle after its ping, ping again) through the running server,
// against a bare ping loop of the same driver, both with the same number of concurrent clients
// and for the same time, on MariaDB and PostgreSQL over loopback.
//
//   use_database_bench [--seconds N] [--clients N] [--binary PATH]
//
// The endpoint is measured twice: in the server binary, and in a server inside this process
// that carries only the endpoint's handler and sets TCP_NODELAY on its sockets, which shows the
// handler's own cost apart from the binary's HTTP set-up.
//
// Needs the test bed's TL_TEST_MYSQL_* and TL_TEST_PG_* variables (bench/use_database_bench.sh
// starts a test bed when they are missing). Runs the server binary (--binary, else $TL_BINARY)
// with a throw-away APPDATA on a free loopback port.
#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <libpq-fe.h>
#include <mysql.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "connection/handlers.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// A loopback port the system just handed out.
int FreeLoopbackPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), len) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  close(fd);
  return port;
}

// The server under test, in a temporary APPDATA and working directory; stopped on destruction.
class Server {
 public:
  explicit Server(const std::string& binary) : port_(FreeLoopbackPort()) {
    char tmpl[] = "/tmp/tl-usedb-bench-XXXXXX";
    dir_ = mkdtemp(tmpl);
    pid_ = fork();
    if (pid_ == 0) {
      setenv("APPDATA", dir_.c_str(), 1);
      setenv("TL_NO_BROWSER", "1", 1);
      if (chdir(dir_.c_str()) != 0) _exit(127);
      int devnull = open("/dev/null", O_WRONLY);
      int err = open((dir_ + "/server.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(devnull, 1);
      dup2(err, 2);
      std::string port = std::to_string(port_);
      execl(binary.c_str(), binary.c_str(), "-host", "127.0.0.1", "-port", port.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~Server() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  bool WaitReady() {
    httplib::Client cli("127.0.0.1", port_);
    for (int i = 0; i < 400; ++i) {
      if (cli.Post("/api/no-such-route", "{}", "application/json")) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
  }
  int port() const { return port_; }

 private:
  int port_;
  std::string dir_;
  pid_t pid_ = -1;
};

struct Figures {
  long requests = 0;
  long failures = 0;
  double seconds = 0;
  double median_ms = 0;
  double p99_ms = 0;
  double rps() const { return requests / seconds; }
};

// Runs `clients` threads for `seconds`; each makes its own session with `open` and then calls
// `once` in a loop, timing every call. A call that returns false counts as a failure.
Figures RunLoop(int clients, double seconds, const std::function<std::function<bool()>()>& open) {
  std::vector<std::vector<double>> lat(clients);
  std::atomic<long> failures{0};
  std::atomic<bool> go{false}, stop{false};
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      std::function<bool()> once = open();
      for (int i = 0; i < 50; ++i) once();  // warm-up: connections, pools, caches
      while (!go) std::this_thread::yield();
      while (!stop) {
        auto t0 = Clock::now();
        bool ok = once();
        lat[c].push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        if (!ok) ++failures;
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  auto start = Clock::now();
  go = true;
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (auto& t : threads) t.join();
  Figures f;
  f.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<double> all;
  for (auto& v : lat) all.insert(all.end(), v.begin(), v.end());
  std::sort(all.begin(), all.end());
  f.requests = static_cast<long>(all.size());
  f.failures = failures;
  if (!all.empty()) {
    f.median_ms = all[all.size() / 2];
    f.p99_ms = all[std::min(all.size() - 1, all.size() * 99 / 100)];
  }
  return f;
}

std::function<bool()> MySQLPinger() {
  MYSQL* m = mysql_init(nullptr);
  if (!mysql_real_connect(m, Env("TL_TEST_MYSQL_HOST").c_str(), Env("TL_TEST_MYSQL_USER").c_str(),
                          Env("TL_TEST_MYSQL_PASSWORD").c_str(), "mysql",
                          std::stoi(Env("TL_TEST_MYSQL_PORT")), nullptr, 0)) {
    std::fprintf(stderr, "mysql connect: %s\n", mysql_error(m));
    std::exit(1);
  }
  std::shared_ptr<MYSQL> conn(m, mysql_close);
  return [conn] { return mysql_ping(conn.get()) == 0; };
}

std::function<bool()> PgPinger() {
  std::string info = "host=" + Env("TL_TEST_PG_HOST") + " port=" + Env("TL_TEST_PG_PORT") +
                     " user=" + Env("TL_TEST_PG_USER") + " password=" + Env("TL_TEST_PG_PASSWORD") +
                     " dbname=postgres sslmode=disable";
  PGconn* c = PQconnectdb(info.c_str());
  if (PQstatus(c) != CONNECTION_OK) {
    std::fprintf(stderr, "postgres connect: %s\n", PQerrorMessage(c));
    std::exit(1);
  }
  std::shared_ptr<PGconn> conn(c, PQfinish);
  return [conn] {
    PGresult* r = PQexec(conn.get(), "");
    bool ok = PQresultStatus(r) == PGRES_EMPTY_QUERY;
    PQclear(r);
    return ok;
  };
}

// The use-database handler alone on a free loopback port, in this process.
class InProcessServer {
 public:
  InProcessServer() {
    server_.set_tcp_nodelay(true);
    server_.Post("/api/use-database", connection::HandleUseDatabase);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~InProcessServer() {
    server_.stop();
    thread_.join();
  }
  int port() const { return port_; }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

Figures RunEndpoint(int port, const std::string& body, int clients, double seconds) {
  return RunLoop(clients, seconds, [&]() -> std::function<bool()> {
    auto client = std::make_shared<httplib::Client>("127.0.0.1", port);
    client->set_keep_alive(true);
    client->set_tcp_nodelay(true);
    return [client, &body] {
      auto r = client->Post("/api/use-database", body, "application/json");
      return r && r->status == 200;
    };
  });
}

void PrintOverhead(const char* backend, const char* what, int clients, const Figures& endpoint,
                   const Figures& direct) {
  std::printf(
      "%-10s %s: direct/endpoint req/s %.2f; overhead per request: median %+.3f ms, "
      "by throughput %+.3f ms\n",
      backend, what, direct.rps() / endpoint.rps(), endpoint.median_ms - direct.median_ms,
      1000.0 * clients / endpoint.rps() - 1000.0 * clients / direct.rps());
}

void PrintRow(const char* backend, const char* path, int clients, const Figures& f) {
  std::printf("%-10s %-30s %7d %9ld %9.0f %9.3f %9.3f %6ld\n", backend, path, clients, f.requests,
              f.rps(), f.median_ms, f.p99_ms, f.failures);
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 5;
  int clients = 8;
  std::string binary = Env("TL_BINARY");
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--seconds")
      seconds = std::stod(argv[i + 1]);
    else if (flag == "--clients")
      clients = std::stoi(argv[i + 1]);
    else if (flag == "--binary")
      binary = argv[i + 1];
  }
  if (binary.empty() || Env("TL_TEST_MYSQL_PORT").empty() || Env("TL_TEST_PG_PORT").empty()) {
    std::fprintf(stderr,
                 "usage: use_database_bench [--seconds N] [--clients N] [--binary PATH]\n"
                 "needs --binary or TL_BINARY, and the test bed's TL_TEST_* variables\n");
    return 2;
  }
  Server server(binary);
  if (!server.WaitReady()) {
    std::fprintf(stderr, "the server did not start\n");
    return 1;
  }
  InProcessServer inproc;

  struct Backend {
    const char* name;
    const char* kind;
    const char* prefix;
    const char* database;
    const char* direct;
    std::function<bool()> (*pinger)();
  };
  const Backend backends[] = {
      {"mariadb", "mysql", "MYSQL", "mysql", "direct mysql_ping", MySQLPinger},
      {"postgres", "postgresql", "PG", "postgres", "direct PQexec(\"\")", PgPinger},
  };

  std::printf("%d clients, %.0f s per row; latencies in ms\n", clients, seconds);
  std::printf("%-10s %-30s %7s %9s %9s %9s %9s %6s\n", "backend", "path", "clients", "requests",
              "req/s", "median", "p99", "failed");
  for (const Backend& b : backends) {
    auto var = [&](const char* what) {
      return Env(("TL_TEST_" + std::string(b.prefix) + "_" + what).c_str());
    };
    nlohmann::json fields = {
        {"dbType", b.kind},        {"host", var("HOST")},         {"port", var("PORT")},
        {"username", var("USER")}, {"password", var("PASSWORD")}, {"database", b.database},
        {"nickname", "bench"}};
    httplib::Client cli("127.0.0.1", server.port());
    auto connected = cli.Post("/api/connect", fields.dump(), "application/json");
    if (!connected || connected->status != 200) {
      std::fprintf(stderr, "%s: connect failed: %s\n", b.name,
                   connected ? connected->body.c_str() : "no answer");
      return 1;
    }
    const std::string body = nlohmann::json{
        {"dbType", b.kind},
        {"dsn", nlohmann::json::parse(connected->body)["dsn"]},
        {"database", b.database}}.dump();

    Figures binary_http = RunEndpoint(server.port(), body, clients, seconds);
    Figures inproc_http = RunEndpoint(inproc.port(), body, clients, seconds);
    Figures direct = RunLoop(clients, seconds, b.pinger);
    PrintRow(b.name, "/api/use-database (binary)", clients, binary_http);
    PrintRow(b.name, "/api/use-database (handler)", clients, inproc_http);
    PrintRow(b.name, b.direct, clients, direct);
    PrintOverhead(b.name, "binary ", clients, binary_http, direct);
    PrintOverhead(b.name, "handler", clients, inproc_http, direct);
  }
  return 0;
}
