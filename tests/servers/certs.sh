#!/usr/bin/env bash
# Makes a throw-away test CA and a server certificate for localhost / 127.0.0.1 with openssl.
#
#   tests/servers/certs.sh [DIR]
#
# DIR defaults to $VANTREL_CERTS_DIR, else $VANTREL_SERVERS_DIR/certs.
# Writes ca.pem, ca.key, server.pem (leaf then CA), server.key. Existing files are kept while
# they still verify and stay valid for another day; otherwise all four are made again.
# Nothing is ever written into the system trust store.
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
servers_dir=$VANTREL_SERVERS_DIR
dir=${1:-${VANTREL_CERTS_DIR:-$servers_dir/certs}}

command -v openssl >/dev/null || { echo "certs.sh: openssl not found (apt-get install openssl)" >&2; exit 1; }

# Directories made here stay traversable for the servers' system users; keys get 0600 below.
umask 022
mkdir -p "$dir"
cd "$dir"

# Keeps the current set when it is complete, chains to its CA and does not expire within a day.
if [ -s ca.pem ] && [ -s ca.key ] && [ -s server.pem ] && [ -s server.key ] &&
    openssl verify -CAfile ca.pem server.pem >/dev/null 2>&1 &&
    openssl x509 -in server.pem -noout -checkend 86400 >/dev/null 2>&1 &&
    openssl x509 -in ca.pem -noout -checkend 86400 >/dev/null 2>&1; then
    echo "certs.sh: keeping the certificates in $dir"
    exit 0
fi

umask 077
work=$(mktemp -d "$dir/.make-XXXXXX")
trap 'rm -rf "$work"' EXIT

openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 825 \
    -keyout "$work/ca.key" -out "$work/ca.pem" \
    -subj "/O=Vantrel Tests/CN=Vantrel Test CA" \
    -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -addext "subjectKeyIdentifier=hash" 2>/dev/null

openssl req -new -newkey rsa:2048 -nodes -sha256 \
    -keyout "$work/server.key" -out "$work/server.csr" \
    -subj "/O=Vantrel Tests/CN=localhost" 2>/dev/null

cat >"$work/server.ext" <<'EXT'
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth
subjectAltName=DNS:localhost,IP:127.0.0.1
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
EXT

openssl x509 -req -sha256 -days 825 -in "$work/server.csr" \
    -CA "$work/ca.pem" -CAkey "$work/ca.key" -CAcreateserial \
    -extfile "$work/server.ext" -out "$work/server-leaf.pem" 2>/dev/null
cat "$work/server-leaf.pem" "$work/ca.pem" >"$work/server.pem"

openssl verify -CAfile "$work/ca.pem" "$work/server-leaf.pem" >/dev/null

# Certificates are public; keys stay readable by their owner only.
chmod 0644 "$work/ca.pem" "$work/server.pem"
chmod 0600 "$work/ca.key" "$work/server.key"
for f in ca.key ca.pem server.key server.pem; do
    mv -f "$work/$f" "$dir/$f"
done
echo "certs.sh: made a test CA and a server certificate in $dir"
