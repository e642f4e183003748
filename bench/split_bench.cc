// Throughput of CleanSQL and SplitSQLStatements on a 50 MB script of mixed statements (quotes,
// comments, dollar-quoted bodies, indentation). Prints MB/s for each, best of a few runs.
//
//   split_bench [megabytes] [runs]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "sqlexec/clean.h"
#include "sqlexec/split.h"

namespace {

// Appends the seven pieces in turn until the script holds at least bytes bytes, so it overshoots
// by at most one piece. Every piece is shorter than the 256 spare bytes reserved, so the string
// never reallocates. The pieces mix doubled and backslash-escaped quotes, --, # and block
// comments, a backquoted name with a semicolon, a dollar-quoted function body, non-ASCII text and
// -- inside a string.
std::string Script(size_t bytes) {
  const char* pieces[] = {
      "INSERT INTO orders (id, customer, note) VALUES (1, 'Ann O''Neil', 'said \"hi\"; left');\n",
      "  -- a comment line with ; and 'quotes'\n",
      "UPDATE   orders\tSET note = 'it\\'s   fine' WHERE id = 2;  # trailing comment\n",
      "/* block comment\n   over two lines; */ SELECT `weird;name`, \"x\" FROM t;\n",
      "CREATE FUNCTION f() RETURNS int AS $body$ SELECT 1; -- inside\n$body$ LANGUAGE sql;\n",
      "SELECT '名前', $1, col FROM tbl WHERE a = 'x' AND b = \"y\";\n\n",
      "DELETE FROM orders WHERE note LIKE '%--%' ;\n",
  };
  std::string out;
  out.reserve(bytes + 256);
  // sizeof pieces / sizeof *pieces is the element count, 7.
  for (size_t i = 0; out.size() < bytes; ++i) out += pieces[i % (sizeof pieces / sizeof *pieces)];
  return out;
}

// CPU time of the calling thread only, as seconds plus nanoseconds / 1e9.
double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

struct Timing {
  // Both fields start at 1e9 so that the first run always replaces them.
  double wall = 1e9;  // best wall-clock seconds
  double cpu = 1e9;   // best CPU seconds of this thread: the per-core figure on a busy machine
};

// Keeps the smallest wall time and the smallest CPU time separately, so the two best figures may
// come from different runs.
template <class Fn>
Timing Best(int runs, Fn fn) {
  Timing best;
  for (int r = 0; r < runs; ++r) {
    auto start = std::chrono::steady_clock::now();
    const double cpu0 = ThreadCpuSeconds();
    fn();
    const double cpu = ThreadCpuSeconds() - cpu0;
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (s < best.wall) best.wall = s;
    if (cpu < best.cpu) best.cpu = cpu;
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  // The size is in MiB: the default 50 gives a script of at least 52,428,800 bytes.
  const size_t mb = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 50;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  const std::string script = Script(mb * 1024 * 1024);
  const double size_mb = static_cast<double>(script.size()) / (1024.0 * 1024.0);

  size_t cleaned_size = 0, statements = 0;
  // Each lambda stores the size of its result so the call's output is used; the printed counts
  // come from the last run.
  const Timing clean = Best(runs, [&] { cleaned_size = sqlexec::CleanSQL(script).size(); });
  const Timing split = Best(runs, [&] { statements = sqlexec::SplitSQLStatements(script).size(); });
  std::printf("script %.1f MB (%zu statements, cleaned to %.1f MB), best of %d runs\n", size_mb,
              statements, static_cast<double>(cleaned_size) / (1024.0 * 1024.0), runs);
  std::printf("CleanSQL            %8.1f MB/s per core (CPU time), %8.1f MB/s wall\n",
              size_mb / clean.cpu, size_mb / clean.wall);
  std::printf("SplitSQLStatements  %8.1f MB/s per core (CPU time), %8.1f MB/s wall\n",
              size_mb / split.cpu, size_mb / split.wall);
  return 0;
}
