#!/usr/bin/env bash
# Checks format, builds with AddressSanitizer and UndefinedBehaviorSanitizer, checks names
# (clang-tidy), starts the test servers on loopback, and runs every unit, integration and
# browser test under ctest.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

jobs="$(nproc)"
scripts/check-format.sh
# -O0 with light debug info: the sanitizer build is compiled on every CI run, so compile speed
# counts for more than run speed here.
cmake -S . -B build-test -DTL_SANITIZE=ON -DTL_TESTS=ON -DTL_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O0 -g1"
cmake --build build-test -j"$jobs"
scripts/check-tidy.sh build-test

bed="$root/.testbed"
tests/testbed/testbed.sh stop "$bed" >/dev/null 2>&1 || true
tests/testbed/testbed.sh start "$bed"
trap 'tests/testbed/testbed.sh stop "$bed" >/dev/null 2>&1 || true' EXIT
# shellcheck disable=SC1091
source "$bed/testbed.env"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:halt_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
ctest --test-dir build-test --output-on-failure --timeout 600 -j"$jobs"
