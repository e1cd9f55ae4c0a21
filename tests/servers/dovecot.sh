#!/usr/bin/env bash
# Runs a private dovecot (IMAP and POP3, plain and implicit TLS) on 127.0.0.1 for the tests, with
# an LMTP socket (run/lmtp, when dovecot-lmtpd is installed) and an authentication socket
# (run/auth-postfix) for the MTA of postfix.sh; both are open to every local user.
#
#   tests/servers/dovecot.sh start | stop | status | wait | adduser NAME
#                            | deliver [--user NAME] FILE|- | clear [--user NAME]
#
#   start    makes the test certificates if needed, writes the configuration, starts dovecot
#            and waits until every port answers (idempotent: a running server is left alone)
#   stop     stops the server through its pid file and waits until it and its processes have
#            exited
#   status   exit 0 when the server runs and answers, 1 otherwise
#   wait     waits (up to $VANTREL_SERVERS_WAIT seconds, default 20) until every port answers
#   adduser  makes NAME a mail user with the password below and an INBOX of its own (a user
#            that exists already keeps its mail); NAME is 1 to 64 lower-case letters, digits,
#            "-" and "_", starting with a letter or digit
#   deliver  puts one message (a file, or standard input for "-") into the INBOX of the user
#            (--user NAME, made by adduser; else the test user) and prints the name of the
#            maildir file it made
#   clear    removes every message from that INBOX
#
# Environment (the same names are read by tests/support/TestServers.h):
#   VANTREL_SERVERS_DIR  state root, default from env.sh; dovecot keeps its
#                        configuration, sockets, log (dovecot.log) and maildir in ./dovecot
#   VANTREL_CERTS_DIR    test CA and server certificate, default $VANTREL_SERVERS_DIR/certs
#   VANTREL_IMAP_PORT VANTREL_IMAPS_PORT VANTREL_POP3_PORT VANTREL_POP3S_PORT
#                        listening ports, default VANTREL_PORT_BASE + 0, 1, 2, 3 (env.sh)
#   VANTREL_SERVERS_WAIT seconds "start" and "wait" wait for the ports, default 20
# The test user is "vtuser"; it and every user of adduser have the password "vtpass-1" (stored
# in plain text so that CRAM-MD5 and NTLM work). Tests that count or empty a mailbox each take
# a user of their own, since tests run at the same time; "start" keeps the users added before.
# The user "quota-full" has a quota of one byte, so LMTP refuses every delivery to it with
# "Mailbox disk quota exceeded" (postfix.sh's bounce domain uses it); it has no password.
# This dovecot has no NTLM mechanism of its own, so NTLM logins are checked by ntlm-helper.py
# (NTLMv2 only; needs python3) through dovecot's external-helper interface.
# As root, dovecot's system users (dovecot, dovenull) run the server and own the maildir; any
# other user runs every process as itself.
set -euo pipefail
# Under root the server's system users must be able to reach the state directory.
umask 022

here=$(cd "$(dirname "$0")" && pwd)
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
servers_dir=$VANTREL_SERVERS_DIR
certs_dir=${VANTREL_CERTS_DIR:-$servers_dir/certs}
state=$servers_dir/dovecot
conf=$state/dovecot.conf
pidfile=$state/run/master.pid
logfile=$state/dovecot.log
passwd=$state/passwd

imap_port=${VANTREL_IMAP_PORT:-$((VANTREL_PORT_BASE + 0))}
imaps_port=${VANTREL_IMAPS_PORT:-$((VANTREL_PORT_BASE + 1))}
pop3_port=${VANTREL_POP3_PORT:-$((VANTREL_PORT_BASE + 2))}
pop3s_port=${VANTREL_POP3S_PORT:-$((VANTREL_PORT_BASE + 3))}
wait_seconds=${VANTREL_SERVERS_WAIT:-20}

user_name=vtuser
quota_user=quota-full
user_password=vtpass-1

say() { echo "dovecot.sh: $*"; }
fail() {
    echo "dovecot.sh: $*" >&2
    exit 1
}

