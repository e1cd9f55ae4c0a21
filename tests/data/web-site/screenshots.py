#!/usr/bin/env python3
"""Renders two pages with headless chromium and compares the screenshots pixel by pixel.

    screenshots.py WORKDIR URL_A URL_B

Prints "OK" when the two images are equal, else what differs (exit status 1). Needs chromium
and Python's PIL (python3-pil). Each page gets a fresh profile under WORKDIR, so no cache or
history of one run colours the other.
"""
import os
import shutil
import subprocess
import sys

from PIL import Image, ImageChops


def shot(workdir, url, name):
    png = os.path.join(workdir, name + ".png")
    profile = os.path.join(workdir, name + "-profile")
    shutil.rmtree(profile, ignore_errors=True)
    command = [os.environ.get("VANTREL_CHROMIUM", "chromium"), "--headless", "--no-sandbox",
               "--disable-gpu", "--disable-dev-shm-usage", "--no-first-run",
               "--no-default-browser-check", "--disable-extensions", "--hide-scrollbars",
               "--allow-file-access-from-files", "--user-data-dir=" + profile,
               "--window-size=800,700", "--screenshot=" + png, url]
    try:
        subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=120, check=False)
    except subprocess.TimeoutExpired:
        return None, "chromium took too long on %s" % url
    if not os.path.exists(png):
        return None, "chromium made no screenshot of %s" % url
    return Image.open(png).convert("RGB"), None


workdir, url_a, url_b = sys.argv[1:4]
a, error_a = shot(workdir, url_a, "a")
b, error_b = shot(workdir, url_b, "b")
if error_a or error_b:
    print("\n".join(e for e in (error_a, error_b) if e))
    sys.exit(1)
if a.size != b.size:
    print("sizes differ: %s %s" % (a.size, b.size))
    sys.exit(1)
box = ImageChops.difference(a, b).getbbox()
if box:
    print("pixels differ within %s (screenshots in %s)" % (box, workdir))
    sys.exit(1)
print("OK")
