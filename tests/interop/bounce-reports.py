#!/usr/bin/env python3
"""Delivery reports for the bounce classifier's checks.

  bounce-reports.py send SMTP_PORT IMAP_PORT USER PASSWORD OUTDIR
      Sends one message from USER@example.test to each failing address of postfix.sh's bounce
      domain (nobody-here, quota-full, deferred @bounce.test) through the test postfix, then
      fetches postfix's reports from USER's INBOX with imaplib (waiting up to 30 s) and writes
      each as OUTDIR/<local part>.eml.
  bounce-reports.py scan FILE...
      Prints "FILE ADDRESS..." per file: the addresses flufl.bounce's scan_message finds.
"""
import email
import imaplib
import os
import smtplib
import sys
import time
import uuid

FAILING = ["nobody-here", "quota-full", "deferred"]


def send(smtp_port, imap_port, user, password, outdir):
    token = uuid.uuid4().hex
    sender = user + "@example.test"
    with smtplib.SMTP("127.0.0.1", smtp_port) as smtp:
        for local in FAILING:
            rcpt = local + "@bounce.test"
            body = (f"From: {sender}\r\nTo: {rcpt}\r\nSubject: probe {token} {local}\r\n"
                    f"Message-ID: <{token}.{local}@example.test>\r\n\r\n" + "x" * 2000 + "\r\n")
            smtp.sendmail(sender, [rcpt], body)
    found = {}
    deadline = time.time() + 30
    while time.time() < deadline and len(found) < len(FAILING):
        imap = imaplib.IMAP4("127.0.0.1", imap_port)
        imap.login(user, password)
        imap.select("INBOX", readonly=True)
        _, data = imap.search(None, "TEXT", token)
        for num in data[0].split():
            _, parts = imap.fetch(num, "(BODY.PEEK[])")
            raw = parts[0][1]
            for local in FAILING:
                if f"{local}@bounce.test".encode() in raw and b"From: " + sender.encode() not in raw.split(b"\r\n\r\n", 1)[0]:
                    found[local] = raw
        imap.logout()
        if len(found) < len(FAILING):
            time.sleep(0.3)
    for local, raw in found.items():
        with open(os.path.join(outdir, local + ".eml"), "wb") as f:
            f.write(raw)
    missing = [l for l in FAILING if l not in found]
    if missing:
        print("no report for " + " ".join(missing), file=sys.stderr)
        return 1
    return 0


def scan(files):
    from flufl.bounce import scan_message
    for path in files:
        with open(path, "rb") as f:
            msg = email.message_from_binary_file(f)
        found = sorted(a.decode() if isinstance(a, bytes) else str(a) for a in scan_message(msg))
        print(" ".join([os.path.basename(path)] + found))
    return 0


if __name__ == "__main__":
    if sys.argv[1] == "send":
        sys.exit(send(int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], sys.argv[5], sys.argv[6]))
    sys.exit(scan(sys.argv[2:]))
