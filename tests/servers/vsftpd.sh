#!/usr/bin/env bash
# Runs two private vsftpd instances on 127.0.0.1 for the FTP tests; root only (vsftpd switches
# to the logged-in user for each session).
#
#   tests/servers/vsftpd.sh start | stop | status | wait
#
#   start    makes the FTP user, writes both configurations and starts the instances (running
#            ones are left alone), then waits until both greet
#   stop     stops both instances through their pid files and waits until they have exited
#   status   exit 0 when both instances run and greet, 1 otherwise
#   wait     waits (up to $VANTREL_SERVERS_WAIT seconds, default 20) until both greet
#
# The user "vtftp" (password "vtpass-1", made with useradd when missing, its home "/") logs in to the directory $VANTREL_SERVERS_DIR/vsftpd/root, which it owns; tests work in
# directories of their own below it. No chroot, passive and active mode both allowed, times in
# UTC (use_localtime=NO), and every command and reply in the protocol log
# $VANTREL_SERVERS_DIR/vsftpd/<instance>.log ("FTP command: Client "127.0.0.1", "PORT ...""),
# transfers in <instance>.xfer.
#   main     control port VANTREL_PORT_BASE + 60, passive ports + 61 .. + 69
#   pasv2    control port VANTREL_PORT_BASE + 70, passive ports + 71 .. + 79; its PASV replies
#            name 127.0.0.2 (pasv_address), where nothing listens
# Environment: VANTREL_SERVERS_DIR (state root, default from env.sh), VANTREL_VSFTPD_PORT (the
# main control port; the second instance is 10 above it), VANTREL_SERVERS_WAIT.
set -euo pipefail
umask 022

source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
servers_dir=$VANTREL_SERVERS_DIR
state=$servers_dir/vsftpd
root=$state/root
port=${VANTREL_VSFTPD_PORT:-$((VANTREL_PORT_BASE + 60))}
wait_seconds=${VANTREL_SERVERS_WAIT:-20}
user=vtftp
password=vtpass-1
instances=(main pasv2)

say() { echo "vsftpd.sh: $*"; }
fail() {
    echo "vsftpd.sh: $*" >&2
    exit 1
}

control_port() {
    case $1 in
    main) echo "$port" ;;
    pasv2) echo $((port + 10)) ;;
    esac
}

running_pid() {
    local pidfile=$state/$1.pid pid
    [ -s "$pidfile" ] || return 1
    pid=$(tr -dc 0-9 <"$pidfile")
    [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null || return 1
    grep -q vsftpd "/proc/$pid/cmdline" 2>/dev/null || return 1
    echo "$pid"
}

# The instance answers with its 220 greeting.
greets() {
    local line
    { exec 3<>"/dev/tcp/127.0.0.1/$(control_port "$1")"; } 2>/dev/null || return 1
    read -r -t 2 line <&3 || line=
    printf 'QUIT\r\n' >&3 2>/dev/null || true
    exec 3<&- 3>&-
    [[ $line == 220* ]]
}

all_greet() {
    local i
    for i in "${instances[@]}"; do
        running_pid "$i" >/dev/null && greets "$i" || return 1
    done
}

do_wait() {
    local deadline=$((SECONDS + wait_seconds)) i
    while ((SECONDS < deadline)); do
        if all_greet; then
            say "greeting on 127.0.0.1 ports $port and $((port + 10))"
            return 0
        fi
        sleep 0.1
    done
    for i in "${instances[@]}"; do
        [ -f "$state/$i.out" ] && tail -n 20 "$state/$i.out" >&2
    done
    fail "no greeting within $wait_seconds s on ports $port and $((port + 10))"
}

ensure_user() {
    if ! id "$user" >/dev/null 2>&1; then
        useradd --no-create-home --home-dir / --shell /bin/sh "$user" ||
            fail "useradd $user failed"
    fi
    # vsftpd enters the home before local_root, so it must exist; "/" does for every checkout.
    [ "$(getent passwd "$user" | cut -d: -f6)" = / ] || usermod --home / "$user"
    echo "$user:$password" | chpasswd || fail "could not set the password of $user"
}

write_config() {
    local name=$1 control first extra=
    control=$(control_port "$name")
    first=$((control + 1))
    [ "$name" = pasv2 ] && extra=$'pasv_address=127.0.0.2\npasv_addr_resolve=NO'
    cat >"$state/$name.conf" <<CONF
# Private test instance written by tests/servers/vsftpd.sh.
listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port=$control
background=NO
anonymous_enable=NO
local_enable=YES
write_enable=YES
local_umask=022
local_root=$root
chroot_local_user=NO
userlist_enable=NO
pam_service_name=vsftpd
secure_chroot_dir=$state/empty
seccomp_sandbox=NO
isolate=NO
isolate_network=NO
pasv_enable=YES
pasv_min_port=$first
pasv_max_port=$((first + 8))
port_enable=YES
connect_from_port_20=NO
use_localtime=NO
max_clients=0
max_per_ip=0
idle_session_timeout=300
data_connection_timeout=120
syslog_enable=NO
log_ftp_protocol=YES
vsftpd_log_file=$state/$name.log
xferlog_enable=YES
xferlog_std_format=YES
xferlog_file=$state/$name.xfer
dual_log_enable=YES
ftpd_banner=Vantrel test FTP ($name)
$extra
CONF
}

do_start() {
    local vsftpd i pid
    vsftpd=$(command -v vsftpd 2>/dev/null || true)
    [ -n "$vsftpd" ] || [ ! -x /usr/sbin/vsftpd ] || vsftpd=/usr/sbin/vsftpd
    if [ "$(id -u)" -ne 0 ]; then
        say "not root: vsftpd is not started (its tests skip)"
        return 0
    fi
    [ -n "$vsftpd" ] || fail "vsftpd not found; install the Debian package vsftpd"
    [[ $port =~ ^[0-9]+$ ]] && ((port >= 1 && port <= 65525)) || fail "not a port number: $port"
    mkdir -p "$state/empty" "$root"
    chmod 0755 "$servers_dir" "$state" "$state/empty"
    ensure_user
    chown "$user:" "$root"
    for i in "${instances[@]}"; do
        running_pid "$i" >/dev/null && continue
        write_config "$i"
        : >>"$state/$i.log"
        nohup "$vsftpd" "$state/$i.conf" </dev/null >"$state/$i.out" 2>&1 &
        echo $! >"$state/$i.pid"
    done
    do_wait
}

do_stop() {
    local i pid
    for i in "${instances[@]}"; do
        if pid=$(running_pid "$i"); then
            kill -TERM "$pid" 2>/dev/null || true
            local deadline=$((SECONDS + 15))
            while kill -0 "$pid" 2>/dev/null && ((SECONDS < deadline)); do
                sleep 0.05
            done
            kill -KILL "$pid" 2>/dev/null || true
        fi
        rm -f "$state/$i.pid"
    done
    say "stopped"
}

case ${1:-} in
start) do_start ;;
stop) do_stop ;;
status) all_greet ;;
wait) do_wait ;;
*)
    echo "usage: $0 start|stop|status|wait" >&2
    exit 2
    ;;
esac
