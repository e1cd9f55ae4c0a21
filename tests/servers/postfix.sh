#!/usr/bin/env bash
# Runs a private postfix (postfix -c) on 127.0.0.1 for the SMTP tests; root only. It delivers
# example.test by LMTP to the dovecot of dovecot.sh and checks logins through dovecot's
# authentication socket (PLAIN, LOGIN, CRAM-MD5, NTLM).
#
#   tests/servers/postfix.sh start | stop | status | wait
#
#   start    starts dovecot.sh when it is not running, writes the configuration, starts postfix
#            and waits until every port answers (a running instance is left alone)
#   stop     stops postfix (dovecot stays)
#   status   exit 0 when postfix runs and every port answers, 1 otherwise
#   wait     waits (up to $VANTREL_SERVERS_WAIT seconds, default 20) until every port answers
#
# Ports (127.0.0.1):
#   VANTREL_SMTP_PORT        plain SMTP, logins allowed, STARTTLS offered (default VANTREL_PORT_BASE + 5, env.sh)
#   VANTREL_SUBMISSION_PORT  submission; STARTTLS required before MAIL and AUTH (default VANTREL_PORT_BASE + 6)
#   VANTREL_SMTPS_PORT       TLS from the first byte (default VANTREL_PORT_BASE + 7)
# Mail: vtuser@example.test and list<N>@example.test (rewritten to vtuser) are delivered to the
# test user's INBOX; any other example.test address, bad@example.test among them, is refused
# with 550. Nothing is relayed anywhere else.
# The bounce domain bounce.test accepts every address and then fails it, so that the sender
# gets postfix's delivery reports: dovecot's LMTP refuses quota-full@bounce.test (over its
# quota: "Mailbox disk quota exceeded") and every other user it does not know (550 5.1.1);
# deferred@bounce.test goes to a closed loopback port (VANTREL_BOUNCE_CLOSED_PORT, default
# VANTREL_PORT_BASE + 45) and stays queued for ten minutes, retried every second, with a delay
# warning to the sender after a second.
# State under $VANTREL_SERVERS_DIR/postfix: etc/ (main.cf, master.cf),
# queue/, data/ and the log, maillog. The certificates are those of certs.sh; dovecot's state
# (and so its sockets) is that of dovecot.sh under the same VANTREL_SERVERS_DIR.
set -euo pipefail
umask 022

here=$(cd "$(dirname "$0")" && pwd)
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
servers_dir=$VANTREL_SERVERS_DIR
certs_dir=${VANTREL_CERTS_DIR:-$servers_dir/certs}
state=$servers_dir/postfix
etc=$state/etc
logfile=$state/maillog
dovecot_run=$servers_dir/dovecot/run
smtp_port=${VANTREL_SMTP_PORT:-$((VANTREL_PORT_BASE + 5))}
submission_port=${VANTREL_SUBMISSION_PORT:-$((VANTREL_PORT_BASE + 6))}
smtps_port=${VANTREL_SMTPS_PORT:-$((VANTREL_PORT_BASE + 7))}
closed_port=${VANTREL_BOUNCE_CLOSED_PORT:-$((VANTREL_PORT_BASE + 45))}
wait_seconds=${VANTREL_SERVERS_WAIT:-20}

say() { echo "postfix.sh: $*"; }
fail() {
    echo "postfix.sh: $*" >&2
    exit 1
}

find_postfix() {
    local d
    for d in "$(command -v postfix 2>/dev/null || true)" /usr/sbin/postfix; do
        if [ -n "$d" ] && [ -x "$d" ]; then
            echo "$d"
            return 0
        fi
    done
    fail "postfix not found; install the Debian package postfix"
}

greets() {
    local port=$1 line=
    { exec 3<>"/dev/tcp/127.0.0.1/$port"; } 2>/dev/null || return 1
    IFS= read -r -t 3 line <&3 || true
    exec 3<&- 3>&-
    [[ $line == "220 "* ]]
}

accepts() {
    { exec 3<>"/dev/tcp/127.0.0.1/$1"; } 2>/dev/null || return 1
    exec 3<&- 3>&-
}

answers() { greets "$smtp_port" && greets "$submission_port" && accepts "$smtps_port"; }

running() { [ -f "$etc/main.cf" ] && postfix -c "$etc" status >/dev/null 2>&1; }

do_wait() {
    local deadline=$((SECONDS + wait_seconds))
    while ((SECONDS < deadline)); do
        if answers; then
            say "answering on 127.0.0.1 ports $smtp_port $submission_port $smtps_port"
            return 0
        fi
        sleep 0.2
    done
    [ -f "$logfile" ] && tail -n 20 "$logfile" >&2
    fail "no answer within $wait_seconds s on ports $smtp_port $submission_port $smtps_port"
}