find_dovecot() {
    local d
    for d in "$(command -v dovecot 2>/dev/null || true)" /usr/sbin/dovecot /usr/local/sbin/dovecot; do
        if [ -n "$d" ] && [ -x "$d" ]; then
            echo "$d"
            return 0
        fi
    done
    fail "dovecot not found; install the Debian packages dovecot-core dovecot-imapd dovecot-pop3d"
}

# The master's pid when its pid file names a live dovecot process, else nothing.
running_pid() {
    [ -s "$pidfile" ] || return 1
    local pid
    pid=$(head -n1 "$pidfile" 2>/dev/null | tr -dc 0-9)
    [ -n "$pid" ] || return 1
    [ -r "/proc/$pid/comm" ] || return 1
    [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = dovecot ] || return 1
    echo "$pid"
}

# Reads the first line the server sends on a port and checks its start.
greets() {
    local port=$1 expect=$2 line=
    { exec 3<>"/dev/tcp/127.0.0.1/$port"; } 2>/dev/null || return 1
    IFS= read -r -t 3 line <&3 || true
    exec 3<&- 3>&-
    [[ $line == "$expect"* ]]
}

# Accepts a TCP connection (the implicit-TLS ports say nothing before the handshake).
accepts() {
    local port=$1
    { exec 3<>"/dev/tcp/127.0.0.1/$port"; } 2>/dev/null || return 1
    exec 3<&- 3>&-
}

answers() {
    greets "$imap_port" "* OK" && greets "$pop3_port" "+OK" &&
        accepts "$imaps_port" && accepts "$pop3s_port"
}

# Waits for every port to answer; "show-log" prints the log's end when the server gave up.
do_wait() {
    local started=$SECONDS
    local deadline=$((SECONDS + wait_seconds))
    while ((SECONDS < deadline)); do
        if answers; then
            say "answering on 127.0.0.1 ports $imap_port $imaps_port $pop3_port $pop3s_port"
            return 0
        fi
        if ! running_pid >/dev/null; then
            # The master forks into the background before the pid file appears.
            if ((SECONDS > started + 2)); then
                [ "${1:-}" = show-log ] && [ -f "$logfile" ] && tail -n 20 "$logfile" >&2
                fail "dovecot is not running (start it with $0 start; log: $logfile)"
            fi
        fi
        sleep 0.2
    done
    [ -f "$logfile" ] && tail -n 20 "$logfile" >&2
    fail "no answer within $wait_seconds s on ports $imap_port $imaps_port $pop3_port $pop3s_port"
}

# Chooses who runs the server and owns the mail: dovecot's system users under root, else
# the invoking user for everything.
choose_users() {
    if [ "$(id -u)" -eq 0 ]; then
        internal_user=dovecot
        login_user=dovenull
        id -u "$internal_user" >/dev/null 2>&1 || fail "system user $internal_user is missing"
        id -u "$login_user" >/dev/null 2>&1 || fail "system user $login_user is missing"
        mail_user=$internal_user
    else
        internal_user=$(id -un)
        login_user=$internal_user
        mail_user=$internal_user
    fi
    internal_group=$(id -gn "$internal_user")
    mail_uid=$(id -u "$mail_user")
    mail_gid=$(id -g "$mail_user")
}

# Installs the NTLM helper into the state directory with an interpreter that the server's
# users can run (under root, a python3 inside root's home is out of their reach).
install_ntlm_helper() {
    local python=
    if [ -x /usr/bin/python3 ]; then
        python=/usr/bin/python3
    else
        python=$(command -v python3 2>/dev/null) || fail "python3 not found (apt-get install python3)"
    fi
    {
        echo "#!$python"
        tail -n +2 "$here/ntlm-helper.py"
    } >"$state/ntlm-helper.new"
    chmod 0755 "$state/ntlm-helper.new"
    mv -f "$state/ntlm-helper.new" "$state/ntlm-helper"
}

