#!/usr/bin/env python3
"""An HTTP/1.1 server (RFC 9112) with scripted odd responses, an NTLM login route and a request
echo, for the HTTP client's checks. It listens on a plain and a TLS port.

  /odd/<name>   the raw response of SCRIPTS[name], written as it stands; "close" scripts end
                the connection afterwards (with a TLS close notification on the TLS port)
  /ntlm         NTLM (MS-NLMP) over WWW-Authenticate, checked by ntlm-helper.py: 401 "NTLM"
                without credentials, the challenge for a NEGOTIATE, 200 "hello <user>" for an
                AUTHENTICATE that answers a challenge sent on the same connection; with a query
                parameter redirect=<port> that AUTHENTICATE gets a 302 to
                http://127.0.0.1:<port>/landed instead
  /echo         any method: the request (request line, fields, body) as the response body; HEAD
                gets the fields alone

Every request adds a line "conn=<n> <method> <target> <event>" to the log file; <n> numbers the
connections from 1.
"""
import argparse
import base64
import gzip
import http.server
import itertools
import os
import signal
import socket
import ssl
import subprocess
import sys
import threading
import urllib.parse


def chunked(*chunks, trailers=""):
    body = "".join("%x\r\n%s\r\n" % (len(c), c) for c in chunks)
    return body + "0\r\n" + trailers + "\r\n"


GZ = gzip.compress(b"a gzip file, served as it is\n" * 20, mtime=0)

# name -> (raw response bytes, close the connection afterwards)
SCRIPTS = {
    "close-delimited": (b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n"
                        b"read until the connection ends\n" * 1, True),
    "chunked-404": (("HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\n"
                     "Transfer-Encoding: chunked\r\n\r\n" + chunked("not ", "here\n")).encode(),
                    False),
    "chunked-308": (("HTTP/1.1 308 Permanent Redirect\r\nLocation: /odd/close-delimited\r\n"
                     "Transfer-Encoding: chunked\r\n\r\n" + chunked("moved\n")).encode(), False),
    "bad-chunk-size": (b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                       b"xyz\r\nabc\r\n0\r\n\r\n", True),
    "huge-chunk-size": (b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                        b"FFFFFFFFFFFFFFFF\r\nabc\r\n", True),
    "trailers": (("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTrailer: X-Checksum\r\n\r\n" +
                  chunked("with ", "trailers\n", trailers="X-Checksum: 1234\r\nX-More: 5\r\n"))
                 .encode(), False),
    "chunked-and-length": (("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n"
                            "Transfer-Encoding: chunked\r\n\r\n" + chunked("chunked wins\n"))
                           .encode(), True),
    "html-no-status": (b"<html><body>no status line</body></html>\n", True),
    "two-lengths": (b"HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 5\r\n\r\nabcde",
                    True),
    "foreign-cookies": (b"HTTP/1.1 200 OK\r\nSet-Cookie: good=1; Path=/\r\n"
                        b"Set-Cookie: foreign=1; Domain=other.test; Path=/\r\n"
                        b"Set-Cookie: suffix=1; Domain=0.0.1; Path=/\r\n"
                        b"Set-Cookie: own=1; Domain=127.0.0.1; Path=/\r\n"
                        b"Content-Length: 8\r\n\r\ncookies\n", False),
    "gz-without-encoding": (b"HTTP/1.1 200 OK\r\nContent-Type: application/gzip\r\n"
                            b"Content-Length: " + str(len(GZ)).encode() + b"\r\n\r\n" + GZ,
                            False),
    "gzip-labelled": (b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Encoding: gzip\r\n"
                      b"Content-Length: " + str(len(GZ)).encode() + b"\r\n\r\n" + GZ, False),
    "gzip-broken": (b"HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 12\r\n\r\n"
                    b"\x1f\x8bnot gzip!!", False),
    "nul-in-field": (b"HTTP/1.1 200 OK\r\nX-A: a\x00b\r\nContent-Length: 3\r\n\r\nabc", False),
}

connection_ids = itertools.count(1)
log_lock = threading.Lock()


