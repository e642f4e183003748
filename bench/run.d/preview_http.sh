#!/usr/bin/env bash
# Preview endpoints over HTTP keep-alive (wrk, 16 connections).
exec "$(dirname "$0")/../preview_http.sh"