# LMTP delivery needs dovecot-lmtpd; without it the server runs without the socket.
lmtp_protocol() {
    local d
    for d in /usr/lib/dovecot/lmtp /usr/libexec/dovecot/lmtp; do
        [ -x "$d" ] && { echo " lmtp"; return 0; }
    done
}

lmtp_service() {
    [ -n "$(lmtp_protocol)" ] || return 0
    printf 'service lmtp {\n  unix_listener lmtp {\n    mode = 0666\n  }\n}\n'
}

write_config() {
    cat >"$conf.new" <<CONF
# Private test server written by tests/servers/dovecot.sh; every path is under $state.
instance_name = vantrel-test
base_dir = $state/run
state_dir = $state/state
log_path = $logfile
info_log_path = $logfile
protocols = imap pop3$(lmtp_protocol)
listen = 127.0.0.1
login_greeting = Vantrel test server ready.

default_internal_user = $internal_user
default_internal_group = $internal_group
default_login_user = $login_user
first_valid_uid = $mail_uid
first_valid_gid = $mail_gid

ssl = yes
ssl_cert = <$certs_dir/server.pem
ssl_key = <$certs_dir/server.key
ssl_min_protocol = TLSv1.2

disable_plaintext_auth = no
auth_mechanisms = plain login cram-md5 ntlm
auth_verbose = yes
auth_failure_delay = 0
# NTLM goes through the external-helper interface to our own NTLMv2 verifier (this dovecot
# has no built-in NTLM mechanism).
auth_use_winbind = yes
auth_winbind_helper_path = $state/ntlm-helper
mail_max_userip_connections = 200

passdb {
  driver = passwd-file
  args = scheme=PLAIN username_format=%n $state/passwd
}
# The bounce tests' user over its quota (quota-users) comes first; every other user is static.
userdb {
  driver = passwd-file
  args = username_format=%n $state/quota-users
}
userdb {
  driver = static
  args = uid=$mail_uid gid=$mail_gid home=$state/home/%n
}
mail_location = maildir:~/Maildir

# Quotas apply to LMTP deliveries only, and only the users of quota-users have one. The refusal
# reads "Mailbox disk quota exceeded", a phrase bounce classifiers know.
protocol lmtp {
  mail_plugins = \$mail_plugins quota
}
plugin {
  quota = count:User quota
  quota_vsizes = yes
  quota_exceeded_message = Mailbox disk quota exceeded
}

service imap-login {
  chroot =
  inet_listener imap {
    address = 127.0.0.1
    port = $imap_port
  }
  inet_listener imaps {
    address = 127.0.0.1
    port = $imaps_port
    ssl = yes
  }
}
service pop3-login {
  chroot =
  inet_listener pop3 {
    address = 127.0.0.1
    port = $pop3_port
  }
  inet_listener pop3s {
    address = 127.0.0.1
    port = $pop3s_port
    ssl = yes
  }
}
service anvil {
  chroot =
  # No penalty socket: auth logs one connect error at start-up and then adds no growing delay
  # after failed logins from 127.0.0.1, which the wrong-password tests would otherwise cause.
  unix_listener anvil-auth-penalty {
    mode = 0
  }
}
service auth-worker {
  user = \$default_internal_user
}
service auth {
  unix_listener auth-postfix {
    mode = 0666
  }
}
$(lmtp_service)
CONF
    mv -f "$conf.new" "$conf"
}

# quota_user (quota-full) may store one byte, so every delivery to it is refused as over quota.
write_quota_users() {
    printf '%s::%s:%s::%s::userdb_quota_rule=*:storage=1B\n' "$quota_user" "$mail_uid" "$mail_gid" \
        "$state/home/$quota_user" >"$state/quota-users.new"
    chmod 0644 "$state/quota-users.new"
    mv -f "$state/quota-users.new" "$state/quota-users"
}

valid_user() {
    [[ $1 =~ ^[a-z0-9][a-z0-9_-]{0,63}$ ]]
}

maildir_of() {
    echo "$state/home/$1/Maildir"
}

