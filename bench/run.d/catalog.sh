#!/usr/bin/env bash
# The catalog endpoints on 5,000 tables (MariaDB and PostgreSQL) and a 200-column table.
exec "$(dirname "$0")/../catalog_bench.sh"
