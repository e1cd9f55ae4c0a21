#!/usr/bin/env bash
# Runs a private tinyproxy (an HTTP proxy) on 127.0.0.1 for the HTTP client tests.
#
#   tests/servers/tinyproxy.sh start | stop | status | wait
#
#   start    writes the configuration and starts tinyproxy (a running one is left alone), then
#            waits until its port accepts
#   stop     stops the server through its pid file and waits until it has exited
#   status   exit 0 when the server runs and its port accepts, 1 otherwise
#   wait     waits (up to $VANTREL_SERVERS_WAIT seconds, default 20) until the port accepts
#
# The log (tinyproxy.log) records every request line as the proxy received it ("Request (file
# descriptor N): GET http://... HTTP/1.1"). Only 127.0.0.1 may use the proxy.
# Environment: VANTREL_SERVERS_DIR (state root, default from env.sh; the proxy keeps
# its configuration, pid file and log in ./tinyproxy), VANTREL_TINYPROXY_PORT (default VANTREL_PORT_BASE + 56, env.sh),
# VANTREL_SERVERS_WAIT.
set -euo pipefail
umask 022

source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
servers_dir=$VANTREL_SERVERS_DIR
state=$servers_dir/tinyproxy
conf=$state/tinyproxy.conf
pidfile=$state/tinyproxy.pid
logfile=$state/tinyproxy.log
port=${VANTREL_TINYPROXY_PORT:-$((VANTREL_PORT_BASE + 56))}
wait_seconds=${VANTREL_SERVERS_WAIT:-20}

say() { echo "tinyproxy.sh: $*"; }
fail() {
    echo "tinyproxy.sh: $*" >&2
    exit 1
}

running_pid() {
    [ -s "$pidfile" ] || return 1
    local pid
    pid=$(tr -dc 0-9 <"$pidfile")
    [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null || return 1
    grep -q tinyproxy "/proc/$pid/cmdline" 2>/dev/null || return 1
    echo "$pid"
}

accepts() {
    { exec 3<>"/dev/tcp/127.0.0.1/$port"; } 2>/dev/null || return 1
    exec 3<&- 3>&-
}

do_wait() {
    local deadline=$((SECONDS + wait_seconds))
    while ((SECONDS < deadline)); do
        if running_pid >/dev/null && accepts; then
            say "accepting on 127.0.0.1 port $port"
            return 0
        fi
        sleep 0.1
    done
    [ -f "$logfile" ] && tail -n 20 "$logfile" >&2
    fail "no answer within $wait_seconds s on port $port"
}

do_start() {
    local proxy
    proxy=$(command -v tinyproxy 2>/dev/null || true)
    [ -n "$proxy" ] || [ ! -x /usr/bin/tinyproxy ] || proxy=/usr/bin/tinyproxy
    [ -n "$proxy" ] || fail "tinyproxy not found; install the Debian package tinyproxy"
    [[ $state =~ ^[A-Za-z0-9._/-]+$ ]] ||
        fail "VANTREL_SERVERS_DIR may hold only letters, digits and ._/-"
    [[ $port =~ ^[0-9]+$ ]] && ((port >= 1 && port <= 65535)) || fail "not a port number: $port"
    if running_pid >/dev/null; then
        do_wait
        return 0
    fi
    mkdir -p "$state"
    local user_lines=
    : >>"$logfile"
    if [ "$(id -u)" -eq 0 ]; then
        # tinyproxy leaves root for these; its log and pid file must stay writable.
        user_lines=$'User nobody\nGroup nogroup'
        chown nobody:nogroup "$state" "$logfile"
    fi
    cat >"$conf" <<CONF
# Private test proxy written by tests/servers/tinyproxy.sh.
$user_lines
Port $port
Listen 127.0.0.1
Timeout 30
MaxClients 32
Allow 127.0.0.1
DisableViaHeader Yes
LogLevel Connect
LogFile "$logfile"
PidFile "$pidfile"
CONF
    rm -f "$pidfile"
    "$proxy" -c "$conf" || fail "tinyproxy did not start (log: $logfile)"
    do_wait
}

do_stop() {
    local pid
    if ! pid=$(running_pid); then
        rm -f "$pidfile"
        say "not running"
        return 0
    fi
    kill -TERM "$pid" 2>/dev/null || true
    local deadline=$((SECONDS + 15))
    while kill -0 "$pid" 2>/dev/null && ((SECONDS < deadline)); do
        sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
    rm -f "$pidfile"
    say "stopped"
}

case ${1:-} in
start) do_start ;;
stop) do_stop ;;
status) running_pid >/dev/null && accepts ;;
wait) do_wait ;;
*)
    echo "usage: $0 start|stop|status|wait" >&2
    exit 2
    ;;
esac
