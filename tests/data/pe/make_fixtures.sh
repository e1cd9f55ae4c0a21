#!/usr/bin/env bash
# Builds the executable fixtures of the executable editor's interop tests from probe.cpp and
# probe.rc with Debian 12's MinGW-w64 toolchain (g++-mingw-w64-i686-win32 12.2 and
# binutils-mingw-w64-i686 2.40), icoutils, osslsigncode and openssl. The results are committed
# beside this script, so the tests need none of these tools:
#   probe.exe      icon (two images) and an RCDATA resource INFO; GNU ld's default layout, with
#                  the base relocations (.reloc) after the resources (.rsrc)
#   plain.exe      the same program without resources
#   signed.exe     probe.exe signed by osslsigncode with a throwaway self-signed certificate
#   extra.exe      probe.exe with a data section (.extra) added after all the others
#   probe.ico      the icon (made here from generated PNG images)
# signed.exe and extra.exe differ from run to run (a new key, the time stamps of the signature
# and of objcopy); the others are the same each time.
set -euo pipefail
cd "$(dirname "$0")"
for tool in i686-w64-mingw32-g++ i686-w64-mingw32-windres i686-w64-mingw32-objcopy icotool \
    osslsigncode openssl python3; do
    command -v "$tool" >/dev/null || {
        echo "make_fixtures.sh: $tool is missing (g++-mingw-w64-i686-win32," \
            "binutils-mingw-w64-i686, icoutils, osslsigncode, openssl, python3)" >&2
        exit 1
    }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Two square PNG images (16 and 32 pixels) of a fixed pattern, made with Python's zlib.
python3 - "$work" <<'PY'
import struct, sys, zlib
def png(path, side, seed):
    rows = b''.join(b'\0' + bytes(((x * 7 + y * 13 + seed) & 0xFF for x in range(side * 4)))
                    for y in range(side))
    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))
    header = struct.pack('>IIBBBBB', side, side, 8, 6, 0, 0, 0)
    with open(path, 'wb') as f:
        f.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', header) + chunk(b'IDAT', zlib.compress(rows, 9))
                + chunk(b'IEND', b''))
png(sys.argv[1] + '/16.png', 16, 1)
png(sys.argv[1] + '/32.png', 32, 2)
PY
icotool -c -o probe.ico "$work/16.png" "$work/32.png"

rm -f probe.exe plain.exe signed.exe extra.exe
flags=(-O2 -s -static -Wl,--no-insert-timestamp)
i686-w64-mingw32-windres probe.rc -O coff -o "$work/probe.res"
i686-w64-mingw32-g++ "${flags[@]}" -o probe.exe probe.cpp "$work/probe.res"
i686-w64-mingw32-g++ "${flags[@]}" -o plain.exe probe.cpp

head -c 3000 /dev/zero | tr '\0' 'E' >"$work/extra.bin"
i686-w64-mingw32-objcopy --add-section .extra="$work/extra.bin" \
    --set-section-flags .extra=contents,alloc,load,data --change-section-address .extra=0x414000 \
    probe.exe extra.exe

openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj "/CN=Vantrel test signer" \
    -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
osslsigncode sign -certs "$work/cert.pem" -key "$work/key.pem" -h sha256 -n "probe" \
    -in probe.exe -out signed.exe >/dev/null
chmod 0755 probe.exe plain.exe signed.exe extra.exe
ls -l probe.exe plain.exe signed.exe extra.exe probe.ico
