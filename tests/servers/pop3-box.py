#!/usr/bin/env python3
"""POP3 mailboxes of the dovecot test server (dovecot.sh), and what Python's poplib and email
make of them, for the POP3 client tests. Each POP3 test owns its user, so that no other test's
mail (the SMTP tests deliver to vtuser) reaches it.

  pop3-box.py fill USER --seeded | --small N | --sized N BYTES
      makes USER a mail user (dovecot.sh adduser), empties its INBOX and writes the messages
      into its maildir in one process, each as dovecot.sh deliver does (tmp/, then new/).
      --seeded: the 50 messages of seeded() (one of about 5.3 MB; lines "." and ".."; trailing
      blank lines; 8-bit text; attachments); --small N: N small messages; --sized N BYTES: N
      messages of about BYTES each (base64 lines), unless the INBOX holds N messages already.
  pop3-box.py dump USER DIR [--tls]
      what poplib gets from USER's INBOX, into DIR: stat, list, uidl (one line each), and per
      message N: top1-N, top20-N, retr-N (poplib's lines joined with CR LF, each line ended)
      and parsed-N (Python email's reading of the RETR text: see describe()).
  pop3-box.py delete USER N...
      poplib deletes the messages of those numbers, then QUIT.
  pop3-box.py filters
      one line per filter of FILTERS: the expression, a TAB, and the indices (from 0) of the
      seeded messages whose header the reference predicate keeps, separated by blanks.
Ports and paths come from tests/servers/env.sh, as for dovecot.sh.
"""
import base64
import email
import email.policy
import os
import poplib
import random
import ssl
import subprocess
import sys
import time
from email.message import EmailMessage

HERE = os.path.dirname(os.path.abspath(__file__))
PASSWORD = "vtpass-1"
BIG_INDEX = 17


def environment():
    out = subprocess.run(["bash", "-c", 'source "$0"; echo "$VANTREL_SERVERS_DIR"; '
                          'echo "$VANTREL_PORT_BASE"', os.path.join(HERE, "env.sh")],
                         check=True, capture_output=True, text=True).stdout.split()
    servers_dir, base = out[0], int(out[1])
    pop3 = int(os.environ.get("VANTREL_POP3_PORT", base + 2))
    pop3s = int(os.environ.get("VANTREL_POP3S_PORT", base + 3))
    return servers_dir, pop3, pop3s


def subject(i):
    return ("Special offer %d" % i, "Report %d" % i, "%d items" % i)[i % 3]


def seeded():
    """The 50 messages of the seeded box, as bytes with LF line ends (maildir's form)."""
    rng = random.Random(48)
    out = []
    for i in range(50):
        msg = EmailMessage()
        msg["From"] = "sender%d@example.test" % (i % 7)
        msg["To"] = "box@example.test"
        msg["Subject"] = subject(i)
        msg["X-Priority"] = str(i % 5)
        msg["Message-ID"] = "<seeded-%d@example.test>" % i
        msg["Date"] = "Mon, 07 Dec 2026 10:%02d:00 +0000" % i
        kind = i % 5
        tail = b""
        if i == BIG_INDEX:
            msg.set_content("The big one.\n")
            msg.add_attachment(rng.randbytes(4000000), maintype="application",
                               subtype="octet-stream", filename="big.bin")
        elif kind == 0:
            msg.set_content("line one\n.\n..\n.leading dot\n...\nlast\n", cte="7bit")
        elif kind == 1:
            msg.set_content("blank lines follow\n", cte="7bit")
            tail = b"\n\n\n"
        elif kind == 2:
            msg.set_content("Gr\u00fc\u00dfe aus K\u00f6ln \u2013 %d \u00e9t\u00e9\n" % i,
                            cte="8bit")
        elif kind == 3:
            msg.set_content("see the attachments\n")
            msg.add_attachment(rng.randbytes(3000 + 97 * i), maintype="application",
                               subtype="octet-stream", filename="data-%d.bin" % i)
            msg.add_attachment("notes %d\n" % i, filename="notes-%d.txt" % i)
        else:
            msg.set_content("plain alternative %d\n" % i)
            msg.add_alternative("<p>html alternative %d</p>\n" % i, subtype="html")
        out.append(msg.as_bytes(policy=email.policy.default.clone(linesep="\n")) + tail)
    return out


def small(n):
    return [b"From: small@example.test\nSubject: small %d\nMessage-ID: <small-%d@example.test>"
            b"\n\nbody %d\n" % (i, i, i) for i in range(n)]