# The user's home and maildir, owned by the mail user.
make_maildir() {
    local home=$state/home/$1 maildir
    maildir=$(maildir_of "$1")
    mkdir -p "$maildir/cur" "$maildir/new" "$maildir/tmp"
    if [ "$(id -u)" -eq 0 ]; then
        chown "$mail_uid:$mail_gid" "$state/home"
        chown -R "$mail_uid:$mail_gid" "$home"
    fi
    chmod 0700 "$home" "$maildir" "$maildir/cur" "$maildir/new" "$maildir/tmp"
}

# Gives the user its line in the password file, keeping every other user's. The file is
# replaced whole under a lock, so that users added at the same time all stay and dovecot never
# reads half a file.
set_password() {
    local name=$1 line
    line=$(printf '%s:{PLAIN}%s::::::' "$name" "$user_password")
    (
        flock 9
        if [ -f "$passwd" ] && grep -qxF -- "$line" "$passwd"; then
            exit 0
        fi
        {
            [ -f "$passwd" ] && grep -v -- "^$name:" "$passwd" || true
            echo "$line"
        } >"$passwd.new"
        chmod 0644 "$passwd.new"
        mv -f "$passwd.new" "$passwd"
    ) 9>"$state/passwd.lock"
}

do_start() {
    local dovecot pid
    dovecot=$(find_dovecot)
    # The paths go into dovecot.conf unquoted.
    [[ $state =~ ^[A-Za-z0-9._/-]+$ && $certs_dir =~ ^[A-Za-z0-9._/-]+$ ]] ||
        fail "VANTREL_SERVERS_DIR and VANTREL_CERTS_DIR may hold only letters, digits and ._/-"
    local p
    for p in "$imap_port" "$imaps_port" "$pop3_port" "$pop3s_port"; do
        if ! [[ $p =~ ^[0-9]+$ ]] || ((p < 1 || p > 65535)); then
            fail "not a port number: $p"
        fi
    done
    if pid=$(running_pid); then
        say "already running (pid $pid)"
        do_wait
        return 0
    fi
    bash "$here/certs.sh" "$certs_dir" >/dev/null
    choose_users
    mkdir -p "$state/run" "$state/state"
    rm -f "$pidfile"
    write_config
    write_quota_users
    install_ntlm_helper
    set_password "$user_name"
    make_maildir "$user_name"
    : >>"$logfile"
    "$dovecot" -c "$conf" || {
        [ -f "$logfile" ] && tail -n 20 "$logfile" >&2
        fail "dovecot did not start (log: $logfile)"
    }
    do_wait show-log
}

# The state letter and session id of a process from its /proc stat line (the fields after the
# name's closing parenthesis); false when it is gone.
read_stat() {
    local line
    { read -r line <"$1"; } 2>/dev/null || return 1
    read -r stat_state _ _ stat_session _ <<<"${line##*) }"
}

# A process that has not ended (a zombie has).
alive() {
    read_stat "/proc/$1/stat" && [ "$stat_state" != Z ]
}

# Whether a process of the session remains, zombies aside: the master leads the session of its
# children, which hold the instance's sockets and may outlive it for a moment.
session_alive() {
    local stat
    for stat in /proc/[0-9]*/stat; do
        read_stat "$stat" && [ "$stat_state" != Z ] && [ "$stat_session" = "$1" ] && return 0
    done
    return 1
}

do_stop() {
    local pid deadline
    if ! pid=$(running_pid); then
        rm -f "$pidfile"
        say "not running"
        return 0
    fi
    kill -TERM "$pid" 2>/dev/null || true
    deadline=$((SECONDS + 15))
    while alive "$pid" && ((SECONDS < deadline)); do
        sleep 0.1
    done
    if alive "$pid"; then
        say "pid $pid did not stop within 15 s; killing it"
        kill -KILL "$pid" 2>/dev/null || true
        sleep 0.2
    fi
    # A start while they still listen would find the sockets taken ("Dovecot is already
    # running?").
    deadline=$((SECONDS + 15))
    while session_alive "$pid" && ((SECONDS < deadline)); do
        sleep 0.1
    done
    session_alive "$pid" && say "processes of session $pid are still running"
    rm -f "$pidfile"
    say "stopped"
}

