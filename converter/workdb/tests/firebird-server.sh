#!/usr/bin/env bash
# Starts or stops the local Firebird server that the work-database tests use
# (there is no service manager here). `start` leaves a server that was already
# running alone and remembers only one that it started itself, which `stop`
# then ends by its pid. Exit status 0 when a server answers on 127.0.0.1:3050
# with the SYSDBA password the tests use.
#   firebird-server.sh start | stop
set -euo pipefail

FBGUARD=/usr/sbin/fbguard
RUN_DIR=/run/firebird3.0
STATE=/run/mirvel-test-firebird.pid
SECURITY_DB=/var/lib/firebird/3.0/system/security3.fdb
PASSWORD=${MIRVEL_TEST_FIREBIRD_PASSWORD:-masterkey}

as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo -n "$@"; fi; }

answers() { timeout 1 bash -c '</dev/tcp/127.0.0.1/3050' 2>/dev/null; }

# A process that has ended but was never reaped (nobody here may reap it)
# counts as gone.
alive() {
  local pid=$1 state
  [ -r "/proc/$pid/stat" ] || return 1
  state=$(awk '{print $3}' "/proc/$pid/stat" 2>/dev/null) || return 1
  [ "$state" != Z ]
}

login_works() {
  # A login check needs no database: a missing file is only looked at after
  # the credentials were accepted.
  local out
  out=$(echo "QUIT;" | timeout 20 isql-fb -q -user SYSDBA -password "$PASSWORD" \
          "localhost:/nonexistent/mirvel-credentials-check.fdb" 2>&1 || true)
  ! grep -q "SQLSTATE = 28000" <<<"$out"
}

start_guard() {
  as_root mkdir -p "$RUN_DIR"
  as_root chown firebird:firebird "$RUN_DIR"
  as_root start-stop-daemon --start --quiet --chuid firebird --background \
    --make-pidfile --pidfile "$STATE" --exec "$FBGUARD" -- -forever
  local i
  for i in $(seq 1 60); do
    answers && return 0
    sleep 0.5
  done
  echo "firebird-server.sh: the server did not answer on 127.0.0.1:3050" >&2
  return 1
}

stop_guard() {
  [ -e "$STATE" ] || return 0
  local pid i
  pid=$(cat "$STATE")
  if alive "$pid"; then
    as_root kill -TERM "$pid" 2>/dev/null || true
    for i in $(seq 1 40); do
      alive "$pid" || break
      sleep 0.5
    done
    if alive "$pid"; then
      as_root kill -KILL "$pid" 2>/dev/null || true
    fi
  fi
  as_root rm -f "$STATE"
  for i in $(seq 1 20); do
    answers || return 0
    sleep 0.5
  done
  echo "firebird-server.sh: 127.0.0.1:3050 still answers after stopping the server" >&2
}

case "${1:-}" in
  start)
    if [ ! -x "$FBGUARD" ]; then
      echo "firebird-server.sh: $FBGUARD is missing (install firebird3.0-server)" >&2
      exit 1
    fi
    if answers; then
      echo "firebird-server.sh: a Firebird server is running already; using it"
    else
      start_guard
      echo "firebird-server.sh: started the Firebird server (pid $(cat "$STATE"))"
    fi
    if ! login_works; then
      if [ "${CI:-}" = true ] && [ -e "$STATE" ]; then
        # CI's own throwaway server: give SYSDBA the tests' password. The
        # security database can be opened directly only while the server is down.
        echo "firebird-server.sh: setting the SYSDBA password of the test server" >&2
        stop_guard
        echo "ALTER USER SYSDBA PASSWORD '$PASSWORD';" \
          | as_root env FIREBIRD_LOCK= isql-fb -q -user SYSDBA "$SECURITY_DB"
        start_guard
      fi
      if ! login_works; then
        echo "firebird-server.sh: SYSDBA cannot log in with the tests' password;" \
             "set MIRVEL_TEST_FIREBIRD_PASSWORD" >&2
        exit 1
      fi
    fi
    ;;
  stop)
    stop_guard
    ;;
  *)
    echo "usage: firebird-server.sh start | stop" >&2
    exit 2
    ;;
esac
