#!/usr/bin/env python3
"""Checks a web archive of the test site with Python's email and html.parser modules.

    check_mht.py mht FILE          every "cid:" of the HTML and CSS names a part, each resource
                                   is one part, Content-Locations are absolute, types and
                                   encodings fit, frames are HTML parts, the print sheet is gone
    check_mht.py eml FILE ORIGINAL no script, iframe, comment or on* attribute, the DOCTYPE
                                   leads, "X-Unsent: 1", visible text equal to ORIGINAL's
    check_mht.py nounsent FILE     no X-Unsent field
    check_mht.py locations FILE    prints each part's Content-Location, one a line
    check_mht.py page FILE         prints the page's HTML

Prints "OK" when every check holds, else one problem a line (exit status 1).
"""
import email
import email.policy
import html.parser
import re
import sys

problems = []


def load(path):
    with open(path, "rb") as f:
        return email.message_from_binary_file(f, policy=email.policy.compat32)


def parts_of(msg):
    return [p for p in msg.walk() if not p.is_multipart()]


def text_of(part):
    data = part.get_payload(decode=True) or b""
    return data.decode(part.get_content_charset() or "latin-1", "replace")


class Visible(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.words, self.skip, self.found, self.decl_first = [], 0, [], None

    def handle_starttag(self, tag, attrs):
        if self.decl_first is None:
            self.decl_first = False
        if tag in ("script", "iframe"):
            self.found.append(tag)
        if tag in ("script", "style", "title"):
            self.skip += 1
        for name, _ in attrs:
            if name.lower().startswith("on"):
                self.found.append("%s attribute %s" % (tag, name))

    def handle_endtag(self, tag):
        if tag in ("script", "style", "title") and self.skip:
            self.skip -= 1

    def handle_comment(self, data):
        if not data.startswith("[if"):
            self.found.append("comment")

    def handle_decl(self, decl):
        if self.decl_first is None:
            self.decl_first = decl.upper().startswith("DOCTYPE")

    def handle_data(self, data):
        if self.decl_first is None and data.strip():
            self.decl_first = False
        if not self.skip:
            self.words.extend(data.split())


def visible(text):
    v = Visible()
    v.feed(text)
    return v


def check_mht(path):
    msg = load(path)
    if not msg.get_content_type() == "multipart/related":
        problems.append("not multipart/related: %s" % msg.get_content_type())
    parts = parts_of(msg)
    cids = {p["Content-ID"].strip("<>") for p in parts if p["Content-ID"]}
    locations = [p["Content-Location"] for p in parts[1:]]
    if len(locations) != len(set(locations)):
        problems.append("a resource is packaged twice: %s" % sorted(locations))
    for loc in locations:
        if not loc or not re.match(r"https?://", loc):
            problems.append("Content-Location not absolute: %r" % loc)
    for p in parts:
        ctype, cte = p.get_content_type(), (p["Content-Transfer-Encoding"] or "").lower()
        loc = p["Content-Location"] or ""
        if ctype.startswith("image/") and cte != "base64":
            problems.append("image %s in %s" % (loc, cte))
        if ctype == "text/html" and cte != "quoted-printable":
            problems.append("HTML %s in %s" % (loc, cte))
        if ctype == "text/html" or loc.endswith(".css"):
            for cid in re.findall(r"cid:([A-Za-z0-9-]+)", text_of(p)):
                if cid not in cids:
                    problems.append("cid:%s in %s names no part" % (cid, loc or "the page"))
    page = text_of(parts[0])
    if "print.css" in page:
        problems.append("the print sheet is still there")
    frames = [p for p in parts if (p["Content-Location"] or "").endswith("/frame.html")]
    if not frames or frames[0].get_content_type() != "text/html":
        problems.append("frame.html is no HTML part")
    for name, want in (("logo.gif", "image/gif"), ("pic.dat", "image/png"),
                       ("thumb.png", "image/png"), ("app.js", "application/octet-stream")):
        found = [p for p in parts if name in (p["Content-Location"] or "")]
        if len(found) != 1 or found[0].get_content_type() != want:
            problems.append("%s: %s" % (name, [q.get_content_type() for q in found]))


def check_eml(path, original):
    msg = load(path)
    if msg["X-Unsent"] != "1":
        problems.append("X-Unsent is %r" % msg["X-Unsent"])
    page = text_of(parts_of(msg)[0])
    v = visible(page)
    problems.extend("found %s" % f for f in v.found)
    if not v.decl_first:
        problems.append("the DOCTYPE does not lead")
    with open(original, "rb") as f:
        want = visible(f.read().decode("latin-1")).words
    if v.words != want:
        problems.append("visible text differs:\n  %s\n  %s" % (" ".join(v.words), " ".join(want)))
    if "nonstop" not in v.words:
        problems.append("nonstop lost")


mode = sys.argv[1]
if mode == "mht":
    check_mht(sys.argv[2])
elif mode == "eml":
    check_eml(sys.argv[2], sys.argv[3])
elif mode == "nounsent":
    if load(sys.argv[2])["X-Unsent"] is not None:
        problems.append("X-Unsent present")
elif mode == "page":
    sys.stdout.write(text_of(parts_of(load(sys.argv[2]))[0]))
    sys.exit(0)
elif mode == "locations":
    for p in parts_of(load(sys.argv[2])):
        print(p["Content-Location"] or "")
    sys.exit(0)
print("\n".join(problems) if problems else "OK")
sys.exit(1 if problems else 0)
