#!/usr/bin/env python3
"""Saves a served page as an MHT document in the form Internet Explorer wrote, with Python's
email and urllib modules.

    make_ie_mht.py URL OUT

The message's From field carries the marker of such documents. As that browser did, every
reference of the page (and of its frames and style sheets) is written as the absolute URL that
is also the Content-Location of its part; the <base> tag goes. A resource that cannot be fetched
keeps its absolute URL and gets no part; anchors are made absolute but not fetched.
"""
import email.encoders
import email.generator
import email.mime.base
import email.mime.multipart
import email.policy
import re
import sys
import urllib.error
import urllib.parse
import urllib.request

ATTRIBUTE = re.compile(r'(?i)(\s(?:src|href|background)\s*=\s*)("[^"]*"|\'[^\']*\'|[^\s>]+)')
CSS_URL = re.compile(r'(?i)(url\(\s*)("[^"]*"|\'[^\']*\'|[^)]*)(\s*\))')
CSS_IMPORT = re.compile(r'(?i)(@import\s+)("[^"]*"|\'[^\']*\')')
BASE = re.compile(r'(?i)<base\s[^>]*href\s*=\s*"([^"]*)"[^>]*>')
TAG = re.compile(r"<[a-zA-Z][^>]*>")

parts = {}  # absolute URL -> (content type, bytes), in order of first reference


def fetch(url):
    try:
        with urllib.request.urlopen(url) as response:
            return response.headers.get_content_type(), response.read()
    except (urllib.error.URLError, ValueError):
        return None, None


def absolute(base, ref):
    ref = ref.strip("\"'")
    if not ref or re.match(r"(?i)(file|mailto|javascript|cid|data|[a-z]):", ref):
        return ref
    return urllib.parse.urljoin(base, ref)


def package(url):
    """Fetches a resource once; HTML and CSS get their references made absolute."""
    if url in parts or not url.startswith(("http://", "https://")):
        return
    parts[url] = None
    ctype, data = fetch(url)
    if data is None:
        del parts[url]
        return
    if ctype == "text/html":
        data = rewrite_html(url, data.decode("latin-1")).encode("latin-1")
    elif ctype == "text/css" or url.endswith(".css"):
        data = rewrite_css(url, data.decode("latin-1")).encode("latin-1")
    parts[url] = (ctype, data)


def rewrite_css(base, css):
    def one(m):
        url = absolute(base, m.group(2))
        package(url)
        return m.group(1) + '"' + url + '"' + (m.group(3) if m.re.groups == 3 else "")
    return CSS_URL.sub(one, CSS_IMPORT.sub(one, css))


def rewrite_html(url, html):
    base = url
    found = BASE.search(html)
    if found:
        base = urllib.parse.urljoin(url, found.group(1))
        html = BASE.sub("", html)

    def tag(m):
        text = m.group(0)
        is_anchor = re.match(r"(?i)<a\s", text) is not None

        def attribute(a):
            ref = absolute(base, a.group(2))
            if not is_anchor:
                package(ref)
            return a.group(1) + '"' + ref + '"'
        return ATTRIBUTE.sub(attribute, text)
    html = TAG.sub(tag, html)
    return re.sub(r"(?is)(<style[^>]*>)(.*?)(</style>)",
                  lambda m: m.group(1) + rewrite_css(base, m.group(2)) + m.group(3), html)


page_url, out = sys.argv[1:3]
ctype, data = fetch(page_url)
if data is None:
    sys.exit("cannot fetch " + page_url)
page = rewrite_html(page_url, data.decode("latin-1"))

msg = email.mime.multipart.MIMEMultipart("related", type="text/html")
msg["From"] = "<Saved by Microsoft Internet Explorer 5>"
msg["Subject"] = "Vantrel test site"
msg.preamble = "This is a multi-part message in MIME format."
html_part = email.mime.base.MIMEBase("text", "html", charset="iso-8859-1")
html_part.set_payload(page.encode("latin-1"))
email.encoders.encode_quopri(html_part)
html_part["Content-Location"] = page_url
msg.attach(html_part)
for url, (ctype, data) in parts.items():
    maintype, subtype = ctype.split("/", 1)
    part = email.mime.base.MIMEBase(maintype, subtype)
    part.set_payload(data)
    email.encoders.encode_base64(part)
    part["Content-Location"] = url
    msg.attach(part)
with open(out, "wb") as f:
    email.generator.BytesGenerator(f, policy=email.policy.compat32.clone(linesep="\r\n")).flatten(msg)
