#!/usr/bin/env python3
"""A POP3 server (RFC 1939, RFC 5034) that misbehaves in one chosen way, for the POP3 client
tests. It listens on 127.0.0.1 on a port the system chooses, prints "port N" on its standard
output, and keeps every byte each client sends (plaintext, also under TLS) in
RECORD/session-N.raw, N counting connections from 1. With --tls it speaks TLS from the first
byte over memory BIOs, as tls-records.py does, so that it decides which bytes go into which TLS
record and TCP segment.

  pop3-script.py --mode MODE --record DIR [--tls --cert PEM --key KEY]

The mailbox holds MESSAGES (below); USER/PASS takes any user with the password "vtpass-1".
Modes:
  plain          a well-behaved server: each answer, its status line and every line of a
                 listing or message, in one TCP write (one TLS record under 16 KB)
  bytes          every byte of every answer in a TCP write (a TLS record) of its own
  lines          every line of every answer in a TCP write (a TLS record) of its own
  ntlm           AUTH NTLM is answered "+ " and each NTLM message with "+ " and the next one;
                 the AUTHENTICATE message is checked by ntlm-helper.py's NTLMv2 verifier
  dele-err       DELE is answered "-ERR"
  drop-retr      RETR sends its status line and half the message, then the connection closes
  endless-line   STAT is answered with a line that never ends (until the client leaves)
  endless-listing  LIST and UIDL are answered with listing lines that never end
  endless-data   RETR is answered with message lines that never end
  many           the mailbox holds eight messages of 40 KB instead, in well-behaved answers
  size-uidl      UIDLs carry ",S=<size>" after them, as a maildir file name does
  empty-message  RETR and TOP of message 1 answer an empty message: the "." line alone
"""
import argparse
import asyncio
import base64
import importlib.util
import os
import signal
import ssl

PASSWORD = "vtpass-1"

MESSAGES = [
    b"From: a@example.test\r\nSubject: first\r\n\r\nline one\r\n.\r\n..two dots\r\n.lead\r\n",
    b"From: b@example.test\r\nSubject: second\r\n\r\nbody\r\n\r\n\r\n\r\n",
    b"From: c@example.test\r\nSubject: third\r\nX-Long: " + b"x" * 300 + b"\r\n\r\n" +
    b"".join(b"body line %d\r\n" % i for i in range(40)),
]

UIDLS = [b"uid-first", b"uid-second", b"uid-" + b"7" * 90]