def sized(n, size):
    rng = random.Random(size)
    out = []
    for i in range(n):
        body = base64_lines(rng.randbytes(size * 3 // 4))
        out.append(b"From: bench@example.test\nSubject: sized %d\nMessage-ID: <sized-%d@example.test>"
                   b"\nContent-Transfer-Encoding: base64\n\n%s" % (i, i, body))
    return out


def base64_lines(data):
    text = base64.b64encode(data)
    return b"".join(text[at:at + 76] + b"\n" for at in range(0, len(text), 76))


def holds(user, count):
    try:
        box = connect(user, False)
    except (OSError, poplib.error_proto):
        return False
    try:
        return box.stat()[0] == count
    finally:
        box.quit()


def fill(user, messages):
    dovecot = os.path.join(HERE, "dovecot.sh")
    subprocess.run(["bash", dovecot, "adduser", user], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["bash", dovecot, "clear", "--user", user], check=True,
                   stdout=subprocess.DEVNULL)
    servers_dir, _, _ = environment()
    maildir = os.path.join(servers_dir, "dovecot", "home", user, "Maildir")
    owner = os.stat(maildir)
    stamp = int(time.time())
    for i, message in enumerate(messages):
        # Names that sort in delivery order, so that the server numbers them in that order.
        name = "%d.M%06dP%d.vantrel" % (stamp, i, os.getpid())
        tmp = os.path.join(maildir, "tmp", name)
        with open(tmp, "wb") as f:
            f.write(message)
        if os.getuid() == 0:
            os.chown(tmp, owner.st_uid, owner.st_gid)
        os.chmod(tmp, 0o600)
        os.rename(tmp, os.path.join(maildir, "new", name))


def connect(user, tls):
    _, pop3, pop3s = environment()
    if tls:
        context = ssl.create_default_context(
            cafile=os.path.join(os.environ.get("VANTREL_CERTS_DIR", environment()[0] + "/certs"),
                                "ca.pem"))
        box = poplib.POP3_SSL("localhost", pop3s, context=context)
    else:
        box = poplib.POP3("127.0.0.1", pop3)
    box.user(user)
    box.pass_(PASSWORD)
    return box


def joined(lines):
    return b"".join(line + b"\r\n" for line in lines)


def describe(raw):
    """Python email's reading of a message: subject, sender, plain body, attachments."""
    msg = email.message_from_bytes(raw, policy=email.policy.default)
    body = msg.get_body(preferencelist=("plain",))
    text = body.get_content() if body is not None else ""
    lines = ["subject: %s" % msg["Subject"], "from: %s" % msg["From"].addresses[0].addr_spec,
             "body: %s" % text.replace("\r", "").rstrip("\n").replace("\n", "|")]
    for part in msg.iter_attachments():
        lines.append("attachment: %s %d" % (part.get_filename(),
                                            len(part.get_payload(decode=True))))
    return ("\n".join(lines) + "\n").encode("utf-8")


def dump(user, directory, tls):
    os.makedirs(directory, exist_ok=True)
    box = connect(user, tls)

    def write(name, data):
        with open(os.path.join(directory, name), "wb") as f:
            f.write(data)

    count, size = box.stat()
    write("stat", b"%d %d\n" % (count, size))
    write("list", joined(box.list()[1]))
    write("uidl", joined(box.uidl()[1]))
    for n in range(1, count + 1):
        write("top1-%d" % n, joined(box.top(n, 1)[1]))
        write("top20-%d" % n, joined(box.top(n, 20)[1]))
        retr = joined(box.retr(n)[1])
        write("retr-%d" % n, retr)
        write("parsed-%d" % n, describe(retr))
    box.quit()


def delete(user, numbers):
    box = connect(user, False)
    for n in numbers:
        box.dele(n)
    box.quit()


# Filters over the seeded messages' headers, each with the reference predicate it must agree
# with. The predicates get the header fields as Python email reads them.
FILTERS = [
    ('Subject like "*offer*"', lambda h: "offer" in h["Subject"].lower()),
    ('Subject like "report 4"', lambda h: h["Subject"].lower() == "report 4"),
    ('Subject contains "items" and X-Priority = "2"',
     lambda h: "items" in h["Subject"] and h["X-Priority"] == "2"),
    ('From = "sender3@example.test" or From = "sender5@example.test"',
     lambda h: h["From"] in ("sender3@example.test", "sender5@example.test")),
    ('not (Subject like "*offer*")', lambda h: "offer" not in h["Subject"].lower()),
    ('X-Priority', lambda h: h["X-Priority"] != "0"),
    ('X-Priority >= "3"', lambda h: h["X-Priority"] >= "3"),
    ('(From contains "sender1" or From contains "sender2") and not (Subject contains "Report")',
     lambda h: ("sender1" in h["From"] or "sender2" in h["From"]) and
     "report" not in h["Subject"].lower()),
    ('Missing-Field', lambda h: False),
    ('Subject != "7 items"', lambda h: h["Subject"] != "7 items"),
]


def filters():
    headers = [email.message_from_bytes(m, policy=email.policy.compat32) for m in seeded()]
    for text, keep in FILTERS:
        kept = [str(i) for i, h in enumerate(headers) if keep(h)]
        print("%s\t%s" % (text, " ".join(kept)))


def main(argv):
    if len(argv) >= 3 and argv[0] == "fill":
        if argv[2] == "--seeded":
            fill(argv[1], seeded())
        elif argv[2] == "--small" and len(argv) == 4:
            fill(argv[1], small(int(argv[3])))
        elif argv[2] == "--sized" and len(argv) == 5:
            if not holds(argv[1], int(argv[3])):
                fill(argv[1], sized(int(argv[3]), int(argv[4])))
        else:
            return usage()
    elif len(argv) >= 3 and argv[0] == "dump":
        dump(argv[1], argv[2], "--tls" in argv[3:])
    elif len(argv) >= 3 and argv[0] == "delete":
        delete(argv[1], [int(n) for n in argv[2:]])
    elif argv == ["filters"]:
        filters()
    else:
        return usage()
    return 0


def usage():
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
