#!/usr/bin/env bash
# Runs http-odd.py, the HTTP server of scripted odd responses, NTLM logins and a request echo,
# on 127.0.0.1 for the tests.
#
#   tests/servers/http-odd.sh start | stop | status | wait
#
#   start    makes the test certificates if needed and starts the server (a running one is
#            left alone), then waits until both ports accept
#   stop     stops the server through its pid file and waits until it has exited
#   status   exit 0 when the server runs and both ports accept, 1 otherwise
#   wait     waits (up to $VANTREL_SERVERS_WAIT seconds, default 20) until both ports accept
#
# NTLM logins are checked by ntlm-helper.py, installed into the state directory beside a
# passwd file with the one user "vtuser", password "vtpass-1" (domain VANTREL).
# Environment (also read by tests/support/HttpServers.h):
#   VANTREL_SERVERS_DIR     state root, default from env.sh; the server keeps
#                           http-odd/server.pid, server.log and requests.log (one line per
#                           request) there
#   VANTREL_CERTS_DIR       test CA and server certificate (certs.sh)
#   VANTREL_HTTP_ODD_PORT   the plain port, default VANTREL_PORT_BASE + 50 (env.sh); the TLS port is the next one
set -euo pipefail
umask 022

here=$(cd "$(dirname "$0")" && pwd)
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
servers_dir=$VANTREL_SERVERS_DIR
certs=${VANTREL_CERTS_DIR:-$servers_dir/certs}
state=$servers_dir/http-odd
pidfile=$state/server.pid
logfile=$state/server.log
port=${VANTREL_HTTP_ODD_PORT:-$((VANTREL_PORT_BASE + 50))}
wait_seconds=${VANTREL_SERVERS_WAIT:-20}

say() { echo "http-odd.sh: $*"; }
fail() {
    echo "http-odd.sh: $*" >&2
    exit 1
}

running_pid() {
    [ -s "$pidfile" ] || return 1
    local pid
    pid=$(tr -dc 0-9 <"$pidfile")
    [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null && grep -q http-odd "/proc/$pid/cmdline" 2>/dev/null || return 1
    echo "$pid"
}

# The started process exists (its command line can read empty while python starts, so the
# name is not checked here).
alive() {
    local pid
    pid=$(tr -dc 0-9 <"$pidfile" 2>/dev/null) || return 1
    [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null
}

accepts() {
    { exec 3<>"/dev/tcp/127.0.0.1/$1"; } 2>/dev/null || return 1
    exec 3<&- 3>&-
}

both_accept() {
    accepts "$port" && accepts $((port + 1))
}

do_wait() {
    local deadline=$((SECONDS + wait_seconds))
    while ((SECONDS < deadline)); do
        if both_accept; then
            say "accepting on 127.0.0.1 ports $port and $((port + 1))"
            return 0
        fi
        alive || { [ -f "$logfile" ] && tail -n 20 "$logfile" >&2; fail "the server is not running (log: $logfile)"; }
        sleep 0.1
    done
    fail "no answer within $wait_seconds s on ports $port and $((port + 1))"
}

case ${1:-} in
start)
    command -v python3 >/dev/null || fail "python3 not found (apt-get install python3)"
    [[ $port =~ ^[0-9]+$ ]] && ((port >= 1 && port <= 65534)) || fail "not a port number: $port"
    mkdir -p "$state"
    if running_pid >/dev/null; then
        do_wait
        exit 0
    fi
    bash "$here/certs.sh" "$certs" >/dev/null
    cp -f "$here/ntlm-helper.py" "$state/ntlm-helper.py"
    printf 'vtuser:{PLAIN}vtpass-1::::::\n' >"$state/passwd"
    : >>"$state/requests.log"
    nohup python3 "$here/http-odd.py" --port "$port" --tls-port $((port + 1)) \
        --cert "$certs/server.pem" --key "$certs/server.key" --log "$state/requests.log" \
        --ntlm-helper "$state/ntlm-helper.py" </dev/null >"$logfile" 2>&1 &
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
    running_pid >/dev/null && both_accept
    ;;
wait)
    do_wait
    ;;
*)
    fail "usage: $0 start|stop|status|wait"
    ;;
esac
