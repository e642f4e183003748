// db-tarnlight: start-up, serving and orderly shutdown of the workbench process.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "common/log.h"
#include "common/stop_signal.h"
#include "http/server.h"
#include "platform/platform.h"
#include "routes.h"
#include "shell/flags.h"
#include "shell/lifecycle.h"
#include "store/data_dir.h"
#include "store/identity.h"

namespace {

constexpr auto kShutdownLimit = std::chrono::seconds(5);
constexpr auto kReaperPeriod = std::chrono::seconds(300);

}  // namespace

int main(int argc, char** argv) {
  common::InitStructuredLog();
  common::ConsolePrint(std::string("DB-Tarnlight ") + shell::kVersion);

  // Interrupt and terminate are taken by sigwait below; blocking them before any thread starts
  // keeps every thread from being interrupted, and a second signal during shutdown is ignored.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  auto dir = store::EnsureDataDir();
  if (!dir.ok()) common::ConsoleFatal("无法创建数据目录: " + dir.status().message());
  common::ConsolePrint("数据目录: " + *dir);

  auto core = store::ReadCoreFromFile(*dir + platform::PathSeparator() + store::kCoreFileName);
  if (!core.ok()) {
    common::ConsolePrint("首次运行，生成新 core.tl...");
    core = store::GenerateNewCore(shell::kVersion);
    if (!core.ok()) common::ConsoleFatal("无法生成 core.tl: " + core.status().message());
  }
  common::ConsolePrint("客户端 UUID: " + core->uuid);

  http::PrintRoutes(app::RouteTable());
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string program = argc > 0 ? argv[0] : "db-tarnlight";
  auto parsed = shell::ParseFlags(program, args);
  if (parsed.kind != shell::FlagsOutcome::Kind::kRun) {
    common::ConsoleWrite(common::ConsoleStream::kStderr, parsed.text);
    return parsed.kind == shell::FlagsOutcome::Kind::kHelp ? 0 : 2;
  }
  // The server's same-origin guard needs the configured host, so it is made once that is known.
  http::WebServer server(parsed.flags.host, app::RouteTable());
  const std::string listen_addr = shell::ListenAddress(parsed.flags);
  const std::string url = shell::BrowserUrl(parsed.flags);

  common::StopSignal reaper_stop;
  shell::StartBackgroundWork(kReaperPeriod, reaper_stop);

  std::promise<void> served;
  std::future<void> served_future = served.get_future();
  std::thread server_thread([&] {
    common::ConsolePrint("Web server is starting, listening on: " + listen_addr + "\n");
    common::Status s = server.Bind(parsed.flags.host, parsed.flags.port);
    if (s.ok()) s = server.Serve();
    if (!s.ok()) common::ConsoleFatal("Failed to start server: " + s.message() + "\n");
    served.set_value();
  });

  std::this_thread::sleep_for(std::chrono::seconds(1));
  if (common::Status s = platform::OpenBrowser(url); !s.ok()) {
    common::ConsolePrint("Failed to open browser: " + s.message() +
                         "\nPlease manually visit: " + url + "\n");
  } else {
    common::ConsolePrint("Attempted to open browser to: " + url + "\n");
  }

  int sig = 0;
  sigwait(&signals, &sig);

  reaper_stop.Fire();
  shell::StopBackgroundWork();
  server.Stop();
  bool finished = served_future.wait_for(kShutdownLimit) == std::future_status::ready;
  if (!finished)
    common::ConsolePrint("Failed to shutdown server gracefully: context deadline exceeded\n");
  shell::Closed closed = shell::CloseConnections();
  common::ConsolePrint("Closed " + std::to_string(closed.pools) + " database pools and " +
                       std::to_string(closed.tunnels) + " SSH tunnels\n");
  if (!finished) {
    // A request is still running on a server thread: leave without unwinding under it.
    std::fflush(nullptr);
    std::_Exit(0);
  }
  server_thread.join();
  return 0;
}
