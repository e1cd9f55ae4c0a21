#!/usr/bin/env bash
# Builds the self-extractor stub, a 32-bit Windows GUI program (PE32, i386), with Debian 12's
# MinGW-w64 toolchain: g++-mingw-w64-i686-win32, binutils-mingw-w64-i686, mingw-w64-i686-dev.
#   tools/sfx-stub/build.sh OUT.exe
# The program is the stub's own sources (src/) over the library's inflater, AES, MD5, EasyCrypt
# and Zip directory walker, with win32/ standing in for the platform calls those make. The
# library's sources go into an archive first, so the linker takes only the objects the stub
# needs. The layout is the one the library's executable editor needs of a stub: the resources
# (one icon, number 1, and its group) in the last section, no base relocations, no time stamps;
# two builds of the same sources give the same bytes.
set -euo pipefail
out=${1:?usage: build.sh OUT.exe}
case $out in /*) ;; *) out=$PWD/$out ;; esac
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
for tool in i686-w64-mingw32-g++ i686-w64-mingw32-ar i686-w64-mingw32-windres python3; do
    command -v "$tool" >/dev/null || {
        echo "build.sh: $tool is missing (g++-mingw-w64-i686-win32, binutils-mingw-w64-i686," \
            "mingw-w64-i686-dev, python3)" >&2
        exit 1
    }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

library=$( (find foundation -name '*.cpp' ! -name VantrelBzip2.cpp
    ls compress/codecs/*.cpp compress/pipeline/*.cpp compress/zipformat/*.cpp crypto/ciphers/*.cpp
    ls compress/zip/ZipWalk.cpp compress/zip/ZipWalkEntry.cpp compress/zip/PwdProtect.cpp
    ls platform/files/FileTime.cpp platform/net/UrlResolver.cpp platform/system/CodePages.cpp
    ls platform/system/CpuFeatures.cpp platform/system/Fatal.cpp) | LC_ALL=C sort)
stub=$(ls tools/sfx-stub/src/*.cpp tools/sfx-stub/win32/*.cpp tools/sfx-stub/win32/platform/*.cpp |
    LC_ALL=C sort)
flags=(-std=c++20 -Os -msse2 -Wall -Wextra -Werror -ffunction-sections -fdata-sections
    "-ffile-prefix-map=$root=." -include tools/sfx-stub/win32/SingleThread.h
    -include tools/sfx-stub/win32/Posix.h -I.)
for src in $library $stub; do
    mkdir -p "$work/obj/$(dirname "$src")"
done
echo "$library" "$stub" | tr ' ' '\n' | grep . |
    xargs -P "${SFX_STUB_JOBS:-4}" -I{} i686-w64-mingw32-g++ "${flags[@]}" -c {} \
        -o "$work/obj/{}.o"
# Objects are named after their sources; the archive lists them in sorted order.
mapfile -t libobjs < <(echo "$library" | sed "s|^|$work/obj/|; s|$|.o|")
mapfile -t stubobjs < <(echo "$stub" | sed "s|^|$work/obj/|; s|$|.o|")
i686-w64-mingw32-ar rcsD "$work/libvantrel-stub.a" "${libobjs[@]}"

# The icon: two square images (16 and 32 pixels, 32-bit colour) of a fixed pattern.
python3 - "$work/stub.ico" <<'PY'
import struct, sys
def image(side, seed):
    header = struct.pack('<IiiHHIIiiII', 40, side, side * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = bytes(((x * 5 + y * 11 + seed * c) & 0xFF) if c < 3 else 0xFF
                   for y in range(side) for x in range(side) for c in range(4))
    mask = bytes(((side + 31) // 32) * 4 * side)
    return header + pixels + mask
images = [image(16, 3), image(32, 7)]
out = struct.pack('<HHH', 0, 1, len(images))
offset = 6 + 16 * len(images)
for side, data in zip((16, 32), images):
    out += struct.pack('<BBBBHHII', side, side, 0, 0, 1, 32, len(data), offset)
    offset += len(data)
open(sys.argv[1], 'wb').write(out + b''.join(images))
PY
printf '1 ICON "stub.ico"\n' >"$work/stub.rc"
(cd "$work" && i686-w64-mingw32-windres --input-format=rc --output-format=coff stub.rc stub.res.o)

i686-w64-mingw32-g++ -mwindows -static -s -Wl,--gc-sections \
    -Wl,--no-insert-timestamp,--disable-dynamicbase,--disable-reloc-section \
    -o "$work/stub.exe" "${stubobjs[@]}" "$work/stub.res.o" "$work/libvantrel-stub.a" -lshell32
mv "$work/stub.exe" "$out"
