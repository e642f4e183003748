#!/usr/bin/env bash
# Dump export and import of a 1,000,000-row table against mysqldump, pg_dump --inserts, mysql and
# psql -1: time ratios and peak memory.
exec "$(dirname "$0")/../dump_bench.sh"
