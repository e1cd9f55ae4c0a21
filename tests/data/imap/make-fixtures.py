#!/usr/bin/env python3
"""Writes the IMAP client's test messages into DIR with Python's email package; the interop
tests run it (nothing large is committed) and deliver the messages to dovecot.

  make-fixtures.py DIR

  big.eml          about 20 MB: a text part and a large base64 attachment
  crcrlf.eml       body lines that end in CR CR LF
  tagged.eml       body lines that begin with the tags a FETCH may carry ("aaab OK" ...)
  planted.eml      header fields that hold "* 9 FETCH (UID 3 FLAGS (\\Deleted))" and "{99}"
  attachments.eml  a text part, a nameless inline image, then "a (1).pdf", "smile :).txt" and
                   an RFC 2231 name
Every message has CR LF line ends.
"""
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


def main():
    out = Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    for name, make in [("big", big), ("crcrlf", crcrlf), ("tagged", tagged),
                       ("planted", planted), ("attachments", attachments)]:
        (out / (name + ".eml")).write_bytes(make())
        print(name + ".eml")


if __name__ == "__main__":
    main()
