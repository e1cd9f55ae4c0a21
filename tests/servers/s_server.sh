#!/usr/bin/env bash
# Runs `openssl s_server` on 127.0.0.1 with one of the TLS test certificates.
#
#   tests/servers/s_server.sh run CASE [s_server options...]
#   tests/servers/s_server.sh start|stop|status|wait CASE
#
#   run      execs s_server in the foreground on port $VANTREL_TLS_PORT (default 0: the system
#            picks one, which s_server prints as "ACCEPT 127.0.0.1:PORT"); the tests start it
#            this way, one server per test, and read what it prints
#   start    runs the case as a background echo server (-rev -quiet) on its fixed port
#   stop     stops that server through its pid file
#   status   exit 0 when it runs and accepts connections, 1 otherwise
#   wait     waits (up to $VANTREL_SERVERS_WAIT seconds, default 20) until it accepts
#
# Cases (certificates from tls-certs.sh; "with root" means the server also sends the test CA):
#   valid        server.pem of certs.sh with root          base + 10
#   valid-leaf   server.pem of certs.sh alone               base + 11
#   expired notyet wronghost localhost-only clientusage     base + 12 to 16, each with root
#   selfsigned   a self-signed certificate                  base + 17
#   unknownca    a leaf and the CA no test trusts           base + 18
#   clientauth   valid, and asks for a client certificate issued by client-ca (-Verify 1)
#                                                           base + 19
#   intermediate intermediate-server with intermediate-ca   base + 20
#   intermediate-leaf  intermediate-server alone            base + 21
# Environment: VANTREL_SERVERS_DIR (state root, default from env.sh; background
# servers keep s_server/CASE.pid and s_server/CASE.log there), VANTREL_CERTS_DIR.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
servers_dir=$VANTREL_SERVERS_DIR
certs=${VANTREL_CERTS_DIR:-$servers_dir/certs}
tls=$certs/tls
state=$servers_dir/s_server
wait_seconds=${VANTREL_SERVERS_WAIT:-20}

fail() {
    echo "s_server.sh: $*" >&2
    exit 1
}

command -v openssl >/dev/null || fail "openssl not found (apt-get install openssl)"

# Sets `options` and `port` for a case.
case_options() {
    local root=(-cert_chain "$certs/ca.pem")
    case $1 in
    valid) options=(-cert "$certs/server.pem" -key "$certs/server.key" "${root[@]}") port=$((VANTREL_PORT_BASE + 10)) ;;
    valid-leaf) options=(-cert "$certs/server.pem" -key "$certs/server.key") port=$((VANTREL_PORT_BASE + 11)) ;;
    expired) options=(-cert "$tls/expired.pem" -key "$tls/expired.key" "${root[@]}") port=$((VANTREL_PORT_BASE + 12)) ;;
    notyet) options=(-cert "$tls/notyet.pem" -key "$tls/notyet.key" "${root[@]}") port=$((VANTREL_PORT_BASE + 13)) ;;
    wronghost) options=(-cert "$tls/wronghost.pem" -key "$tls/wronghost.key" "${root[@]}") port=$((VANTREL_PORT_BASE + 14)) ;;
    localhost-only)
        options=(-cert "$tls/localhost-only.pem" -key "$tls/localhost-only.key" "${root[@]}")
        port=$((VANTREL_PORT_BASE + 15))
        ;;
    clientusage)
        options=(-cert "$tls/clientusage.pem" -key "$tls/clientusage.key" "${root[@]}")
        port=$((VANTREL_PORT_BASE + 16))
        ;;
    selfsigned) options=(-cert "$tls/selfsigned.pem" -key "$tls/selfsigned.key") port=$((VANTREL_PORT_BASE + 17)) ;;
    unknownca)
        options=(-cert "$tls/unknownca-server.pem" -key "$tls/unknownca-server.key"
            -cert_chain "$tls/unknown-ca.pem")
        port=$((VANTREL_PORT_BASE + 18))
        ;;
    clientauth)
        options=(-cert "$certs/server.pem" -key "$certs/server.key" "${root[@]}"
            -Verify 1 -CAfile "$tls/client-ca.pem")
        port=$((VANTREL_PORT_BASE + 19))
        ;;
    intermediate)
        options=(-cert "$tls/intermediate-server.pem" -key "$tls/intermediate-server.key"
            -cert_chain "$tls/intermediate-ca.pem")
        port=$((VANTREL_PORT_BASE + 20))
        ;;
    intermediate-leaf)
        options=(-cert "$tls/intermediate-server.pem" -key "$tls/intermediate-server.key")
        port=$((VANTREL_PORT_BASE + 21))
        ;;
    *) fail "unknown case '$1'" ;;
    esac
}

accepts() {
    { exec 3<>"/dev/tcp/127.0.0.1/$1"; } 2>/dev/null || return 1
    exec 3<&- 3>&-
}

running_pid() {
    local pidfile=$state/$1.pid pid
    [ -s "$pidfile" ] || return 1
    pid=$(tr -dc 0-9 <"$pidfile")
    [ -n "$pid" ] && [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = openssl ] || return 1
    echo "$pid"
}

do_wait() {
    local deadline=$((SECONDS + wait_seconds))
    while ((SECONDS < deadline)); do
        accepts "$port" && return 0
        running_pid "$1" >/dev/null || fail "$1 is not running (log: $state/$1.log)"
        sleep 0.1
    done
    fail "$1 does not accept on port $port within $wait_seconds s"
}

command=${1:-}
name=${2:-}
[ -n "$command" ] && [ -n "$name" ] || fail "usage: $0 run|start|stop|status|wait CASE [options]"
shift 2
case_options "$name"
bash "$here/tls-certs.sh" "$certs" >/dev/null

case $command in
run)
    exec openssl s_server -accept "127.0.0.1:${VANTREL_TLS_PORT:-0}" "${options[@]}" "$@"
    ;;
start)
    mkdir -p "$state"
    if running_pid "$name" >/dev/null; then
        echo "s_server.sh: $name already runs on port $port"
        exit 0
    fi
    nohup openssl s_server -accept "127.0.0.1:$port" "${options[@]}" -rev -quiet \
        </dev/null >"$state/$name.log" 2>&1 &
    echo $! >"$state/$name.pid"
    do_wait "$name"
    echo "s_server.sh: $name accepts on 127.0.0.1 port $port"
    ;;
stop)
    if pid=$(running_pid "$name"); then
        kill "$pid"
        while kill -0 "$pid" 2>/dev/null; do sleep 0.05; done
    fi
    rm -f "$state/$name.pid"
    ;;
status)
    running_pid "$name" >/dev/null && accepts "$port"
    ;;
wait)
    do_wait "$name"
    ;;
*) fail "unknown command '$command'" ;;
esac