class Helper:
    """One ntlm-helper.py process, shared by the request threads."""

    def __init__(self, path):
        self.proc = subprocess.Popen([sys.executable, path, "--helper-protocol=squid-2.5-ntlmssp"],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.lock = threading.Lock()

    def ask(self, line):
        with self.lock:
            self.proc.stdin.write(line + "\n")
            self.proc.stdin.flush()
            return self.proc.stdout.readline().strip()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "http-odd/1"

    def setup(self):
        super().setup()
        self.conn_id = next(connection_ids)
        self.challenge_sent = False

    def log_message(self, *args):
        pass

    def note(self, event):
        with log_lock:
            with open(self.server.log_path, "a") as f:
                f.write("conn=%d %s %s %s\n" % (self.conn_id, self.command, self.path, event))

    def body(self):
        length = int(self.headers.get("Content-Length", "0") or "0")
        return self.rfile.read(length) if length > 0 else b""

    def send_raw(self, raw, close):
        self.wfile.write(raw)
        self.wfile.flush()
        if close:
            self.close_connection = True
            if isinstance(self.connection, ssl.SSLSocket):
                try:
                    self.connection.unwrap()
                except (OSError, ssl.SSLError):
                    pass

    def reply(self, status, body, fields=()):
        self.send_response(status)
        for name, value in fields:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def route(self):
        path = self.path.split("?", 1)[0]
        if path.startswith("/odd/") and path[5:] in SCRIPTS:
            self.body()
            self.note("odd")
            raw, close = SCRIPTS[path[5:]]
            self.send_raw(raw, close)
        elif path == "/ntlm":
            self.ntlm()
        elif path == "/echo":
            data = self.body()
            head = self.requestline + "\r\n" + "".join(
                "%s: %s\r\n" % (k, v) for k, v in self.headers.items()) + "\r\n"
            self.note("echo")
            self.reply(200, head.encode("latin-1") + data,
                       [("Content-Type", "application/octet-stream")])
        else:
            self.note("unknown")
            self.reply(404, b"no such route\n")

    def ntlm(self):
        self.body()
        auth = self.headers.get("Authorization", "")
        if not auth.startswith("NTLM "):
            self.note("ntlm-anonymous")
            self.reply(401, b"log in with NTLM\n", [("WWW-Authenticate", "NTLM")])
            return
        token = auth[5:].strip()
        try:
            kind = base64.b64decode(token)[8]
        except (ValueError, IndexError):
            kind = 0
        if kind == 1:
            answer = self.server.helper.ask("YR " + token)
            if answer.startswith("TT "):
                self.challenge_sent = True
                self.note("ntlm-negotiate")
                self.reply(401, b"challenge\n", [("WWW-Authenticate", "NTLM " + answer[3:])])
                return
        elif kind == 3 and self.challenge_sent:
            self.challenge_sent = False
            answer = self.server.helper.ask("KK " + token)
            if answer.startswith("AF "):
                query = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query)
                port = query.get("redirect", [""])[0]
                if port.isdigit():
                    self.note("ntlm-authenticated-redirect " + answer[3:])
                    self.reply(302, b"moved\n",
                               [("Location", "http://127.0.0.1:%s/landed" % port)])
                    return
                self.note("ntlm-authenticated " + answer[3:])
                self.reply(200, ("hello " + answer[3:] + "\n").encode())
                return
        self.note("ntlm-refused")
        self.reply(401, b"refused\n", [("WWW-Authenticate", "NTLM")])

    do_GET = do_POST = do_PUT = do_DELETE = do_HEAD = route


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, log_path, helper, tls=None):
        super().__init__(address, Handler)
        self.log_path = log_path
        self.helper = helper
        self.tls = tls

    def finish_request(self, request, client_address):
        request.settimeout(10)
        if self.tls is not None:
            try:
                request = self.tls.wrap_socket(request, server_side=True)
            except (OSError, ssl.SSLError):
                return
        super().finish_request(request, client_address)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--tls-port", type=int, required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--ntlm-helper", required=True)
    args = parser.parse_args()
    helper = Helper(args.ntlm_helper)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.minimum_version = ssl.TLSVersion.TLSv1_2
    ctx.load_cert_chain(args.cert, args.key)
    servers = [Server(("127.0.0.1", args.port), args.log, helper),
               Server(("127.0.0.1", args.tls_port), args.log, helper, ctx)]
    for s in servers:
        threading.Thread(target=s.serve_forever, daemon=True).start()
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    print("listening on 127.0.0.1 ports %d and %d" % (args.port, args.tls_port), flush=True)
    while not stop.wait(1):
        pass
    helper.proc.terminate()


if __name__ == "__main__":
    main()