do_status() {
    local pid
    if pid=$(running_pid) && answers; then
        say "running (pid $pid) on 127.0.0.1 ports $imap_port $imaps_port $pop3_port $pop3s_port"
        return 0
    fi
    say "not running"
    return 1
}

# Waits until the running server takes the user's login: dovecot looks at a changed password
# file at most once a second.
wait_for_login() {
    local name=$1 doveadm deadline
    running_pid >/dev/null || return 0
    doveadm=$(command -v doveadm 2>/dev/null || echo /usr/bin/doveadm)
    deadline=$((SECONDS + wait_seconds))
    until "$doveadm" -c "$conf" auth test "$name" "$user_password" >/dev/null 2>&1; do
        ((SECONDS < deadline)) || fail "the server does not take the login of $name"
        sleep 0.2
    done
}

do_adduser() {
    local name=${1:-}
    valid_user "$name" ||
        fail "not a user name: '$name' (1 to 64 of a-z 0-9 - _, starting with a letter or digit)"
    [ -d "$state/home" ] || fail "no server state at $state; run dovecot.sh start first"
    choose_users
    set_password "$name"
    make_maildir "$name"
    wait_for_login "$name"
    say "user $name ready"
}

# The maildir of the user chosen by --user (default the test user), which must exist.
chosen_maildir() {
    valid_user "$target_user" || fail "not a user name: '$target_user'"
    local maildir
    maildir=$(maildir_of "$target_user")
    if ! [ -d "$maildir/new" ]; then
        if [ "$target_user" = "$user_name" ]; then
            fail "no maildir at $maildir; run dovecot.sh start first"
        fi
        fail "no maildir at $maildir; run dovecot.sh adduser $target_user first"
    fi
    echo "$maildir"
}

# Writes into tmp/ first and renames into new/, as maildir delivery requires, so the server
# never sees a half-written message.
do_deliver() {
    local src=${1:-} maildir
    [ -n "$src" ] || fail "deliver needs a file name, or - for standard input"
    [ "$src" = - ] || [ -f "$src" ] || fail "no such file: $src"
    maildir=$(chosen_maildir)
    local name tmp
    name="$(date +%s).M$(date +%N)P$$R$RANDOM.vantrel"
    tmp="$maildir/tmp/$name"
    if [ "$src" = - ]; then
        cat >"$tmp"
    else
        cat -- "$src" >"$tmp"
    fi
    if [ "$(id -u)" -eq 0 ]; then
        chown "$(stat -c %u:%g "$maildir")" "$tmp"
    fi
    chmod 0600 "$tmp"
    mv -f "$tmp" "$maildir/new/$name"
    echo "$name"
}

do_clear() {
    local maildir
    maildir=$(chosen_maildir)
    find "$maildir/new" "$maildir/cur" "$maildir/tmp" -mindepth 1 -maxdepth 1 -type f -delete
    say "INBOX of $target_user emptied"
}

usage() {
    echo "usage: $0 start|stop|status|wait|adduser NAME|deliver [--user NAME] FILE|-|clear [--user NAME]" >&2
    exit 2
}

# deliver and clear take "--user NAME" anywhere after the command.
target_user=$user_name
command=${1:-}
[ $# -gt 0 ] && shift
args=()
while [ $# -gt 0 ]; do
    case $1 in
    --user)
        [ $# -ge 2 ] || usage
        target_user=$2
        shift 2
        ;;
    *)
        args+=("$1")
        shift
        ;;
    esac
done

case $command in
start) do_start ;;
stop) do_stop ;;
status) do_status ;;
wait) do_wait ;;
adduser) do_adduser "${args[0]:-}" ;;
deliver) do_deliver "${args[0]:-}" ;;
clear) do_clear ;;
*) usage ;;
esac
