# Sourced by the server scripts of tests/servers/ and by tools/run: the state directory and the
# block of ports of this checkout's test servers. Both derive from the checkout's path, so two
# checkouts on one machine run their servers side by side; the tests compute the same defaults
# (tests/support/TestServers.cpp, with the values tests/CMakeLists.txt derives the same way).
#   VANTREL_SERVERS_DIR  state root of the servers, default /tmp/vantrel-servers-<hash>
#   VANTREL_PORT_BASE    first port of the block of 100, default 10000 + 100 * (hash mod 200)
# where <hash> is the first 8 hex digits of the MD5 of the checkout's real path. Each server's
# own port variable (VANTREL_IMAP_PORT ...) still overrides its place in the block.
vantrel_checkout=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd -P)
vantrel_hash=$(printf '%s' "$vantrel_checkout" | md5sum | cut -c1-8)
export VANTREL_SERVERS_DIR=${VANTREL_SERVERS_DIR:-/tmp/vantrel-servers-$vantrel_hash}
export VANTREL_PORT_BASE=${VANTREL_PORT_BASE:-$((10000 + 100 * (16#$vantrel_hash % 200)))}
unset vantrel_checkout vantrel_hash
