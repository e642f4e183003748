#!/usr/bin/env bash
# Throw-away database and SSH servers for the integration tests, all on loopback.
#
#   testbed.sh start DIR   starts MariaDB, PostgreSQL and sshd with their data under DIR on free
#                          ports, and writes DIR/testbed.env (lines "export NAME=value").
#   testbed.sh stop DIR    stops all three and removes DIR.
#
# Runs as root (the servers drop to their own users). Several test beds may run at once in
# different folders: ports are picked by the kernel and the SSH user is named after DIR.
# Both commands are safe to repeat; a server that does not come up makes start fail with its log.
set -euo pipefail

PG_BIN=${PG_BIN:-/usr/lib/postgresql/15/bin}
MARKER=.tl-testbed
WAIT_SECONDS=${TL_TESTBED_WAIT:-90}

die() {
  echo "testbed: $*" >&2
  exit 1
}
note() { echo "testbed: $*" >&2; }

usage() {
  echo "usage: $0 start|stop DIR" >&2
  exit 2
}

# A port the kernel just handed out on 127.0.0.1 (perl is part of every Debian system).
free_port() {
  perl -MIO::Socket::INET -e \
    'my $s = IO::Socket::INET->new(Listen => 1, LocalAddr => "127.0.0.1", LocalPort => 0, ReuseAddr => 1) or die "bind: $!\n"; print $s->sockport, "\n";'
}

