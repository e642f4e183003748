#!/usr/bin/env bash
# CleanSQL/SplitSQLStatements throughput; /api/execute-sql and the CSV export against the clients.
"$(dirname "$0")/../../build-bench/bench/split_bench"
exec "$(dirname "$0")/../sqlexec_bench.sh"
