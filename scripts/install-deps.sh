#!/usr/bin/env bash
# Installs what building, running and testing need, from Debian's packages; installs nothing
# that is already there. Run as root (or with sudo available).
set -euo pipefail

packages=(
  build-essential cmake pkg-config git ca-certificates curl perl procps iproute2
  libcpp-httplib-dev nlohmann-json3-dev libmariadb-dev libpq-dev libsqlite3-dev libssh-dev
  libssl-dev libre2-dev libgtest-dev libgmock-dev libbenchmark-dev
  mariadb-server mariadb-client postgresql postgresql-client openssh-server openssh-client
  sqlite3 chromium fonts-noto-cjk wrk clang-format clang-tidy clang libclang-rt-14-dev
)
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  packages+=(nodejs npm)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
