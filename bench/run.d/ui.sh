#!/usr/bin/env bash
# The UI in headless Chromium: Ctrl+Enter to the first grid page, the 5000-table tree, JS size.
exec "$(dirname "$0")/../ui_bench.sh"
