#!/usr/bin/env bash
# The self-extractor stub and its carrier, compress/sfx/SfxStubCarrier.cpp.
#   carrier.sh check    rebuilds the stub (twice, in two directories: the builds must be equal),
#                       checks it with check-stub.py and, when the installed MinGW packages are
#                       the ones PROVENANCE.md records, compares the carrier made from it with
#                       the committed one. With other versions nothing is compared (it says
#                       so) and the checks run on the fresh build. Exit 77: MinGW is missing.
#   carrier.sh update   rebuilds the stub, writes the carrier and PROVENANCE.md.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
mode=${1:-check}
packages=(g++-mingw-w64-i686-win32 binutils-mingw-w64-i686 mingw-w64-i686-dev)
carrier=$root/compress/sfx/SfxStubCarrier.cpp
provenance=$here/PROVENANCE.md

if ! command -v i686-w64-mingw32-g++ >/dev/null; then
    echo "SKIP: i686-w64-mingw32-g++ not found; install the Debian packages ${packages[*]}"
    exit 77
fi
installed() {
    dpkg-query -W -f='${Version}' "$1" 2>/dev/null || echo none
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$here/build.sh" "$work/stub.exe"
python3 "$here/make-carrier.py" "$work/stub.exe" "$work/SfxStubCarrier.cpp"

if [ "$mode" = update ]; then
    cp "$work/SfxStubCarrier.cpp" "$carrier"
    {
        echo "# The self-extractor stub: provenance"
        echo
        echo "compress/sfx/SfxStubCarrier.cpp is generated: \`tools/sfx-stub/carrier.sh update\` builds"
        echo "the stub with tools/sfx-stub/build.sh (its sources: tools/sfx-stub/src/, tools/sfx-stub/win32/"
        echo "and the library sources build.sh lists) and writes the carrier with make-carrier.py."
        echo "\`tools/sfx-stub/carrier.sh check\` (the CTest check \`sfx-stub.carrier\`, label sfx-stub)"
        echo "rebuilds and compares when the installed packages are these:"
        echo
        for p in "${packages[@]}"; do
            echo "- package: $p $(installed "$p")"
        done
        echo
        echo "Results:"
        echo
        echo "- stub: $(stat -c %s "$work/stub.exe") bytes, sha256 $(sha256sum <"$work/stub.exe" | cut -d' ' -f1)"
        echo "- carrier: sha256 $(sha256sum <"$carrier" | cut -d' ' -f1)"
    } >"$provenance"
    echo "carrier and provenance written"
    exit 0
fi

python=python3
for p in /usr/bin/python3 python3; do
    if "$p" -c 'import pefile' 2>/dev/null; then python=$p; break; fi
done
"$python" "$here/check-stub.py" "$work/stub.exe"

# The same sources in a second directory give the same bytes.
mkdir -p "$work/copy"
(cd "$root" && cp -r --parents foundation compress crypto platform include tools/sfx-stub "$work/copy/")
SFX_STUB_JOBS=${SFX_STUB_JOBS:-4} "$work/copy/tools/sfx-stub/build.sh" "$work/stub2.exe"
if ! cmp -s "$work/stub.exe" "$work/stub2.exe"; then
    echo "FAIL: two builds of the stub in two directories differ"
    exit 1
fi

same=yes
for p in "${packages[@]}"; do
    recorded=$(sed -n "s/^- package: $p //p" "$provenance")
    if [ "$recorded" != "$(installed "$p")" ]; then
        echo "$p: installed $(installed "$p"), recorded ${recorded:-none}"
        same=no
    fi
done
if [ "$same" != yes ]; then
    echo "The installed MinGW packages differ from the recorded ones: the carrier is not compared;"
    echo "the fresh build passed the stub checks."
    exit 0
fi
if ! cmp -s "$work/SfxStubCarrier.cpp" "$carrier"; then
    echo "FAIL: compress/sfx/SfxStubCarrier.cpp is stale (the stub's sources changed);"
    echo "run tools/sfx-stub/carrier.sh update and commit the result"
    exit 1
fi
echo "The carrier matches a fresh build of the stub."
