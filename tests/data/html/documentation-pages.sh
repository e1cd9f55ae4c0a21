#!/usr/bin/env bash
# Writes documentation-pages.txt: the HTML pages of the Debian documentation packages that
# .ci/run installs, one "package path" line per page, sorted. HtmlInterop.DocumentationPages
# checks exactly these pages, so a package installed for another reason changes nothing.
# Run it on a machine with the packages installed (Debian 12) after changing the list below.
set -euo pipefail
cd "$(dirname "$0")"

# The package .ci/run names, and the package that owns its pages.
sources=(
    "python3-doc python3.11-doc"
    "libimage-exiftool-perl libimage-exiftool-perl"
    "python3-aiosmtpd python3-aiosmtpd"
    "dnsmasq-base dnsmasq-base"
    "nettle-dev nettle-dev"
    "zlib1g-dev zlib1g-dev"
)
for source in "${sources[@]}"; do
    read -r named owner <<<"$source"
    dpkg-query -L "$owner" | grep -E '\.html?$' | while read -r path; do
        # Regular files only: a link would check the same page twice.
        if [ -f "$path" ] && [ ! -L "$path" ]; then
            echo "$named $path"
        fi
    done
done | LC_ALL=C sort -k2 >documentation-pages.txt