random_secret() { head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n'; }

# The SSH login is named after the folder so that two test beds never share or delete each
# other's user.
ssh_user_for() { printf 'tlt%s' "$(printf '%s' "$1" | sha256sum | cut -c1-10)"; }

# Whether ::1 is usable here (some machines run with IPv6 switched off).
ipv6_loopback() { [[ "$(cat /proc/sys/net/ipv6/conf/lo/disable_ipv6 2>/dev/null || echo 1)" == 0 ]]; }

pid_alive() { [[ -n "${1:-}" ]] && kill -0 "$1" 2>/dev/null; }

read_pid() { [[ -s "$1" ]] && head -n1 "$1" | tr -dc '0-9' || true; }

# Sends TERM to the process named in a pid file, waits, then KILL.
stop_pidfile() {
  local pidfile=$1 name=$2 pid i
  pid=$(read_pid "$pidfile")
  pid_alive "$pid" || return 0
  kill -TERM "$pid" 2>/dev/null || true
  for ((i = 0; i < 300; i++)); do
    pid_alive "$pid" || return 0
    sleep 0.1
  done
  note "$name (pid $pid) did not stop in 30s, killing it"
  kill -KILL "$pid" 2>/dev/null || true
}

show_log() {
  local log=$1
  echo "----- $log -----" >&2
  if [[ -f "$log" ]]; then tail -n 60 "$log" >&2; else echo "(no log written)" >&2; fi
  echo "-----" >&2
}

# The server users must be able to reach DIR.
check_reachable() {
  local dir=$1 user=$2
  runuser -u "$user" -- test -x "$dir" ||
    die "$user cannot enter $dir (a parent folder is not searchable by other users)"
}

retry() {
  local i
  for ((i = 0; i < 20; i++)); do
    "$@" && return 0
    sleep 0.3
  done
  "$@"
}

start_mariadb() {
  local dir=$1/mysql port=$2 password=$3 i
  mkdir -p "$dir/data" "$dir/run"
  chown -R mysql:mysql "$dir"
  chmod 0750 "$dir/data"
  if ! mariadb-install-db --no-defaults --user=mysql --datadir="$dir/data" \
    --auth-root-authentication-method=normal --skip-test-db >"$dir/install.log" 2>&1; then
    show_log "$dir/install.log"
    die "mariadb-install-db failed"
  fi
  setsid /usr/sbin/mariadbd --no-defaults --user=mysql --datadir="$dir/data" \
    --socket="$dir/run/maria.sock" --port="$port" --bind-address=127.0.0.1 \
    --pid-file="$dir/run/maria.pid" --log-error="$dir/run/maria.err" \
    --skip-name-resolve --skip-log-bin --innodb-buffer-pool-size=32M \
    --max-connections=300 </dev/null >/dev/null 2>&1 &
  echo $! >"$dir/launcher.pid"
  for ((i = 0; i < WAIT_SECONDS * 4; i++)); do
    if mariadb --no-defaults -S "$dir/run/maria.sock" -uroot -e 'SELECT 1' >/dev/null 2>&1; then
      break
    fi
    if ! pid_alive "$(read_pid "$dir/launcher.pid")" && ! pid_alive "$(read_pid "$dir/run/maria.pid")"; then
      show_log "$dir/run/maria.err"
      die "MariaDB exited during start"
    fi
    sleep 0.25
  done
  if ! mariadb --no-defaults -S "$dir/run/maria.sock" -uroot -e 'SELECT 1' >/dev/null 2>&1; then
    show_log "$dir/run/maria.err"
    die "MariaDB did not answer within ${WAIT_SECONDS}s"
  fi
  mariadb --no-defaults -S "$dir/run/maria.sock" -uroot <<SQL
CREATE OR REPLACE USER 'root'@'127.0.0.1' IDENTIFIED BY '$password';
GRANT ALL ON *.* TO 'root'@'127.0.0.1' WITH GRANT OPTION;
FLUSH PRIVILEGES;
SQL
  if ! mariadb --no-defaults --protocol=tcp -h127.0.0.1 -P"$port" -uroot -p"$password" \
    -e 'SELECT 1' >/dev/null 2>"$dir/tcp-check.log"; then
    show_log "$dir/tcp-check.log"
    show_log "$dir/run/maria.err"
    die "MariaDB does not accept the TCP login"
  fi
}

start_postgres() {
  local dir=$1/pg port=$2 password=$3
  mkdir -p "$dir/data" "$dir/run"
  printf '%s\n' "$password" >"$dir/pwfile"
  chown -R postgres:postgres "$dir"
  chmod 0700 "$dir/data"
  if ! runuser -u postgres -- "$PG_BIN/initdb" -D "$dir/data" -A trust -U postgres \
    --pwfile="$dir/pwfile" -E UTF8 --locale=C.UTF-8 >"$dir/initdb.log" 2>&1; then
    show_log "$dir/initdb.log"
    die "initdb failed"
  fi
  rm -f "$dir/pwfile"
  cat >"$dir/data/pg_hba.conf" <<EOF
local all all trust
host all all 127.0.0.1/32 md5
EOF
  chown postgres:postgres "$dir/data/pg_hba.conf"
  if ! runuser -u postgres -- "$PG_BIN/pg_ctl" -D "$dir/data" -l "$dir/postgres.log" -w \
    -t "$WAIT_SECONDS" -o "-p $port -k $dir/run -c listen_addresses=127.0.0.1 -c max_connections=200" \
    start >"$dir/pg_ctl.log" 2>&1; then
    show_log "$dir/pg_ctl.log"
    show_log "$dir/postgres.log"
    die "PostgreSQL did not start"
  fi
  if ! PGPASSWORD=$password PGCONNECT_TIMEOUT=10 "$PG_BIN/psql" -h 127.0.0.1 -p "$port" -U postgres -d postgres \
    -Atc 'SELECT 1' >/dev/null 2>"$dir/tcp-check.log"; then
    show_log "$dir/tcp-check.log"
    show_log "$dir/postgres.log"
    die "PostgreSQL does not accept the TCP login"
  fi
}

start_sshd() {
  local dir=$1/ssh port=$2 user=$3 password=$4 i
  mkdir -p "$dir" /run/sshd
  chmod 0755 /run/sshd
  ssh-keygen -q -t ed25519 -N '' -C tl-testbed-host -f "$dir/hostkey"
  ssh-keygen -q -t ed25519 -N '' -C tl-testbed-client -f "$dir/client_key"
  # More client keys for the login tests: RSA, and one protected by a passphrase.
  ssh-keygen -q -t rsa -b 2048 -N '' -C tl-testbed-rsa -f "$dir/client_rsa"
  ssh-keygen -q -t ed25519 -N 'tl-passphrase' -C tl-testbed-pass -f "$dir/client_pass"
  if ! id -u "$user" >/dev/null 2>&1; then
    retry useradd -M -d "$dir/home" -s /bin/bash "$user" ||
      die "useradd $user failed"
  fi
  mkdir -p "$dir/home/.ssh"
  cat "$dir/client_key.pub" "$dir/client_rsa.pub" "$dir/client_pass.pub" >"$dir/home/.ssh/authorized_keys"
  chown -R "$user:" "$dir/home"
  chmod 0700 "$dir/home/.ssh"
  retry sh -c "echo '$user:$password' | chpasswd" || die "chpasswd $user failed"
  cat >"$dir/sshd_config" <<EOF
Port $port
ListenAddress 127.0.0.1
$(ipv6_loopback && echo "ListenAddress [::1]")
HostKey $dir/hostkey
PidFile $dir/sshd.pid
PasswordAuthentication yes
PubkeyAuthentication yes
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
AllowTcpForwarding yes
PermitRootLogin no
AllowUsers $user
AuthorizedKeysFile $dir/home/.ssh/authorized_keys
MaxStartups 100:30:200
MaxSessions 100
EOF
  if ! /usr/sbin/sshd -t -f "$dir/sshd_config" 2>"$dir/sshd.log"; then
    show_log "$dir/sshd.log"
    die "sshd rejected its configuration"
  fi
  /usr/sbin/sshd -f "$dir/sshd_config" -E "$dir/sshd.log" || {
    show_log "$dir/sshd.log"
    die "sshd did not start"
  }
  for ((i = 0; i < WAIT_SECONDS * 4; i++)); do
    if ssh -q -i "$dir/client_key" -p "$port" -o BatchMode=yes -o StrictHostKeyChecking=no \
      -o UserKnownHostsFile=/dev/null -o ConnectTimeout=5 "$user@127.0.0.1" true </dev/null 2>/dev/null; then
      return 0
    fi
    sleep 0.25
  done
  show_log "$dir/sshd.log"
  die "sshd does not accept the key login of $user"
}

do_stop() {
  local dir=$1 user
  [[ -d "$dir/mysql" ]] && stop_pidfile "$dir/mysql/run/maria.pid" MariaDB
  [[ -d "$dir/mysql" ]] && stop_pidfile "$dir/mysql/launcher.pid" MariaDB
  if [[ -s "$dir/pg/data/postmaster.pid" ]]; then
    runuser -u postgres -- "$PG_BIN/pg_ctl" -D "$dir/pg/data" -m fast -w -t 30 stop >/dev/null 2>&1 ||
      stop_pidfile "$dir/pg/data/postmaster.pid" PostgreSQL
  fi
  if [[ -d "$dir/ssh" ]]; then
    stop_pidfile "$dir/ssh/sshd.pid" sshd
    user=$(ssh_user_for "$dir")
    if id -u "$user" >/dev/null 2>&1; then
      # Sessions still open for the test user (forwarding tests) end with it.
      local pid
      for pid in $(ps -o pid= -u "$user" 2>/dev/null); do kill -KILL "$pid" 2>/dev/null || true; done
      retry userdel "$user" >/dev/null 2>&1 || note "could not remove user $user"
    fi
  fi
}

cmd_start() {
  local dir=$1 user
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd -P)
  if [[ -f "$dir/$MARKER" ]]; then
    if [[ -f "$dir/testbed.env" ]] &&
      pid_alive "$(read_pid "$dir/mysql/run/maria.pid")" &&
      pid_alive "$(read_pid "$dir/pg/data/postmaster.pid")" &&
      pid_alive "$(read_pid "$dir/ssh/sshd.pid")"; then
      note "already running in $dir"
      return 0
    fi
    note "cleaning up a half-started test bed in $dir"
    do_stop "$dir"
    find "$dir" -mindepth 1 -delete
  elif [[ -n "$(ls -A "$dir")" ]]; then
    die "$dir is not empty and holds no test bed"
  fi
  touch "$dir/$MARKER"
  chmod 0755 "$dir"
  check_reachable "$dir" mysql
  check_reachable "$dir" postgres

  # A failure below leaves no server running; the folder keeps the logs.
  trap 'rc=$?; if [[ $rc -ne 0 ]]; then do_stop "'"$dir"'"; note "start failed; logs are kept in '"$dir"'"; fi' EXIT

  local my_port pg_port ssh_port my_pw pg_pw ssh_pw
  my_port=$(free_port) && pg_port=$(free_port) && ssh_port=$(free_port)
  my_pw=$(random_secret) && pg_pw=$(random_secret) && ssh_pw=$(random_secret)
  user=$(ssh_user_for "$dir")

  start_mariadb "$dir" "$my_port" "$my_pw"
  start_postgres "$dir" "$pg_port" "$pg_pw"
  start_sshd "$dir" "$ssh_port" "$user" "$ssh_pw"

  umask 077
  cat >"$dir/testbed.env.tmp" <<EOF
export TL_TEST_MYSQL_HOST=127.0.0.1
export TL_TEST_MYSQL_PORT=$my_port
export TL_TEST_MYSQL_USER=root
export TL_TEST_MYSQL_PASSWORD=$my_pw
export TL_TEST_PG_HOST=127.0.0.1
export TL_TEST_PG_PORT=$pg_port
export TL_TEST_PG_USER=postgres
export TL_TEST_PG_PASSWORD=$pg_pw
export TL_TEST_SSH_HOST=127.0.0.1
export TL_TEST_SSH_PORT=$ssh_port
export TL_TEST_SSH_USER=$user
export TL_TEST_SSH_PASSWORD=$ssh_pw
export TL_TEST_SSH_KEY=$dir/ssh/client_key
export TL_TEST_SSH_RSA_KEY=$dir/ssh/client_rsa
export TL_TEST_SSH_PASSPHRASE_KEY=$dir/ssh/client_pass
export TL_TEST_SSH_HOST_KEY_PUB=$dir/ssh/hostkey.pub
EOF
  if ipv6_loopback; then echo "export TL_TEST_SSH_HOST6=::1" >>"$dir/testbed.env.tmp"; fi
  mv "$dir/testbed.env.tmp" "$dir/testbed.env"
  trap - EXIT
  note "MariaDB :$my_port, PostgreSQL :$pg_port, sshd :$ssh_port; settings in $dir/testbed.env"
}

cmd_stop() {
  local dir=$1
  [[ -e "$dir" ]] || return 0
  dir=$(cd "$dir" && pwd -P)
  if [[ ! -f "$dir/$MARKER" ]]; then
    if [[ -z "$(ls -A "$dir")" ]]; then
      rmdir "$dir"
      return 0
    fi
    die "$dir holds no test bed; not removing it"
  fi
  do_stop "$dir"
  rm -rf "$dir"
}

[[ $# -eq 2 ]] || usage
[[ $(id -u) -eq 0 ]] || die "must run as root"
[[ -n "$2" && "$2" != "/" ]] || usage
case "$1" in
  start) cmd_start "$2" ;;
  stop) cmd_stop "$2" ;;
  *) usage ;;
esac
