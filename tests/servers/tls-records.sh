#!/usr/bin/env bash
# Runs tls-records.py, the TLS server that decides how its records fall into TCP segments, on
# 127.0.0.1 for the tests.
#
#   tests/servers/tls-records.sh start | stop | status | wait
#
#   start    makes the test certificates if needed and starts the server (a running one is
#            left alone), then waits until every port accepts
#   stop     stops the server through its pid file and waits until it has exited
#   status   exit 0 when the server runs and every port accepts, 1 otherwise
#   wait     waits (up to $VANTREL_SERVERS_WAIT seconds, default 20) until every port accepts
#
# Environment (also read by tests/support/TlsServers.h):
#   VANTREL_SERVERS_DIR        state root, default from env.sh; the server keeps
#                              tls-records/server.pid and tls-records/server.log there
#   VANTREL_CERTS_DIR          test CA and server certificate (certs.sh)
#   VANTREL_TLS_RECORDS_PORT   first of the seven ports, default VANTREL_PORT_BASE + 30 (env.sh)
set -euo pipefail
umask 022

here=$(cd "$(dirname "$0")" && pwd)
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
servers_dir=$VANTREL_SERVERS_DIR
certs=${VANTREL_CERTS_DIR:-$servers_dir/certs}
state=$servers_dir/tls-records
pidfile=$state/server.pid
logfile=$state/server.log
base=${VANTREL_TLS_RECORDS_PORT:-$((VANTREL_PORT_BASE + 30))}
count=7
wait_seconds=${VANTREL_SERVERS_WAIT:-20}

say() { echo "tls-records.sh: $*"; }
fail() {
    echo "tls-records.sh: $*" >&2
    exit 1
}

running_pid() {
    [ -s "$pidfile" ] || return 1
    local pid
    pid=$(tr -dc 0-9 <"$pidfile")
    [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null && grep -q tls-records "/proc/$pid/cmdline" 2>/dev/null || return 1
    echo "$pid"
}

alive() {
    local pid
    pid=$(tr -dc 0-9 <"$pidfile" 2>/dev/null) || return 1
    [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null
}

accepts() {
    { exec 3<>"/dev/tcp/127.0.0.1/$1"; } 2>/dev/null || return 1
    exec 3<&- 3>&-
}

all_accept() {
    local i
    for ((i = 0; i < count; i++)); do
        accepts $((base + i)) || return 1
    done
}

do_wait() {
    local deadline=$((SECONDS + wait_seconds))
    while ((SECONDS < deadline)); do
        if all_accept; then
            say "accepting on 127.0.0.1 ports $base-$((base + count - 1))"
            return 0
        fi
        # Only whether the process lives: its command line reads empty while the interpreter
        # is still being exec'd (a python3 wrapper script execs several times).
        alive || { [ -f "$logfile" ] && tail -n 20 "$logfile" >&2; fail "the server is not running (log: $logfile)"; }
        sleep 0.1
    done
    fail "no answer within $wait_seconds s on ports $base-$((base + count - 1))"
}

case ${1:-} in
start)
    command -v python3 >/dev/null || fail "python3 not found (apt-get install python3)"
    mkdir -p "$state"
    if running_pid >/dev/null; then
        do_wait
        exit 0
    fi
    bash "$here/certs.sh" "$certs" >/dev/null
    nohup python3 "$here/tls-records.py" --base-port "$base" \
        --cert "$certs/server.pem" --key "$certs/server.key" </dev/null >"$logfile" 2>&1 &
    echo $! >"$pidfile"
    do_wait
    ;;
stop)
    if pid=$(running_pid); then
        kill "$pid"
        while kill -0 "$pid" 2>/dev/null; do sleep 0.05; done
    fi
    rm -f "$pidfile"
    ;;
status)
    running_pid >/dev/null && all_accept
    ;;
wait)
    do_wait
    ;;
*)
    fail "usage: $0 start|stop|status|wait"
    ;;
esac
