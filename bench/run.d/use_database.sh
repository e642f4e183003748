#!/usr/bin/env bash
# /api/use-database against a direct ping loop, MariaDB and PostgreSQL, 8 clients.
exec "$(dirname "$0")/../use_database_bench.sh"
