#!/usr/bin/env python3
"""An SMTP server (RFC 5321) on aiosmtpd that misbehaves in one chosen way, for the SMTP client
tests. It listens on 127.0.0.1 on a port the system chooses, prints "port N" on its standard
output, and keeps every byte each client sends (plaintext, also after STARTTLS) in
RECORD/session-N.raw, N counting connections from 1.

  smtp-script.py --mode MODE --record DIR [--cert PEM --key KEY] [--delay SECONDS] [--port N]

--port listens on that port instead (25 for the clients that always use it).

Modes:
  plain           EHLO without extensions (STARTTLS offered when a certificate is given)
  dsn             EHLO advertises DSN; MAIL FROM takes RET and ENVID, RCPT TO takes NOTIFY
  starttls-503    STARTTLS before EHLO is answered 503; after EHLO it works
  starttls-454    STARTTLS is answered 454
  inject          the STARTTLS 220 and the line "250 injected" go out in one segment
  multi-greeting  the greeting has three lines
  ehlo-502        EHLO is answered 502
  helo-502        EHLO and the first HELO are answered 502
  slow            every reply after the greeting waits --delay seconds (default 1.5)
  tls             TLS from the first byte (needs the certificate)
Needs python3-aiosmtpd.
"""
import argparse
import asyncio
import os
import re
import signal
import ssl
import sys

from aiosmtpd.smtp import SMTP

DSN_MAIL = re.compile(r"\s+(RET|ENVID)=\S*", re.IGNORECASE)
DSN_RCPT = re.compile(r"\s+(NOTIFY|ORCPT)=\S*", re.IGNORECASE)


class Handler:
    def __init__(self, mode):
        self.mode = mode

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        session.host_name = hostname
        if self.mode == "dsn":
            responses.insert(len(responses) - 1, "250-DSN")
        return responses

    async def handle_DATA(self, server, session, envelope):
        return "250 2.0.0 Ok: queued"


class ScriptSMTP(SMTP):
    counter = 0

    def __init__(self, mode, record, delay, **kwargs):
        self.mode = mode
        self.delay = delay
        self.helo_refused = 0
        ScriptSMTP.counter += 1
        self.record = open(os.path.join(record, f"session-{ScriptSMTP.counter}.raw"), "ab")
        super().__init__(Handler(mode), hostname="script.test", **kwargs)

    def data_received(self, data):
        self.record.write(data)
        self.record.flush()
        super().data_received(data)

    def connection_lost(self, error):
        self.record.close()
        super().connection_lost(error)

    async def push(self, status):
        if self.mode == "slow" and not (isinstance(status, str) and status.startswith("220 ")):
            await asyncio.sleep(self.delay)
        if self.mode == "multi-greeting" and status.startswith("220 script.test "):
            self._writer.write(b"220-script.test first line\r\n220-second line\r\n"
                               b"220 third line\r\n")
            await self._writer.drain()
            return
        if self.mode == "inject" and status == "220 Ready to start TLS":
            self._writer.write(b"220 Ready to start TLS\r\n250 injected\r\n")
            await self._writer.drain()
            return
        await super().push(status)

    async def smtp_EHLO(self, hostname):
        if self.mode in ("ehlo-502", "helo-502"):
            await self.push("502 5.5.1 EHLO not implemented")
            return
        await super().smtp_EHLO(hostname)

    async def smtp_HELO(self, hostname):
        if self.mode == "helo-502" and self.helo_refused == 0:
            self.helo_refused += 1
            await self.push("502 5.5.1 not that name")
            return
        await super().smtp_HELO(hostname)

    async def smtp_STARTTLS(self, arg):
        if self.mode == "starttls-454":
            await self.push("454 4.7.0 TLS not available due to temporary reason")
            return
        if self.mode == "starttls-503" and not self.session.host_name:
            await self.push("503 5.5.1 Send EHLO first")
            return
        await super().smtp_STARTTLS(arg)

    async def smtp_MAIL(self, arg):
        if self.mode == "dsn" and arg:
            arg = DSN_MAIL.sub("", arg)
        await super().smtp_MAIL(arg)

    async def smtp_RCPT(self, arg):
        if self.mode == "dsn" and arg:
            arg = DSN_RCPT.sub("", arg)
        await super().smtp_RCPT(arg)


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--mode", required=True)
    parser.add_argument("--record", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--delay", type=float, default=1.5)
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()
    os.makedirs(args.record, exist_ok=True)
    context = None
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.minimum_version = ssl.TLSVersion.TLSv1_2
        context.load_cert_chain(args.cert, args.key)

    def factory():
        kwargs = {}
        if context is not None and args.mode != "tls":
            kwargs["tls_context"] = context
        return ScriptSMTP(args.mode, args.record, args.delay, **kwargs)

    loop = asyncio.get_running_loop()
    server = await loop.create_server(factory, host="127.0.0.1", port=args.port,
                                      ssl=context if args.mode == "tls" else None)
    port = server.sockets[0].getsockname()[1]
    print(f"port {port}", flush=True)
    stop = asyncio.Event()
    loop.add_signal_handler(signal.SIGTERM, stop.set)
    loop.add_signal_handler(signal.SIGINT, stop.set)
    await stop.wait()
    server.close()


if __name__ == "__main__":
    asyncio.run(main())
