#!/usr/bin/env bash
# Makes the certificates of the TLS tests with openssl, next to the test CA of certs.sh.
#
#   tests/servers/tls-certs.sh [DIR]
#
# DIR defaults to $VANTREL_CERTS_DIR, else $VANTREL_SERVERS_DIR/certs;
# the files go into DIR/tls. Server certificates (CN and SAN localhost, 127.0.0.1 unless said
# otherwise), each NAME.pem with NAME.key:
#   expired          issued by the test CA, valid in 2020 only
#   notyet           issued by the test CA, valid from 2090 on
#   wronghost        issued by the test CA for wrong.vantrel.test only
#   localhost-only   issued by the test CA for DNS localhost only (no IP address)
#   clientusage      issued by the test CA for client authentication only
#   selfsigned       signed by its own key
#   unknownca-server issued by unknown-ca (a CA no test trusts)
#   intermediate-server issued by intermediate-ca, which the test CA issued
# Client certificates: client-ca (a second CA), client (client-ca, clientAuth),
# client-serverusage (client-ca, serverAuth only), other-client (test CA, clientAuth).
# Personal stores (certificates and keys in one PEM file): store-client.pem holds other-client,
# client-serverusage, client (in that order) and client-ca; store-unrelated.pem holds
# other-client only.
# The set is kept while it was made for the current test CA and stays valid for another day.
# Nothing is ever written into the system trust store.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
servers_dir=$VANTREL_SERVERS_DIR
certs=${1:-${VANTREL_CERTS_DIR:-$servers_dir/certs}}
dir=$certs/tls

command -v openssl >/dev/null || { echo "tls-certs.sh: openssl not found (apt-get install openssl)" >&2; exit 1; }

umask 022
mkdir -p "$dir"
# Tests run in parallel and may all ask for the set at once.
exec 9>"$dir/.lock"
flock 9

bash "$here/certs.sh" "$certs" >/dev/null

stamp=$(openssl x509 -in "$certs/ca.pem" -noout -fingerprint -sha256)
if [ -f "$dir/.made-for" ] && [ "$(cat "$dir/.made-for")" = "$stamp" ] &&
    [ -s "$dir/store-unrelated.pem" ] && [ -s "$dir/intermediate-server.pem" ] &&
    openssl x509 -in "$dir/client.pem" -noout -checkend 86400 >/dev/null 2>&1; then
    echo "tls-certs.sh: keeping the certificates in $dir"
    exit 0
fi

umask 077
work=$(mktemp -d "$dir/.make-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/issued"
: >"$work/index.txt"
echo 1000 >"$work/serial"
cat >"$work/ca.cnf" <<EOF
[ ca ]
default_ca = test_ca
[ test_ca ]
database = $work/index.txt
new_certs_dir = $work/issued
serial = $work/serial
default_md = sha256
policy = any_name
unique_subject = no
email_in_dn = no
[ any_name ]
organizationName = optional
commonName = supplied
EOF

# ext NAME SAN EKU [CA]: an extension file for `issue`.
ext() {
    local name=$1 san=$2 eku=$3 ca=${4:-}
    {
        if [ -n "$ca" ]; then
            echo "basicConstraints=critical,CA:TRUE"
            echo "keyUsage=critical,keyCertSign,cRLSign"
        else
            echo "basicConstraints=critical,CA:FALSE"
            echo "keyUsage=critical,digitalSignature,keyEncipherment"
            echo "extendedKeyUsage=$eku"
        fi
        [ -n "$san" ] && echo "subjectAltName=$san"
        echo "subjectKeyIdentifier=hash"
    } >"$work/$name.ext"
}

# issue NAME CN ISSUER [openssl ca date options]: a P-256 key and a certificate for it.
issue() {
    local name=$1 cn=$2 issuer=$3
    shift 3
    openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
        -keyout "$work/$name.key" -out "$work/$name.csr" \
        -subj "/O=Vantrel Tests/CN=$cn" 2>/dev/null
    local cert key
    if [ "$issuer" = test-ca ]; then
        cert=$certs/ca.pem key=$certs/ca.key
    else
        cert=$work/$issuer.pem key=$work/$issuer.key
    fi
    local dates=("$@")
    [ ${#dates[@]} -eq 0 ] && dates=(-days 825)
    if [ "$issuer" = self ]; then
        openssl ca -batch -notext -config "$work/ca.cnf" -selfsign -keyfile "$work/$name.key" \
            -in "$work/$name.csr" -out "$work/$name.pem" -extfile "$work/$name.ext" \
            "${dates[@]}" 2>/dev/null
    else
        openssl ca -batch -notext -config "$work/ca.cnf" -cert "$cert" -keyfile "$key" \
            -in "$work/$name.csr" -out "$work/$name.pem" -extfile "$work/$name.ext" \
            "${dates[@]}" 2>/dev/null
    fi
}

local_san="DNS:localhost,IP:127.0.0.1"
ext expired "$local_san" serverAuth
issue expired localhost test-ca -startdate 20200101000000Z -enddate 20200601000000Z
ext notyet "$local_san" serverAuth
issue notyet localhost test-ca -startdate 20900101000000Z -enddate 20910101000000Z
ext wronghost "DNS:wrong.vantrel.test" serverAuth
issue wronghost wrong.vantrel.test test-ca
ext localhost-only "DNS:localhost" serverAuth
issue localhost-only localhost test-ca
ext clientusage "$local_san" clientAuth
issue clientusage localhost test-ca
ext selfsigned "$local_san" serverAuth
issue selfsigned localhost self
ext unknown-ca "" "" ca
issue unknown-ca "Vantrel Unknown CA" self
ext unknownca-server "$local_san" serverAuth
issue unknownca-server localhost unknown-ca
ext intermediate-ca "" "" ca
issue intermediate-ca "Vantrel Test Intermediate CA" test-ca
ext intermediate-server "$local_san" serverAuth
issue intermediate-server localhost intermediate-ca
ext client-ca "" "" ca
issue client-ca "Vantrel Test Client CA" self
ext client "" clientAuth
issue client vantrel-client client-ca
ext client-serverusage "" serverAuth
issue client-serverusage vantrel-client-serverusage client-ca
ext other-client "" clientAuth
issue other-client vantrel-other-client test-ca

cat "$work/other-client.pem" "$work/other-client.key" \
    "$work/client-serverusage.pem" "$work/client-serverusage.key" \
    "$work/client.pem" "$work/client.key" "$work/client-ca.pem" >"$work/store-client.pem"
cat "$work/other-client.pem" "$work/other-client.key" >"$work/store-unrelated.pem"

openssl verify -CAfile "$certs/ca.pem" "$work/wronghost.pem" >/dev/null
openssl verify -CAfile "$work/client-ca.pem" "$work/client.pem" >/dev/null
openssl verify -CAfile "$certs/ca.pem" -untrusted "$work/intermediate-ca.pem" \
    "$work/intermediate-server.pem" >/dev/null

names="expired notyet wronghost localhost-only clientusage selfsigned unknown-ca unknownca-server
       intermediate-ca intermediate-server client-ca client client-serverusage other-client"
for n in $names; do
    chmod 0644 "$work/$n.pem"
    chmod 0600 "$work/$n.key"
    mv -f "$work/$n.pem" "$work/$n.key" "$dir/"
done
chmod 0600 "$work/store-client.pem" "$work/store-unrelated.pem"
mv -f "$work/store-client.pem" "$work/store-unrelated.pem" "$dir/"
echo "$stamp" >"$dir/.made-for"
echo "tls-certs.sh: made the TLS test certificates in $dir"
