#!/bin/sh
# Writes the seed archives of the directory walker's fuzz target into fuzz/corpus/zip: small
# archives from Info-ZIP zip (plain, streamed, behind a program with and without zip -A),
# Python writing to a pipe (with a stored zip inside), bsdtar, 7-Zip (non-ASCII names and
# AES-128/256 entries, password "pw"), a comment-only archive and a truncated copy.
# Needs zip, python3, bsdtar and 7z. Usage: tests/data/zip/make_fuzz_seeds.sh (from the root).
set -eu
out=$(pwd)/fuzz/corpus/zip
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out" "$work/d/sub"
cd "$work"
printf 'hello hello hello hello\n' > d/a.txt
head -c 300 /dev/urandom > d/b.bin
: > d/sub/empty
printf 'x' > "d/sub/$(printf '\303\251t\303\251.txt')"
zip -qr "$out/info-zip.zip" d
zip -qr - d | cat > "$out/info-zip-streamed.zip"
head -c 200 /dev/urandom > stub
cat stub "$out/info-zip.zip" > "$out/prefixed.zip"
cp "$out/prefixed.zip" "$out/prefixed-adjusted.zip"
zip -qA "$out/prefixed-adjusted.zip"
cp "$out/info-zip.zip" inner.zip
python3 "$here/zip_to_pipe.py" . d/a.txt inner.zip | cat > "$out/python-pipe.zip"
bsdtar --format zip -cf "$out/bsdtar.zip" d
7z a -tzip "$out/7z.zip" d > /dev/null
7z a -tzip -mem=AES128 -ppw "$out/7z-aes128.zip" d/a.txt d/b.bin > /dev/null
7z a -tzip -mem=AES256 -mx=0 -ppw "$out/7z-aes256-stored.zip" d/a.txt > /dev/null
python3 -c "import zipfile; z = zipfile.ZipFile('$out/comment-only.zip', 'w'); z.comment = b'only a comment'; z.close()"
head -c 400 "$out/info-zip.zip" > "$out/truncated.zip"
