#!/usr/bin/env bash
# Installs the UI's npm packages (when the lock file changed) and builds frontend/dist.
set -euo pipefail
cd "$(dirname "$0")/../frontend"
stamp=node_modules/.lock-stamp
if [ ! -f "$stamp" ] || ! cmp -s package-lock.json "$stamp"; then
  npm ci --no-audit --no-fund
  cp package-lock.json "$stamp"
fi
npm run build