write_config() {
    mkdir -p "$etc" "$state/queue" "$state/data"
    cat >"$etc/main.cf" <<CONF
# Private test MTA written by tests/servers/postfix.sh; every path is under $state.
compatibility_level = 3.6
queue_directory = $state/queue
data_directory = $state/data
command_directory = /usr/sbin
daemon_directory = /usr/lib/postfix/sbin
meta_directory = /etc/postfix
shlib_directory = /usr/lib/postfix
mail_owner = postfix
setgid_group = postdrop
maillog_file = $logfile
maillog_file_prefixes = $state
myhostname = mail.example.test
mydomain = example.test
myorigin = \$mydomain
mydestination =
relayhost =
relay_domains =
inet_interfaces = 127.0.0.1
inet_protocols = ipv4
mynetworks = 127.0.0.0/8
smtpd_banner = \$myhostname ESMTP Vantrel test MTA
biff = no
alias_maps =
alias_database =
local_header_rewrite_clients =
smtputf8_enable = no
message_size_limit = 52428800
default_process_limit = 20
smtpd_client_connection_count_limit = 0
smtpd_client_connection_rate_limit = 0
smtpd_client_message_rate_limit = 0
smtpd_client_recipient_rate_limit = 0
smtpd_recipient_limit = 1000
smtpd_error_sleep_time = 0
smtpd_soft_error_limit = 1000
smtpd_hard_error_limit = 1000
virtual_mailbox_domains = example.test bounce.test
virtual_mailbox_maps = regexp:$etc/mailboxes
virtual_alias_maps = regexp:$etc/aliases
virtual_transport = lmtp:unix:$dovecot_run/lmtp
transport_maps = regexp:$etc/transport
# Deferred mail is retried every second, its sender warned after a second, and it is returned
# after ten minutes, so that the queue does not keep the bounce domain's deferred mail.
delay_warning_time = 1s
maximal_queue_lifetime = 10m
queue_run_delay = 1s
minimal_backoff_time = 1s
maximal_backoff_time = 2s
# One LMTP transaction per recipient, so that every accepted recipient gets its own copy even
# when aliases lead several to the same mailbox.
lmtp_destination_recipient_limit = 1
unknown_virtual_mailbox_reject_code = 550
# A Return-Path field in the client's text stays where it is (postfix drops it by default), so
# that the delivered text can be compared whole with what the client sent.
message_drop_headers = bcc, content-length, resent-bcc
smtpd_relay_restrictions = permit_mynetworks, permit_sasl_authenticated, reject_unauth_destination
smtpd_sasl_auth_enable = yes
smtpd_sasl_type = dovecot
smtpd_sasl_path = $dovecot_run/auth-postfix
smtpd_sasl_security_options = noanonymous
smtpd_tls_cert_file = $certs_dir/server.pem
smtpd_tls_key_file = $certs_dir/server.key
smtpd_tls_security_level = may
smtpd_tls_protocols = >=TLSv1.2
smtpd_tls_mandatory_protocols = >=TLSv1.2
smtpd_tls_loglevel = 1
CONF
    cat >"$etc/master.cf" <<CONF
# service type private unpriv chroot wakeup maxproc command
127.0.0.1:$smtp_port inet n - n - - smtpd
127.0.0.1:$submission_port inet n - n - - smtpd
  -o smtpd_tls_security_level=encrypt
  -o smtpd_tls_auth_only=yes
127.0.0.1:$smtps_port inet n - n - - smtpd
  -o smtpd_tls_wrappermode=yes
  -o smtpd_tls_security_level=encrypt
pickup unix n - n 60 1 pickup
cleanup unix n - n - 0 cleanup
qmgr unix n - n 300 1 qmgr
tlsmgr unix - - n 1000? 1 tlsmgr
rewrite unix - - n - - trivial-rewrite
bounce unix - - n - 0 bounce
defer unix - - n - 0 bounce
trace unix - - n - 0 bounce
verify unix - - n - 1 verify
flush unix n - n 1000? 0 flush
proxymap unix - - n - - proxymap
proxywrite unix - - n - 1 proxymap
smtp unix - - n - - smtp
relay unix - - n - - smtp
showq unix n - n - - showq
error unix - - n - - error
retry unix - - n - - error
discard unix - - n - - discard
lmtp unix - - n - - lmtp
anvil unix - - n - 1 anvil
scache unix - - n - 1 scache
postlog unix-dgram n - n - 1 postlogd
CONF
    printf '/^vtuser@example\\.test$/ OK\n/^list[0-9]+@example\\.test$/ OK\n/@bounce\\.test$/ OK\n' \
        >"$etc/mailboxes"
    printf '/^deferred@bounce\\.test$/ smtp:[127.0.0.1]:%s\n' "$closed_port" >"$etc/transport"
    printf '/^list[0-9]+@example\\.test$/ vtuser@example.test\n' >"$etc/aliases"
}

case ${1:-} in
start)
    postfix=$(find_postfix)
    [ "$(id -u)" -eq 0 ] || fail "a private postfix runs only as root"
    [[ $state =~ ^[A-Za-z0-9._/-]+$ && $certs_dir =~ ^[A-Za-z0-9._/-]+$ ]] ||
        fail "VANTREL_SERVERS_DIR and VANTREL_CERTS_DIR may hold only letters, digits and ._/-"
    for p in "$smtp_port" "$submission_port" "$smtps_port" "$closed_port"; do
        [[ $p =~ ^[0-9]+$ ]] && ((p >= 1 && p <= 65535)) || fail "not a port number: $p"
    done
    if running; then
        say "already running"
        do_wait
        exit 0
    fi
    bash "$here/certs.sh" "$certs_dir" >/dev/null
    bash "$here/dovecot.sh" status >/dev/null 2>&1 || bash "$here/dovecot.sh" start >/dev/null
    [ -S "$dovecot_run/lmtp" ] || fail "dovecot has no LMTP socket; install dovecot-lmtpd and restart dovecot.sh"
    write_config
    chown postfix "$state/data"
    : >>"$logfile"
    "$postfix" -c "$etc" check >/dev/null 2>&1 || true
    "$postfix" -c "$etc" start >/dev/null 2>&1 || {
        tail -n 20 "$logfile" >&2
        fail "postfix did not start (log: $logfile)"
    }
    do_wait
    ;;
stop)
    if running; then
        postfix -c "$etc" stop >/dev/null 2>&1 || true
        deadline=$((SECONDS + 15))
        while running && ((SECONDS < deadline)); do sleep 0.2; done
        say "stopped"
    else
        say "not running"
    fi
    ;;
status)
    if running && answers; then
        say "running on 127.0.0.1 ports $smtp_port $submission_port $smtps_port"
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
