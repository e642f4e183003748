#!/usr/bin/env bash
# A 100 MB transfer and SELECT 1 latency through an SSH tunnel, against direct and ssh -L.
exec "$(dirname "$0")/../ssh_tunnel_bench.sh"
