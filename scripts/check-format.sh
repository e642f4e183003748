#!/usr/bin/env bash
# Fails when a C++ source differs from what the committed .clang-format makes of it. Checks only;
# run `clang-format -i FILE` to fix a file.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files -co --exclude-standard server tests bench tools | grep -E '\.(cc|h)$')
if ! clang-format --dry-run --Werror "${files[@]}"; then
  echo "check-format: the files above are not formatted (clang-format -i FILE)" >&2
  exit 1
fi
echo "check-format: ${#files[@]} files formatted"
