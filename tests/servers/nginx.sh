#!/usr/bin/env bash
# Runs a private nginx on 127.0.0.1 for the HTTP client tests and benchmarks.
#
#   tests/servers/nginx.sh start | stop | status | wait
#
#   start    makes the test certificates if needed, writes the configuration and the files it
#            serves, starts nginx and waits until every port answers (a running server is left
#            alone)
#   stop     stops the server through its pid file and waits until it has exited
#   status   exit 0 when the server runs and every port answers, 1 otherwise
#   wait     waits (up to $VANTREL_SERVERS_WAIT seconds, default 20) until every port answers
#
# Ports, from $VANTREL_NGINX_PORT (default VANTREL_PORT_BASE + 52, env.sh) up:
#   +0  plain HTTP          +1  TLS with the server certificate of certs.sh
#   +2  TLS with the wrong-host certificate of tls-certs.sh (wrong.vantrel.test)
#   +3  plain HTTP that closes kept connections after 1 s idle
# Every server answers the same locations:
#   /small.txt /1mb.txt     static files (www/ in the state directory); text/plain is gzipped
#                           for clients that ask (the response is then chunked)
#   /r1 ... /r5             302 to /r0 ... /r4; /r0 is 200 "redirected"
#   /to-ip                  302 to the same port on 127.0.0.1 (/whoami)
#   /private/secret.txt     Basic auth, user vtuser, password vtpass-1
#   /set-cookie             sets vtplain=p1 (Path=/) and vtsecure=s1 (Secure)
#   /whoami                 200 "cookie=<Cookie> auth=<yes|no>"
#   /site/                  the web-archive test site (tests/data/web-site/; .html pages with
#                           nginx SSI for their own scheme and port); /site/moved is a 302 to
#                           /site/index.html, /site/private/ needs the Basic login below
#   /bench/                 the static files without access logging; /bench/cached/ the same
#                           with "expires 1h"
#   /cache/                 text files for the HTTP caches, each with its own freshness:
#                           expires.txt (expires 1s), lastmod.txt (Last-Modified ten days ago,
#                           no ETag), no-cache.txt, no-store.txt, private-max-age-0.txt,
#                           no-store-no-cache.txt, no-cache-must-revalidate.txt (those
#                           Cache-Control values), expires-0.txt ("Expires: 0"), cookie.txt
#                           (Set-Cookie with path and expiry), latin1.txt (ISO-8859-1 text,
#                           no charset); /cache/missing.txt is a 404
# Access log (access.log): "$connection $request_method $request_uri $status host=$host
# auth=<yes|no> cookie=\"$http_cookie\" inm=\"$http_if_none_match\"" per request; the
# Authorization value itself is never written.
#
# Environment: VANTREL_SERVERS_DIR (state root, default from env.sh; nginx keeps its
# configuration, pid, logs and files in ./nginx), VANTREL_CERTS_DIR, VANTREL_NGINX_PORT,
# VANTREL_SERVERS_WAIT. Debian's own nginx (its service and /etc/nginx) is not used.
set -euo pipefail
umask 022

here=$(cd "$(dirname "$0")" && pwd)
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
servers_dir=$VANTREL_SERVERS_DIR
certs=${VANTREL_CERTS_DIR:-$servers_dir/certs}
state=$servers_dir/nginx
conf=$state/nginx.conf
pidfile=$state/nginx.pid
base=${VANTREL_NGINX_PORT:-$((VANTREL_PORT_BASE + 52))}
wait_seconds=${VANTREL_SERVERS_WAIT:-20}

say() { echo "nginx.sh: $*"; }
fail() {
    echo "nginx.sh: $*" >&2
    exit 1
}

find_nginx() {
    local n
    for n in "$(command -v nginx 2>/dev/null || true)" /usr/sbin/nginx; do
        if [ -n "$n" ] && [ -x "$n" ]; then
            echo "$n"
            return 0
        fi
    done
    fail "nginx not found; install the Debian package nginx"
}

