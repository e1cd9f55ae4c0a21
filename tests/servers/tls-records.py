#!/usr/bin/env python3
"""A TLS server (RFC 5246, RFC 8446) over memory BIOs that decides how its records fall into
TCP segments, for the TLS client's record tests. One scenario per port, from the base port up:

  +0 handshake-tail  TLS 1.2; the record "tail record" goes out in the same segment as the
                     server's last handshake messages; after the line "next" comes
                     "second record"
  +1 split           after "go": records of 1000 'a', 2000 'b' and 3000 'c' bytes; the first
                     segment holds the first two and half of the third, the rest follows 300 ms
                     later
  +2 tickets         TLS 1.3; two session tickets in a segment of their own, then after 300 ms
                     the record "after tickets"
  +3 close-notify    after "go": the record "bye" and the close notification in one segment;
                     the TCP connection stays open until the client closes it
  +4 cut-mid-record  after "go": half of a 2000-byte record, then the TCP connection closes
  +5 close-no-notify after "go": the record "last words", then the TCP connection closes
                     without a close notification
  +6 smtp            an SMTP server (RFC 5321): a two-line greeting in one record; the EHLO
                     reply's two lines in two records 300 ms apart; 221 to QUIT

Every line a client sends ends in LF. Certificates: the test server certificate of certs.sh.
"""
import argparse
import signal
import socket
import ssl
import sys
import threading
import time

SCENARIOS = ["handshake-tail", "split", "tickets", "close-notify", "cut-mid-record",
             "close-no-notify", "smtp"]


class Connection:
    def __init__(self, conn, ctx):
        self.conn = conn
        self.incoming = ssl.MemoryBIO()
        self.outgoing = ssl.MemoryBIO()
        self.tls = ctx.wrap_bio(self.incoming, self.outgoing, server_side=True)

    def receive(self):
        data = self.conn.recv(65536)
        if not data:
            raise ConnectionError("client closed")
        self.incoming.write(data)

    def handshake(self):
        while True:
            try:
                self.tls.do_handshake()
                return
            except ssl.SSLWantReadError:
                if self.outgoing.pending:
                    self.conn.sendall(self.outgoing.read())
                self.receive()

    def read_line(self):
        line = b""
        while not line.endswith(b"\n"):
            try:
                line += self.tls.read(1)
            except ssl.SSLWantReadError:
                self.receive()
        return line

    def record(self, data):
        """The bytes of one record carrying `data`."""
        self.tls.write(data)
        return self.outgoing.read()

    def close_notify(self):
        try:
            self.tls.unwrap()
        except ssl.SSLWantReadError:
            pass
        return self.outgoing.read()

    def wait_for_close(self, limit=10):
        self.conn.settimeout(limit)
        try:
            while self.conn.recv(65536):
                pass
        except OSError:
            pass


def run_scenario(name, c):
    c.handshake()
    if name == "handshake-tail":
        tail = c.outgoing.read()
        c.conn.sendall(tail + c.record(b"tail record"))
        if c.read_line() == b"next\n":
            c.conn.sendall(c.record(b"second record"))
        c.wait_for_close()
        return
    if name == "tickets":
        c.conn.sendall(c.outgoing.read())
        time.sleep(0.3)
        c.conn.sendall(c.record(b"after tickets"))
        c.wait_for_close()
        return
    if name == "smtp":
        c.conn.sendall(c.outgoing.read() + c.record(b"220-records.test first\r\n220 ready\r\n"))
        if c.read_line().startswith(b"EHLO"):
            c.conn.sendall(c.record(b"250-records.test\r\n"))
            time.sleep(0.3)
            c.conn.sendall(c.record(b"250 HELP\r\n"))
        if c.read_line().startswith(b"QUIT"):
            c.conn.sendall(c.record(b"221 bye\r\n"))
        c.wait_for_close()
        return
    if c.outgoing.pending:
        c.conn.sendall(c.outgoing.read())
    if c.read_line() != b"go\n":
        return
    if name == "split":
        records = c.record(b"a" * 1000) + c.record(b"b" * 2000)
        third = c.record(b"c" * 3000)
        half = len(third) // 2
        c.conn.sendall(records + third[:half])
        time.sleep(0.3)
        c.conn.sendall(third[half:])
        c.wait_for_close()
    elif name == "close-notify":
        c.conn.sendall(c.record(b"bye") + c.close_notify())
        c.wait_for_close()
    elif name == "cut-mid-record":
        record = c.record(b"x" * 2000)
        c.conn.sendall(record[:len(record) // 2])
        time.sleep(0.1)
    elif name == "close-no-notify":
        c.conn.sendall(c.record(b"last words"))
        time.sleep(0.1)


def context(name, cert, key):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    if name == "handshake-tail":
        ctx.maximum_version = ssl.TLSVersion.TLSv1_2
    else:
        ctx.minimum_version = ssl.TLSVersion.TLSv1_3
        ctx.num_tickets = 2 if name == "tickets" else 0
    return ctx


def handle(conn, name, ctx):
    try:
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        run_scenario(name, Connection(conn, ctx))
    except ConnectionError:
        pass  # a probe that only checked the port, or a client that left early
    except (OSError, ssl.SSLError) as e:
        print(f"{name}: {e}", file=sys.stderr, flush=True)
    finally:
        conn.close()


def listen(port, name, ctx):
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", port))
    server.listen(16)

    def accept_loop():
        while True:
            conn, _ = server.accept()
            threading.Thread(target=handle, args=(conn, name, ctx), daemon=True).start()

    threading.Thread(target=accept_loop, daemon=True).start()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--base-port", type=int, required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    args = parser.parse_args()
    for i, name in enumerate(SCENARIOS):
        listen(args.base_port + i, name, context(name, args.cert, args.key))
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    print(f"listening on 127.0.0.1 ports {args.base_port}-{args.base_port + len(SCENARIOS) - 1}",
          flush=True)
    while not stop.wait(1):
        pass


if __name__ == "__main__":
    main()
