#!/usr/bin/env python3
"""An IMAP server (RFC 3501) that misbehaves in one chosen way, for the IMAP client tests. It
listens on 127.0.0.1 on a port the system chooses, prints "port N" on its standard output, and
keeps every byte each client sends (plaintext, also under TLS) in RECORD/session-N.raw, N
counting connections from 1. With --tls it speaks TLS from the first byte over memory BIOs, as
tls-records.py does, so that it decides which bytes go into which TLS record and TCP segment.

  imap-script.py --mode MODE --record DIR [--tls --cert PEM --key KEY]

Modes (every other command is answered OK; LOGOUT with BYE, then the connection closes):
  plain                     a plain well-behaved server
  logindisabled             the greeting's capability list names LOGINDISABLED
  capability-logindisabled  the CAPABILITY answer names LOGINDISABLED, the greeting names none
  login-bad                 LOGIN is answered BAD
  login-untagged            LOGIN is answered with untagged lines only, then the server leaves
  login-capability          LOGIN is answered with a CAPABILITY line before its tagged OK
  authenticate-no           AUTHENTICATE is answered NO
  bad-challenge             AUTHENTICATE CRAM-MD5 gets a challenge that is not base64; "*" is
                            answered BAD
  tagged-second-record      each answer's untagged lines go in one record (or segment), its
                            tagged line in a second one 200 ms later
  long-line                 FETCH is answered with a line of 40 records (or segments), 10 ms apart
  huge-literal              FETCH is answered with a literal of 2^40 bytes, of which 1000 come
  endless-line              FETCH is answered with a line that never ends (until the client
                            leaves, or 512 MiB)
  flags-after-literal       FETCH answers carry FLAGS, UID and RFC822.SIZE after the literal
  bye-greeting              the greeting is BYE, then the server leaves
  list-odd                  LIST names mailboxes holding blanks, quotes, backslashes, a bare "&"
                            and raw UTF-8 letters (one name as a literal), which dovecot refuses
"""
import argparse
import asyncio
import base64
import os
import signal
import ssl

MESSAGE = (b"From: script@example.test\r\nSubject: after the literal\r\n"
           b"X-Trap: FLAGS (\\Deleted) UID 99\r\n\r\nbody \\Draft\r\n")
HEADER = MESSAGE[:MESSAGE.index(b"\r\n\r\n") + 4]

DRAFTS = "Entw\u00fcrfe".encode("utf-8")
LIST_ODD = (b"* LIST (\\HasNoChildren) \"/\" \"with blank\"\r\n"
            b"* LIST (\\HasNoChildren) \"/\" \"quote\\\"d\"\r\n"
            b"* LIST (\\HasNoChildren) \"/\" \"back\\\\slash\"\r\n"
            b"* LIST (\\HasNoChildren) \"/\" \"a&b\"\r\n"
            b"* LIST (\\Marked) \"/\" {%d}\r\n%s\r\n"
            b"* LIST (\\Noselect) \"/\" \"&AMQ-rger\"\r\n") % (len(DRAFTS), DRAFTS)


