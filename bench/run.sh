#!/usr/bin/env bash
# Builds an optimised server and the benchmarks, then runs every benchmark that needs nothing
# more than this machine. Benchmarks never gate CI.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
cmake -S . -B build-bench -DTL_SANITIZE=OFF -DTL_TESTS=OFF -DTL_BENCH=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-bench -j"$(nproc)"
export TL_BINARY="$root/build-bench/db-tarnlight"
echo "== start-up and idle memory"
build-bench/bench/startup_bench "${STARTUP_RUNS:-7}"
for extra in bench/run.d/*.sh; do
  [ -e "$extra" ] || continue
  echo "== $(basename "$extra" .sh)"
  bash "$extra"
done
