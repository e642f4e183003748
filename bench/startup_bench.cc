// Start-up benchmark: time from process start to the first answered HTTP request, and resident
// memory once idle, for db-tarnlight and a peer HTTP server started side by side.
//
//   startup_bench [runs]
//
// Each run starts the program with a fresh APPDATA and working directory on a free loopback
// port, polls it every 200 µs until an HTTP answer arrives, waits 2 s, reads VmRSS, and stops
// it. The peer is "python3 -m http.server" when python3 is present. Medians are printed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

// One GET; true when any HTTP answer came back.
bool Answered(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  bool ok = false;
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    const char req[] = "GET /ab HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    if (write(fd, req, sizeof req - 1) > 0) {
      char buf[16];
      ok = read(fd, buf, sizeof buf) >= 5 && std::string(buf, 5) == "HTTP/";
    }
  }
  close(fd);
  return ok;
}

long RssKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

struct Sample {
  double start_ms;
  long rss_kb;
};

Sample RunOnce(const std::vector<std::string>& cmd_template, const std::string& bin_dir) {
  int port = FreePort();
  std::string tmp = std::filesystem::temp_directory_path() / ("tlbench-" + std::to_string(port));
  std::filesystem::create_directories(tmp);
  std::vector<std::string> cmd;
  for (auto s : cmd_template) {
    if (s == "{port}") s = std::to_string(port);
    cmd.push_back(s);
  }
  std::fflush(stdout);  // else the child's freopen would print our buffered lines again
  auto t0 = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    setenv("APPDATA", tmp.c_str(), 1);
    std::string path = bin_dir + ":" + std::getenv("PATH");
    setenv("PATH", path.c_str(), 1);
    if (chdir(tmp.c_str()) != 0) _exit(127);
    freopen("/dev/null", "w", stdout);
    freopen("/dev/null", "w", stderr);
    std::vector<char*> argv;
    for (auto& s : cmd) argv.push_back(s.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  Sample s{-1, -1};
  while (Clock::now() - t0 < std::chrono::seconds(10)) {
    if (Answered(port)) {
      s.start_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  std::this_thread::sleep_for(std::chrono::seconds(2));
  s.rss_kb = RssKb(pid);
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  std::filesystem::remove_all(tmp);
  return s;
}

template <class T>
T Median(std::vector<T> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

Sample Measure(const char* name, const std::vector<std::string>& cmd, int runs,
               const std::string& bin_dir) {
  std::vector<double> ms;
  std::vector<long> rss;
  for (int i = 0; i < runs; ++i) {
    Sample s = RunOnce(cmd, bin_dir);
    ms.push_back(s.start_ms);
    rss.push_back(s.rss_kb);
  }
  Sample m{Median(ms), Median(rss)};
  std::printf("%-22s first answer %8.2f ms   idle RSS %8.2f MB   (median of %d)\n", name,
              m.start_ms, m.rss_kb / 1024.0, runs);
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 7;
  std::string self = std::filesystem::canonical("/proc/self/exe").parent_path().string();
  std::string binary =
      std::getenv("TL_BINARY") ? std::getenv("TL_BINARY") : self + "/../db-tarnlight";
  // A stand-in xdg-open keeps the program from starting a browser.
  std::string bin_dir = std::filesystem::temp_directory_path() / "tlbench-bin";
  std::filesystem::create_directories(bin_dir);
  std::ofstream(bin_dir + "/xdg-open") << "#!/bin/sh\nexit 0\n";
  std::filesystem::permissions(bin_dir + "/xdg-open", std::filesystem::perms::owner_all);

  Sample ours =
      Measure("db-tarnlight", {binary, "-host", "127.0.0.1", "-port", "{port}"}, runs, bin_dir);
  std::printf(
      "goal: first answer under 50 ms (%.2fx of goal), idle RSS under 15 MB (%.2fx of goal)\n",
      ours.start_ms / 50.0, ours.rss_kb / 1024.0 / 15.0);
  if (system("command -v python3 >/dev/null 2>&1") == 0) {
    Sample peer =
        Measure("python3 -m http.server",
                {"python3", "-m", "http.server", "--bind", "127.0.0.1", "{port}"}, runs, bin_dir);
    std::printf("ratio db-tarnlight / peer: start-up %.2fx, idle RSS %.2fx\n",
                ours.start_ms / peer.start_ms, static_cast<double>(ours.rss_kb) / peer.rss_kb);
  }
  return 0;
}