running_pid() {
    [ -s "$pidfile" ] || return 1
    local pid
    pid=$(tr -dc 0-9 <"$pidfile")
    [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null || return 1
    grep -q nginx "/proc/$pid/cmdline" 2>/dev/null || return 1
    echo "$pid"
}

accepts() {
    { exec 3<>"/dev/tcp/127.0.0.1/$1"; } 2>/dev/null || return 1
    exec 3<&- 3>&-
}

all_accept() {
    local i
    for i in 0 1 2 3; do
        accepts $((base + i)) || return 1
    done
}

do_wait() {
    local deadline=$((SECONDS + wait_seconds))
    while ((SECONDS < deadline)); do
        if running_pid >/dev/null && all_accept; then
            say "answering on 127.0.0.1 ports $base-$((base + 3))"
            return 0
        fi
        sleep 0.1
    done
    [ -f "$state/error.log" ] && tail -n 20 "$state/error.log" >&2
    fail "no answer within $wait_seconds s on ports $base-$((base + 3))"
}

write_files() {
    mkdir -p "$state/www/private" "$state/www/bench" "$state/tmp"
    printf 'hello from nginx\n' >"$state/www/small.txt"
    if [ ! -s "$state/www/1mb.txt" ]; then
        # seq stops with SIGPIPE once head has its 1 MiB.
        (seq -f "%015g vantrel nginx test line, gzip makes this much smaller" 1 20000 || true) |
            head -c 1048576 >"$state/www/1mb.txt.new"
        mv -f "$state/www/1mb.txt.new" "$state/www/1mb.txt"
    fi
    cp -f "$state/www/small.txt" "$state/www/1mb.txt" "$state/www/bench/"
    mkdir -p "$state/www/bench/cached" "$state/www/cache"
    head -c 10240 "$state/www/1mb.txt" >"$state/www/bench/10kb.txt"
    cp -f "$state/www/bench/10kb.txt" "$state/www/bench/cached/10kb.txt"
    local f
    for f in expires lastmod no-cache no-store private-max-age-0 no-store-no-cache \
        no-cache-must-revalidate expires-0 cookie; do
        printf 'cached document %s\n' "$f" >"$state/www/cache/$f.txt"
    done
    touch -d '10 days ago' "$state/www/cache/lastmod.txt"
    printf 'caf\351 cr\350me br\373l\351e \251 \275\n' >"$state/www/cache/latin1.txt"
    printf 'the secret\n' >"$state/www/private/secret.txt"
    rm -rf "$state/www/site"
    cp -R "$here/../data/web-site" "$state/www/site"
    printf 'vtuser:%s\n' "$(openssl passwd -apr1 vtpass-1)" >"$state/htpasswd"
    cat "$certs/tls/wronghost.pem" "$certs/ca.pem" >"$state/wronghost-chain.pem"
    cp -f "$certs/tls/wronghost.key" "$state/wronghost.key"
    chmod 0600 "$state/wronghost.key"
}

# The locations every server block shares.
locations() {
    cat <<LOC
        root $state/www;
        location = /r0 { return 200 "redirected\n"; }
        location = /r1 { return 302 /r0; }
        location = /r2 { return 302 /r1; }
        location = /r3 { return 302 /r2; }
        location = /r4 { return 302 /r3; }
        location = /r5 { return 302 /r4; }
        location = /to-ip { return 302 \$vt_scheme://127.0.0.1:\$server_port/whoami; }
        location /private/ {
            auth_basic "vantrel";
            auth_basic_user_file $state/htpasswd;
        }
        location /site/ { ssi on; }
        location = /site/moved { return 302 /site/index.html; }
        location /site/private/ {
            auth_basic "vantrel";
            auth_basic_user_file $state/htpasswd;
        }
        location = /set-cookie {
            add_header Set-Cookie "vtplain=p1; Path=/";
            add_header Set-Cookie "vtsecure=s1; Path=/; Secure";
            return 200 "cookies set\n";
        }
        location = /whoami { return 200 "cookie=\$http_cookie auth=\$vt_auth\n"; }
        location /bench/ { access_log off; }
        location /bench/cached/ { access_log off; expires 1h; }
        location = /cache/expires.txt { expires 1s; }
        location = /cache/lastmod.txt { etag off; }
        location = /cache/no-cache.txt { add_header Cache-Control "no-cache"; }
        location = /cache/no-store.txt { add_header Cache-Control "no-store"; }
        location = /cache/private-max-age-0.txt { add_header Cache-Control "private, max-age=0"; }
        location = /cache/no-store-no-cache.txt { add_header Cache-Control "no-store, no-cache"; }
        location = /cache/no-cache-must-revalidate.txt {
            add_header Cache-Control "no-cache, must-revalidate";
        }
        location = /cache/expires-0.txt { add_header Expires "0"; }
        location = /cache/cookie.txt {
            add_header Set-Cookie "vtcache=c1; Path=/cache; Expires=Wed, 21 Oct 2037 07:28:00 GMT";
            add_header Set-Cookie "vtsession=s2; Path=/";
        }
LOC
}

write_config() {
    local user_line=
    if [ "$(id -u)" -eq 0 ]; then
        user_line="user nobody nogroup;"
        chown nobody:nogroup "$state/tmp"
    fi
    cat >"$conf.new" <<CONF
# Private test server written by tests/servers/nginx.sh; every path is under $state.
$user_line
worker_processes 1;
daemon on;
pid $pidfile;
error_log $state/error.log warn;
events { worker_connections 256; }
http {
    default_type text/plain;
    types { text/plain txt; text/html html; text/css css; application/javascript js;
        image/gif gif; image/png png; }
    log_format vtlog '\$connection \$request_method \$request_uri \$status host=\$host auth=\$vt_auth cookie="\$http_cookie" inm="\$http_if_none_match"';
    access_log $state/access.log vtlog;
    map \$http_authorization \$vt_auth { "" no; default yes; }
    map \$https \$vt_scheme { on https; default http; }
    client_body_temp_path $state/tmp/body;
    proxy_temp_path $state/tmp/proxy;
    fastcgi_temp_path $state/tmp/fastcgi;
    uwsgi_temp_path $state/tmp/uwsgi;
    scgi_temp_path $state/tmp/scgi;
    sendfile on;
    tcp_nodelay on;
    keepalive_requests 1000000;
    keepalive_timeout 65s;
    gzip on;
    gzip_types text/plain;
    gzip_min_length 20;
    ssl_protocols TLSv1.2 TLSv1.3;
    server {
        listen 127.0.0.1:$base;
$(locations)
    }
    server {
        listen 127.0.0.1:$((base + 1)) ssl;
        ssl_certificate $certs/server.pem;
        ssl_certificate_key $certs/server.key;
$(locations)
    }
    server {
        listen 127.0.0.1:$((base + 2)) ssl;
        ssl_certificate $state/wronghost-chain.pem;
        ssl_certificate_key $state/wronghost.key;
$(locations)
    }
    server {
        listen 127.0.0.1:$((base + 3));
        keepalive_timeout 1s;
$(locations)
    }
}
CONF
    mv -f "$conf.new" "$conf"
}

do_start() {
    local nginx pid
    nginx=$(find_nginx)
    [[ $state =~ ^[A-Za-z0-9._/-]+$ && $certs =~ ^[A-Za-z0-9._/-]+$ ]] ||
        fail "VANTREL_SERVERS_DIR and VANTREL_CERTS_DIR may hold only letters, digits and ._/-"
    [[ $base =~ ^[0-9]+$ ]] && ((base >= 1 && base <= 65532)) || fail "not a port number: $base"
    if pid=$(running_pid); then
        say "already running (pid $pid)"
        do_wait
        return 0
    fi
    mkdir -p "$state"
    bash "$here/tls-certs.sh" "$certs" >/dev/null
    write_files
    write_config
    rm -f "$pidfile"
    "$nginx" -p "$state" -c "$conf" -e "$state/error.log" || {
        [ -f "$state/error.log" ] && tail -n 20 "$state/error.log" >&2
        fail "nginx did not start (log: $state/error.log)"
    }
    do_wait
}

do_stop() {
    local pid
    if ! pid=$(running_pid); then
        rm -f "$pidfile"
        say "not running"
        return 0
    fi
    kill -QUIT "$pid" 2>/dev/null || true
    local deadline=$((SECONDS + 15))
    while kill -0 "$pid" 2>/dev/null && ((SECONDS < deadline)); do
        sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then
        say "pid $pid did not stop within 15 s; killing it"
        kill -KILL "$pid" 2>/dev/null || true
    fi
    rm -f "$pidfile"
    say "stopped"
}

case ${1:-} in
start) do_start ;;
stop) do_stop ;;
status)
    running_pid >/dev/null && all_accept
    ;;
wait) do_wait ;;
*)
    echo "usage: $0 start|stop|status|wait" >&2
    exit 2
    ;;
esac