class Session:
    counter = 0

    def __init__(self, reader, writer, mode, record_dir, context):
        Session.counter += 1
        self.reader = reader
        self.writer = writer
        self.mode = mode
        self.record = open(os.path.join(record_dir, f"session-{Session.counter}.raw"), "ab")
        self.buffer = b""
        self.tls = None
        if context is not None:
            self.incoming = ssl.MemoryBIO()
            self.outgoing = ssl.MemoryBIO()
            self.tls = context.wrap_bio(self.incoming, self.outgoing, server_side=True)

    async def receive(self):
        data = await self.reader.read(65536)
        if not data:
            raise ConnectionError("client left")
        return data

    async def flush(self):
        if self.tls is not None and self.outgoing.pending:
            self.writer.write(self.outgoing.read())
            await self.writer.drain()

    async def handshake(self):
        while True:
            try:
                self.tls.do_handshake()
                break
            except ssl.SSLWantReadError:
                await self.flush()
                self.incoming.write(await self.receive())
        await self.flush()

    async def send(self, *pieces, gap=0.0):
        """Each piece in a TLS record of its own (or a TCP write of its own), `gap` seconds
        apart."""
        for i, piece in enumerate(pieces):
            if i and gap:
                await asyncio.sleep(gap)
            if self.tls is not None:
                self.tls.write(piece)
                piece = self.outgoing.read()
            self.writer.write(piece)
            await self.writer.drain()

    async def more(self):
        data = await self.receive()
        if self.tls is not None:
            self.incoming.write(data)
            plain = b""
            while True:
                try:
                    plain += self.tls.read(65536)
                except ssl.SSLWantReadError:
                    break
                except ssl.SSLZeroReturnError:
                    raise ConnectionError("client closed the TLS session")
            data = plain
        self.record.write(data)
        self.record.flush()
        self.buffer += data

    async def line(self):
        while b"\r\n" not in self.buffer:
            await self.more()
        end = self.buffer.index(b"\r\n") + 2
        line, self.buffer = self.buffer[:end], self.buffer[end:]
        return line

    async def exact(self, count):
        while len(self.buffer) < count:
            await self.more()
        data, self.buffer = self.buffer[:count], self.buffer[count:]
        return data

    async def answer(self, tag, untagged, status="OK done"):
        tagged = f"{tag} {status}\r\n".encode()
        if self.mode == "tagged-second-record" and untagged:
            await self.send(untagged, tagged, gap=0.2)
        else:
            await self.send(untagged + tagged)

    async def run(self):
        if self.tls is not None:
            await self.handshake()
        if self.mode == "bye-greeting":
            await self.send(b"* BYE too busy\r\n")
            return
        if self.mode == "logindisabled":
            await self.send(b"* OK [CAPABILITY IMAP4rev1 LOGINDISABLED AUTH=CRAM-MD5] ready\r\n")
        elif self.mode == "capability-logindisabled":
            await self.send(b"* OK ready\r\n")
        else:
            await self.send(b"* OK [CAPABILITY IMAP4rev1 AUTH=CRAM-MD5] script ready\r\n")
        while True:
            line = await self.line()
            # A client literal ("{n}" at the end of the line) is invited, then read.
            while line.endswith(b"}\r\n") and b"{" in line:
                count = int(line[line.rindex(b"{") + 1:-3])
                await self.send(b"+ go ahead\r\n")
                line += await self.exact(count)
                line += await self.line()
            words = line.decode("utf-8", "replace").split(" ", 2)
            tag = words[0].strip()
            command = words[1].strip().upper() if len(words) > 1 else ""
            rest = words[2] if len(words) > 2 else ""
            if command == "UID":
                command = rest.split(" ", 1)[0].strip().upper()
            if not await self.command(tag, command, rest):
                return

    async def command(self, tag, command, rest):
        mode = self.mode
        if command == "LOGOUT":
            await self.answer(tag, b"* BYE bye\r\n")
            return False
        if command == "CAPABILITY":
            names = "IMAP4rev1 LOGINDISABLED" if mode == "capability-logindisabled" else \
                "IMAP4rev1 AUTH=CRAM-MD5"
            await self.answer(tag, f"* CAPABILITY {names}\r\n".encode())
        elif command == "LOGIN":
            if mode == "login-bad":
                await self.answer(tag, b"", "BAD Error in IMAP command LOGIN")
            elif mode == "login-untagged":
                await self.send(b"* OK not now\r\n* NO nothing here\r\n* BYE bye\r\n")
                return False
            elif mode == "login-capability":
                await self.answer(tag, b"* CAPABILITY IMAP4rev1 IDLE\r\n", "OK Logged in")
            else:
                await self.answer(tag, b"", "OK Logged in")
        elif command == "AUTHENTICATE":
            if mode == "authenticate-no":
                await self.answer(tag, b"", "NO [AUTHENTICATIONFAILED] not here")
                return True
            if mode == "bad-challenge":
                await self.send(b"+ !!not*base64!!\r\n")
            else:
                await self.send(b"+ " + base64.b64encode(b"<1.2@script.test>") + b"\r\n")
            response = await self.line()
            if response == b"*\r\n":
                await self.answer(tag, b"", "BAD Authentication canceled")
            else:
                await self.answer(tag, b"", "OK Logged in")
        elif command in ("SELECT", "EXAMINE"):
            await self.answer(tag, b"* 1 EXISTS\r\n* OK [UIDVALIDITY 7] ok\r\n",
                              "OK [READ-WRITE] done")
        elif command == "LIST":
            await self.answer(tag, LIST_ODD if mode == "list-odd" else
                              b"* LIST (\\HasNoChildren) \"/\" INBOX\r\n")
        elif command == "FETCH":
            return await self.fetch(tag, rest)
        else:
            await self.answer(tag, b"")
        return True

    async def fetch(self, tag, rest):
        mode = self.mode
        if mode == "long-line":
            line = b"* 1 FETCH (UID 7 FLAGS (\\Seen) X-PAD \"" + b"p" * 4000 + b"\")\r\n"
            step = -(-len(line) // 40)
            await self.send(*[line[i:i + step] for i in range(0, len(line), step)], gap=0.01)
            await self.answer(tag, b"")
        elif mode == "huge-literal":
            await self.send(b"* 1 FETCH (RFC822 {1099511627776}\r\n" + b"x" * 1000)
            await self.line()
            return False
        elif mode == "endless-line":
            await self.send(b"* 1 FETCH (X-ENDLESS ")
            block = b"y" * 65536
            for _ in range((512 << 20) // len(block)):
                await self.send(block)
            return False
        elif mode == "flags-after-literal":
            if "HEADER" in rest.upper():
                body = b"BODY[HEADER] {%d}\r\n%s" % (len(HEADER), HEADER)
            else:
                body = b"RFC822 {%d}\r\n%s" % (len(MESSAGE), MESSAGE)
            await self.answer(tag, b"* 1 FETCH (" + body + b" FLAGS (\\Seen \\Flagged) UID 42 "
                              b"RFC822.SIZE %d)\r\n" % len(MESSAGE))
        else:
            await self.answer(tag, b"* 1 FETCH (UID 5 FLAGS (\\Seen) RFC822 {%d}\r\n%s)\r\n" %
                              (len(MESSAGE), MESSAGE))
        return True


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--mode", required=True)
    parser.add_argument("--record", required=True)
    parser.add_argument("--tls", action="store_true")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    args = parser.parse_args()
    os.makedirs(args.record, exist_ok=True)
    context = None
    if args.tls:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.minimum_version = ssl.TLSVersion.TLSv1_2
        context.num_tickets = 0
        context.load_cert_chain(args.cert, args.key)

    async def serve(reader, writer):
        session = Session(reader, writer, args.mode, args.record, context)
        try:
            await session.run()
        except (ConnectionError, ssl.SSLError, OSError):
            pass
        finally:
            session.record.close()
            writer.close()

    server = await asyncio.start_server(serve, host="127.0.0.1", port=0)
    port = server.sockets[0].getsockname()[1]
    print(f"port {port}", flush=True)
    stop = asyncio.Event()
    loop = asyncio.get_running_loop()
    loop.add_signal_handler(signal.SIGTERM, stop.set)
    loop.add_signal_handler(signal.SIGINT, stop.set)
    await stop.wait()
    server.close()


if __name__ == "__main__":
    asyncio.run(main())