def load_ntlm():
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "ntlm-helper.py")
    spec = importlib.util.spec_from_file_location("ntlm_helper", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def stuffed(message):
    """The message as RETR sends it: lines that begin with "." get another one."""
    lines = message.split(b"\r\n")
    if lines and lines[-1] == b"":
        lines.pop()
    return b"".join((b"." + line if line.startswith(b".") else line) + b"\r\n"
                    for line in lines) + b".\r\n"


def top(message, count):
    """The header and the first `count` body lines of a message."""
    if not message:
        return b""
    head, _, body = message.partition(b"\r\n\r\n")
    lines = body.split(b"\r\n")
    if lines and lines[-1] == b"":
        lines.pop()
    return head + b"\r\n\r\n" + b"".join(line + b"\r\n" for line in lines[:count])


class Session:
    counter = 0

    def __init__(self, reader, writer, mode, record_dir, context):
        Session.counter += 1
        self.reader = reader
        self.writer = writer
        self.mode = mode
        self.record = open(os.path.join(record_dir, f"session-{Session.counter}.raw"), "ab")
        self.buffer = b""
        self.deleted = set()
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

    async def write(self, piece):
        """One TCP write, or one TLS record (records hold at most 16 KB)."""
        if self.tls is not None:
            for at in range(0, len(piece), 16384):
                self.tls.write(piece[at:at + 16384])
            piece = self.outgoing.read()
        self.writer.write(piece)
        await self.writer.drain()

    async def send(self, answer):
        if self.mode == "bytes":
            for i in range(len(answer)):
                await self.write(answer[i:i + 1])
        elif self.mode == "lines":
            for line in answer.splitlines(keepends=True):
                await self.write(line)
        else:
            await self.write(answer)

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

    def listed(self):
        return [n for n in range(1, len(MESSAGES) + 1) if n not in self.deleted]

    def message(self, number):
        if self.mode == "empty-message" and number == 1:
            return b""
        return MESSAGES[number - 1]

    def number(self, words, at=1):
        try:
            n = int(words[at])
        except (IndexError, ValueError):
            return None
        return n if n in self.listed() else None

    async def endless(self, first, line):
        await self.write(first)
        block = line * max(1, 65536 // len(line))
        while True:
            await self.write(block)

    async def run(self):
        if self.tls is not None:
            await self.handshake()
        await self.send(b"+OK script ready\r\n")
        while True:
            words = (await self.line()).decode("latin-1").strip().split(" ")
            command = words[0].upper()
            if not await self.command(command, words):
                return

    async def ntlm(self):
        helper = load_ntlm()
        await self.send(b"+ \r\n")
        negotiate = base64.b64decode((await self.line()).strip())
        challenge, server_challenge = helper.make_challenge(negotiate)
        await self.send(b"+ " + base64.b64encode(challenge) + b"\r\n")
        authenticate = base64.b64decode((await self.line()).strip())
        try:
            helper.verify(authenticate, [(negotiate, challenge, server_challenge)],
                          {"vtuser": PASSWORD})
        except helper.Refused:
            await self.send(b"-ERR [AUTH] Authentication failed.\r\n")
            return
        await self.send(b"+OK Logged in.\r\n")

    async def command(self, command, words):
        mode = self.mode
        if command == "QUIT":
            await self.send(b"+OK bye\r\n")
            return False
        if command == "USER":
            await self.send(b"+OK\r\n")
        elif command == "PASS":
            ok = len(words) > 1 and words[1] == PASSWORD
            await self.send(b"+OK Logged in.\r\n" if ok else b"-ERR [AUTH] Authentication failed.\r\n")
        elif command == "AUTH" and len(words) > 1 and words[1].upper() == "NTLM" and mode == "ntlm":
            await self.ntlm()
        elif command == "STAT":
            if mode == "endless-line":
                await self.endless(b"+OK ", b"9" * 1000)
            listed = self.listed()
            size = sum(len(stuffed(self.message(n))) - 3 for n in listed)
            await self.send(b"+OK %d %d\r\n" % (len(listed), size))
        elif command == "LIST":
            if mode == "endless-listing":
                await self.endless(b"+OK\r\n", b"1 100\r\n")
            await self.send(b"+OK\r\n" + b"".join(b"%d %d\r\n" % (n, len(stuffed(self.message(n))) - 3)
                                                   for n in self.listed()) + b".\r\n")
        elif command == "UIDL":
            if mode == "endless-listing":
                await self.endless(b"+OK\r\n", b"1 a\r\n")
            lines = b""
            for n in self.listed():
                uidl = UIDLS[n - 1]
                if mode == "size-uidl":
                    uidl += b",S=%d" % len(self.message(n))
                lines += b"%d %s\r\n" % (n, uidl)
            await self.send(b"+OK\r\n" + lines + b".\r\n")
        elif command in ("RETR", "TOP"):
            n = self.number(words)
            if n is None:
                await self.send(b"-ERR no such message\r\n")
                return True
            if mode == "endless-data" and command == "RETR":
                await self.endless(b"+OK\r\n", b"data line\r\n")
            text = self.message(n)
            if command == "TOP":
                count = int(words[2]) if len(words) > 2 else 0
                text = top(text, count)
            data = stuffed(text)
            if mode == "drop-retr" and command == "RETR":
                await self.write(b"+OK\r\n" + data[:len(data) // 2])
                return False
            await self.send(b"+OK\r\n" + data)
        elif command == "DELE":
            if mode == "dele-err":
                await self.send(b"-ERR not today\r\n")
                return True
            n = self.number(words)
            if n is None:
                await self.send(b"-ERR no such message\r\n")
                return True
            self.deleted.add(n)
            await self.send(b"+OK deleted\r\n")
        elif command == "RSET":
            self.deleted.clear()
            await self.send(b"+OK\r\n")
        elif command == "NOOP":
            await self.send(b"+OK\r\n")
        else:
            await self.send(b"-ERR unknown command\r\n")
        return True


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--mode", required=True)
    parser.add_argument("--record", required=True)
    parser.add_argument("--tls", action="store_true")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    args = parser.parse_args()
    if args.mode == "many":
        MESSAGES[:] = [b"From: m%d@example.test\r\nSubject: many %d\r\n\r\n" % (i, i) +
                       b"".join(b"line %05d of message %d %s\r\n" % (j, i, b"m" * 40)
                                for j in range(640)) for i in range(1, 9)]
        UIDLS[:] = [b"uid-many-%d" % i for i in range(1, 9)]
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
