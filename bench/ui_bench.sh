#!/usr/bin/env bash
# One command for the browser figures of the UI: builds the UI and an optimised server in
# build-bench (or uses TL_BINARY), starts a throw-away test bed unless TL_TEST_* are already
# set, and runs bench/ui/ui_bench.mjs in headless Chromium.
#
#   bench/ui_bench.sh            5 runs per figure
#   RUNS=9 bench/ui_bench.sh
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
if [[ -z "${TL_BINARY:-}" ]]; then
  scripts/build-ui.sh >/dev/null
  cmake -S . -B build-bench -DTL_SANITIZE=OFF -DTL_TESTS=OFF -DTL_BENCH=ON \
    -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build build-bench --target db-tarnlight -j"$(nproc)" >/dev/null
  export TL_BINARY="$root/build-bench/db-tarnlight"
fi

if [[ -z "${TL_TEST_MYSQL_PORT:-}" || -z "${TL_TEST_PG_PORT:-}" ]]; then
  bed="$(mktemp -d)"
  trap 'tests/testbed/testbed.sh stop "$bed" >/dev/null 2>&1 || true; rm -rf "$bed"' EXIT
  tests/testbed/testbed.sh start "$bed" >/dev/null
  # shellcheck disable=SC1091
  source "$bed/testbed.env"
fi

node bench/ui/ui_bench.mjs
