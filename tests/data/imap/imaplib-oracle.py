#!/usr/bin/env python3
"""What Python's imaplib reads from an IMAP server (RFC 3501), for the IMAP client's interop
tests. TLS is "1" for implicit TLS checked against the CA file, "0" for plain.

  imaplib-oracle.py list HOST PORT TLS CA USER PASSWORD
      the raw answer to LIST "" * on standard output
  imaplib-oracle.py dump HOST PORT TLS CA USER PASSWORD MAILBOX DIR
      every message of the mailbox (examined, so nothing is marked seen) into DIR: UID.body
      (BODY.PEEK[]), UID.header (BODY.PEEK[HEADER]) and UID.meta, lines of
          seq N | uid N | size N | flags TEXT | date TEXT | attachment NAME<TAB>SIZE
      where the attachments are the named top-level parts that a small s-expression reader
      finds in BODYSTRUCTURE (file names by RFC 2231 through Python's email.utils); the UIDs
      of SEARCH ALL go to DIR/search, one a line
"""
import email.utils
import imaplib
import os
import ssl
import sys


class RawImap:
    """imaplib with every byte it reads kept, so that an answer can be seen as it came."""

    def __init__(self, host, port, tls, ca):
        base = imaplib.IMAP4
        kwargs = {}
        if tls == "1":
            base = imaplib.IMAP4_SSL
            kwargs["ssl_context"] = ssl.create_default_context(cafile=ca)

        class Tee(base):
            raw = b""

            def readline(self):
                line = super().readline()
                self.raw += line
                return line

            def read(self, size):
                data = super().read(size)
                self.raw += data
                return data

        self.imap = Tee(host, int(port), **kwargs)


def wire(data):
    """The text of a FETCH answer item as it came: literal tuples joined back with CR LF."""
    out = b""
    for item in data:
        if isinstance(item, tuple):
            out += item[0] + b"\r\n" + item[1]
        elif item is not None:
            out += item
    return out


def parse(text, i=0):
    """One value at i: a list, quoted string, literal or atom (NIL is None). Returns the value
    and the position after it."""
    while text[i:i + 1] in (b" ", b"\r", b"\n"):
        i += 1
    c = text[i:i + 1]
    if c == b"(":
        items = []
        i += 1
        while True:
            while text[i:i + 1] == b" ":
                i += 1
            if text[i:i + 1] == b")":
                return items, i + 1
            value, i = parse(text, i)
            items.append(value)
    if c == b'"':
        out = b""
        i += 1
        while text[i:i + 1] != b'"':
            if text[i:i + 1] == b"\\":
                i += 1
            out += text[i:i + 1]
            i += 1
        return out.decode("utf-8", "surrogateescape"), i + 1
    if c == b"{":
        end = text.index(b"}", i)
        n = int(text[i + 1:end])
        start = end + 3
        return text[start:start + n].decode("utf-8", "surrogateescape"), start + n
    end = i
    while end < len(text) and text[end:end + 1] not in (b" ", b"(", b")", b"\r", b"\n"):
        end += 1
    atom = text[i:end].decode()
    return (None if atom.upper() == "NIL" else atom), end


def file_name(params):
    if not isinstance(params, list):
        return ""
    pairs = [(params[k].lower(), params[k + 1] or "") for k in range(0, len(params) - 1, 2)]
    for name, value in email.utils.decode_params([("x", "")] + pairs)[1:]:
        if name == "filename":
            # decode_params leaves the value quoted, as Message.get_param(unquote=False) has it.
            if isinstance(value, tuple):
                value = (value[0], value[1], email.utils.unquote(value[2]))
            return email.utils.collapse_rfc2231_value(value)
    return ""


def attachments(body):
    """The named top-level parts of a multipart body: (name, size)."""
    found = []
    if not isinstance(body, list) or not body or not isinstance(body[0], list):
        return found
    for part in body:
        if not isinstance(part, list):
            break
        if not part:
            continue
        size, has_size = 0, True
        if isinstance(part[0], list):
            k = 0
            while k < len(part) and isinstance(part[k], list):
                k += 1
            dsp = part[k + 2] if k + 2 < len(part) else None
        else:
            kind = (part[0] or "").lower()
            sub = (part[1] or "").lower() if len(part) > 1 else ""
            md5 = 8 if kind == "text" else 10 if (kind, sub) == ("message", "rfc822") else 7
            dsp = part[md5 + 1] if md5 + 1 < len(part) else None
            has_size = len(part) > 6 and isinstance(part[6], str) and part[6].isdigit()
            size = int(part[6]) if has_size else 0
        if not isinstance(dsp, list) or not dsp or (dsp[0] or "").lower() not in (
                "attachment", "inline"):
            continue
        name = file_name(dsp[1] if len(dsp) > 1 else None)
        if not name:
            continue
        if not has_size:
            break
        found.append((name, size))
    return found


def item(answer, name):
    """The value of a FETCH item in a parsed "N (NAME VALUE ...)" answer."""
    values = answer[1]
    for k in range(0, len(values) - 1, 2):
        if values[k].upper() == name:
            return values[k + 1]
    return None


def fetch(imap, uid, items):
    typ, data = imap.uid("FETCH", uid, items)
    if typ != "OK":
        raise RuntimeError("FETCH failed: %r" % data)
    text = wire(data)
    seq, at = parse(text)
    values, _ = parse(text, at)
    return (seq, values), data


def dump(imap, mailbox, out):
    os.makedirs(out, exist_ok=True)
    typ, _ = imap.select('"%s"' % mailbox, readonly=True)
    if typ != "OK":
        raise RuntimeError("EXAMINE failed")
    typ, data = imap.uid("SEARCH", None, "ALL")
    uids = data[0].split()
    with open(os.path.join(out, "search"), "w") as f:
        for uid in uids:
            f.write(uid.decode() + "\n")
    for uid in uids:
        u = uid.decode()
        answer, _ = fetch(imap, u, "(UID RFC822.SIZE FLAGS INTERNALDATE BODYSTRUCTURE)")
        _, data = fetch(imap, u, "(BODY.PEEK[])")
        with open(os.path.join(out, u + ".body"), "wb") as f:
            f.write(data[0][1])
        _, data = fetch(imap, u, "(BODY.PEEK[HEADER])")
        with open(os.path.join(out, u + ".header"), "wb") as f:
            f.write(data[0][1])
        with open(os.path.join(out, u + ".meta"), "w", encoding="utf-8") as f:
            f.write("seq %s\n" % answer[0])
            f.write("uid %s\n" % item(answer, "UID"))
            f.write("size %s\n" % item(answer, "RFC822.SIZE"))
            f.write("flags %s\n" % " ".join(item(answer, "FLAGS") or []))
            f.write("date %s\n" % item(answer, "INTERNALDATE"))
            for name, size in attachments(item(answer, "BODYSTRUCTURE")):
                f.write("attachment %s\t%d\n" % (name, size))


def main():
    command = sys.argv[1]
    host, port, tls, ca, user, password = sys.argv[2:8]
    raw = RawImap(host, port, tls, ca)
    imap = raw.imap
    imap.login(user, password)
    if command == "list":
        imap.raw = b""
        imap.list('""', "*")
        sys.stdout.buffer.write(imap.raw)
    elif command == "dump":
        dump(imap, sys.argv[8], sys.argv[9])
    imap.logout()


if __name__ == "__main__":
    main()
