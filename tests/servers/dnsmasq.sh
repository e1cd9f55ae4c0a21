#!/usr/bin/env bash
# Runs a private dnsmasq on 127.0.0.1 that answers for .test names only and never forwards, for
# the MX look-up tests.
#
#   tests/servers/dnsmasq.sh start | stop | status | wait
#
#   start    writes the configuration and starts dnsmasq (a running one is left alone), then
#            waits until it answers
#   stop     stops it through its pid file and waits until it has exited
#   status   exit 0 when it runs and answers, 1 otherwise
#   wait     waits (up to $VANTREL_SERVERS_WAIT seconds, default 20) until it answers
#
# Environment (also read by tests/support/MailServers.h):
#   VANTREL_SERVERS_DIR  state root, default from env.sh; dnsmasq keeps its
#                        configuration, pid file and log in ./dnsmasq
#   VANTREL_DNS_PORT     UDP and TCP port, default VANTREL_PORT_BASE + 9 (env.sh)
#
# The names (MX records are given as raw data; dnsmasq answers them in the reverse of the
# configuration's order, which is the order below):
#   asc.test     MX 10 mx-a.asc.test, MX 20 mx-b.asc.test
#   desc.test    MX 20 mx-b.desc.test, MX 10 mx-a.desc.test, MX 10 mx-c.desc.test
#   alias.test   a CNAME of asc.test (the answer holds the CNAME before the MX records)
#   nomx.test    an A record (127.0.0.1) and no MX
#   nullmx.test  MX 0 "." (RFC 7505: no mail)
#   any other .test name does not exist (NXDOMAIN)
set -euo pipefail
umask 022

source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
servers_dir=$VANTREL_SERVERS_DIR
state=$servers_dir/dnsmasq
conf=$state/dnsmasq.conf
pidfile=$state/dnsmasq.pid
logfile=$state/dnsmasq.log
port=${VANTREL_DNS_PORT:-$((VANTREL_PORT_BASE + 9))}
wait_seconds=${VANTREL_SERVERS_WAIT:-20}

say() { echo "dnsmasq.sh: $*"; }
fail() {
    echo "dnsmasq.sh: $*" >&2
    exit 1
}

find_dnsmasq() {
    local d
    for d in "$(command -v dnsmasq 2>/dev/null || true)" /usr/sbin/dnsmasq; do
        if [ -n "$d" ] && [ -x "$d" ]; then
            echo "$d"
            return 0
        fi
    done
    fail "dnsmasq not found; install the Debian package dnsmasq-base"
}

running_pid() {
    [ -s "$pidfile" ] || return 1
    local pid
    pid=$(tr -dc 0-9 <"$pidfile")
    [ -n "$pid" ] && [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = dnsmasq ] || return 1
    echo "$pid"
}

# The MX data of one record: the preference as two bytes, then the name as DNS labels.
mx_hex() {
    local preference=$1 name=$2 hex label
    hex=$(printf '%04x' "$preference")
    if [ "$name" != . ]; then
        local IFS=.
        for label in $name; do
            hex+=$(printf '%02x' "${#label}")
            hex+=$(printf '%s' "$label" | od -An -tx1 | tr -d ' \n')
        done
    fi
    echo "${hex}00"
}

# A DNS query for nullmx.test answered by the server (bash has no UDP client; TCP is enough:
# dnsmasq serves the same data on both).
answers() {
    local query
    # id 0x1234, RD, one question: nullmx.test MX IN, framed with its 2-byte TCP length.
    query='\x00\x1d\x12\x34\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00\x06nullmx\x04test\x00\x00\x0f\x00\x01'
    { exec 3<>"/dev/tcp/127.0.0.1/$port"; } 2>/dev/null || return 1
    printf "$query" >&3
    local reply
    reply=$(timeout 2 head -c 4 <&3 | od -An -tx1 | tr -d ' \n') || true
    exec 3<&- 3>&-
    [[ $reply == ????1234 ]]
}

do_wait() {
    local deadline=$((SECONDS + wait_seconds))
    while ((SECONDS < deadline)); do
        if answers; then
            say "answering on 127.0.0.1 port $port"
            return 0
        fi
        running_pid >/dev/null || { [ -f "$logfile" ] && tail -n 20 "$logfile" >&2; fail "dnsmasq is not running (log: $logfile)"; }
        sleep 0.2
    done
    fail "no answer within $wait_seconds s on port $port"
}

write_config() {
    cat >"$conf.new" <<CONF
# Private test name server written by tests/servers/dnsmasq.sh.
port=$port
listen-address=127.0.0.1
bind-interfaces
except-interface=*
no-resolv
no-hosts
no-poll
no-dhcp-interface=
pid-file=$pidfile
log-facility=$logfile
log-queries
# Answer .test from here only; nothing is ever forwarded.
local=/test/
dns-rr=asc.test,15,$(mx_hex 20 mx-b.asc.test)
dns-rr=asc.test,15,$(mx_hex 10 mx-a.asc.test)
dns-rr=desc.test,15,$(mx_hex 10 mx-c.desc.test)
dns-rr=desc.test,15,$(mx_hex 10 mx-a.desc.test)
dns-rr=desc.test,15,$(mx_hex 20 mx-b.desc.test)
cname=alias.test,asc.test
host-record=nomx.test,127.0.0.1
dns-rr=nullmx.test,15,$(mx_hex 0 .)
CONF
    mv -f "$conf.new" "$conf"
}

case ${1:-} in
start)
    dnsmasq=$(find_dnsmasq)
    [[ $port =~ ^[0-9]+$ ]] && ((port >= 1 && port <= 65535)) || fail "not a port number: $port"
    mkdir -p "$state"
    if pid=$(running_pid); then
        say "already running (pid $pid)"
        do_wait
        exit 0
    fi
    rm -f "$pidfile"
    write_config
    : >>"$logfile"
    user_opt=()
    [ "$(id -u)" -eq 0 ] && user_opt=(--user=root)
    "$dnsmasq" --conf-file="$conf" "${user_opt[@]}" || fail "dnsmasq did not start (log: $logfile)"
    do_wait
    ;;
stop)
    if ! pid=$(running_pid); then
        rm -f "$pidfile"
        say "not running"
        exit 0
    fi
    kill -TERM "$pid" 2>/dev/null || true
    deadline=$((SECONDS + 10))
    while kill -0 "$pid" 2>/dev/null && ((SECONDS < deadline)); do sleep 0.1; done
    kill -0 "$pid" 2>/dev/null && kill -KILL "$pid" 2>/dev/null || true
    rm -f "$pidfile"
    say "stopped"
    ;;
status)
    if pid=$(running_pid) && answers; then
        say "running (pid $pid) on 127.0.0.1 port $port"
        exit 0
    fi
    say "not running"
    exit 1
    ;;
wait) do_wait ;;
*)
    echo "usage: $0 start|stop|status|wait" >&2
    exit 2
    ;;
esac
