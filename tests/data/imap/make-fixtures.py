#!/usr/bin/env python3
"""Writes the IMAP client's test messages into DIR with Python's email package; the interop
tests run it (nothing large is committed) and deliver the messages to dovecot.

  make-fixtures.py DIR
  make-fixtures.py --maildir MAILDIR [COUNT]
      files COUNT (default 2500) small messages straight into the maildir (RFC-less maildir
      format: tmp/ then cur/, owned like the maildir), "many 0001" ... as subjects; message N
      carries the maildir flags of N (S seen when N is odd, R answered every third, F flagged
      every fifth, T deleted every seventh, D draft every eleventh) and every tenth one a named
      attachment of N bytes

  big.eml          about 20 MB: a text part and a large base64 attachment
  crcrlf.eml       body lines that end in CR CR LF
  tagged.eml       body lines that begin with the tags a FETCH may carry ("aaab OK" ...)
  planted.eml      header fields that hold "* 9 FETCH (UID 3 FLAGS (\\Deleted))" and "{99}"
  attachments.eml  a text part, a nameless inline image, then "a (1).pdf", "smile :).txt" and
                   an RFC 2231 name
  script-*.eml     subjects (and bodies) in Cyrillic, Greek, Latin-2, Chinese, Korean, and
                   SHIFT_JIS and BIG5 texts whose characters have 0x5C trail bytes, each in its
                   charset
Every message has CR LF line ends.
"""
import os
import random
import sys
from email.message import EmailMessage
from email.policy import SMTP
from pathlib import Path


def base(subject):
    m = EmailMessage(policy=SMTP)
    m["From"] = "Fixture Sender <sender@example.test>"
    m["To"] = "vtuser@example.test"
    m["Subject"] = subject
    m["Message-ID"] = "<%s@fixtures.example.test>" % subject.replace(" ", "-")
    m["Date"] = "Tue, 02 Mar 2021 10:11:12 +0000"
    return m


def big():
    m = base("twenty megabytes")
    m.set_content("A large attachment follows.\n")
    rng = random.Random(20)
    m.add_attachment(rng.randbytes(15 * 1024 * 1024), maintype="application",
                     subtype="octet-stream", filename="large.bin")
    return m.as_bytes()


def crcrlf():
    m = base("cr cr lf")
    m.set_content("placeholder\n")
    head = m.as_bytes().split(b"\r\n\r\n", 1)[0]
    body = b"first line\r\r\nsecond line\r\r\n\r\r\nlast line\r\n"
    return head.replace(b"Content-Transfer-Encoding: 7bit", b"Content-Transfer-Encoding: 8bit") \
        + b"\r\n\r\n" + body


def tagged():
    m = base("tag lines")
    letters = "abcdefghijklmnopqrstuvwxyz"
    tags = ["aa" + a + b for a in "ab" for b in letters]
    lines = ["%s OK FETCH completed (fake)" % t for t in tags]
    lines += ["* 1 FETCH (FLAGS (\\Deleted))", ") ", "{5}"]
    m.set_content("\n".join(lines) + "\n")
    return m.as_bytes()


def planted():
    m = base("planted header")
    m["X-Trap"] = "* 9 FETCH (UID 3 FLAGS (\\Deleted))"
    m["X-Brace"] = "{99}"
    m["X-Paren"] = "FLAGS (\\Flagged) RFC822.SIZE 1 BODY[HEADER] {3}"
    m.set_content("The header tries to pass for protocol text.\n")
    return m.as_bytes()


def attachments():
    m = base("named parts")
    m.set_content("See the files.\n")
    m.add_attachment(b"GIF89a\x01\x00\x01\x00", maintype="image", subtype="gif",
                     disposition="inline")
    m.add_attachment(b"%PDF-1.4 fake\n", maintype="application", subtype="pdf",
                     filename="a (1).pdf")
    m.add_attachment("smile\n", filename="smile :).txt")
    m.add_attachment(b"EUR 1.10\n", maintype="application", subtype="octet-stream",
                     filename=("utf-8", "", "\u20ac rates.txt"))
    return m.as_bytes()


# The subject texts of the script fixtures: name, charset, text. "\u8868\u3092" and
# "\u8a31\u529f\u84cb" have 0x5C as the trail byte of each ideograph in SHIFT_JIS and BIG5.
SCRIPTS = [
    ("cyrillic", "iso-8859-5", "\u041f\u0440\u0438\u0432\u0435\u0442 \u043c\u0438\u0440"),
    ("greek", "iso-8859-7", "\u039a\u03b1\u03bb\u03b7\u03bc\u03ad\u03c1\u03b1"),
    ("latin2", "iso-8859-2", "Za\u017c\u00f3\u0142\u0107 g\u0119\u015bl\u0105"),
    ("chinese", "big5", "\u4e2d\u6587\u4e3b\u65e8"),
    ("korean", "euc-kr", "\ud55c\uad6d\uc5b4"),
    ("sjis", "shift_jis", "\u8868\u3092\u898b\u308b"),
    ("big5", "big5", "\u8a31\u529f\u84cb"),
]


def script(name, charset, text):
    m = base("script " + name)
    del m["Subject"]
    m["Subject"] = text
    m.set_content(text + "\n", charset=charset)
    return m.as_bytes()


def many(n):
    m = base("many %04d" % n)
    del m["Message-ID"]
    m["Message-ID"] = "<many-%04d@fixtures.example.test>" % n
    m.set_content("message %d\n" % n)
    if n % 10 == 0:
        m.add_attachment(bytes(n % 256 for _ in range(n)), maintype="application",
                         subtype="octet-stream", filename="part-%04d.bin" % n)
    return m.as_bytes()


def maildir_flags(n):
    flags = ""
    if n % 11 == 0:
        flags += "D"
    if n % 5 == 0:
        flags += "F"
    if n % 3 == 0:
        flags += "R"
    if n % 2 == 1:
        flags += "S"
    if n % 7 == 0:
        flags += "T"
    return flags


def file_into(maildir, count):
    st = os.stat(maildir)
    for n in range(1, count + 1):
        name = "1600000000.M%dP%d.fixtures" % (n, os.getpid())
        tmp = os.path.join(maildir, "tmp", name)
        with open(tmp, "wb") as f:
            f.write(many(n))
        if os.geteuid() == 0:
            os.chown(tmp, st.st_uid, st.st_gid)
        os.rename(tmp, os.path.join(maildir, "cur", name + ":2," + maildir_flags(n)))


def main():
    if sys.argv[1] == "--maildir":
        file_into(sys.argv[2], int(sys.argv[3]) if len(sys.argv) > 3 else 2500)
        return
    out = Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    for name, make in [("big", big), ("crcrlf", crcrlf), ("tagged", tagged),
                       ("planted", planted), ("attachments", attachments)]:
        (out / (name + ".eml")).write_bytes(make())
        print(name + ".eml")
    for name, charset, text in SCRIPTS:
        (out / ("script-" + name + ".eml")).write_bytes(script(name, charset, text))
        print("script-" + name + ".eml")


if __name__ == "__main__":
    main()
