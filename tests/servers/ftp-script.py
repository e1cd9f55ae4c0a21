#!/usr/bin/env python3
"""An FTP server (RFC 959) on pyftpdlib that behaves in one chosen odd way, for the FTP client
tests. It listens on 127.0.0.1 on a port the system chooses, prints "port N" on its standard
output, serves the directory ROOT to the user "vtuser" (password "vtpass-1") and appends every
command line it receives to RECORD (one line each, as received).

  ftp-script.py --mode MODE --root ROOT --record FILE [--refuse NAME]

Modes:
  unix          pyftpdlib's own listings ("ls -l" style, times in UTC)
  msdos         listings in the MS-DOS style ("01-15-99  03:04PM  <DIR>  backup")
  vms           listings in the VMS style ("A.TXT;1  3/3  12-MAR-2004 10:11:12  [G,U]  (RWE,,,)")
  lying-size    RETR announces "(1234 bytes)" whatever the file holds
  hostile       LIST shows names holding "../", "/", "\\" and ":?" (and ".." and "x/"); RETR of
                any name serves "content of " and the name's last part
  refuse-once   the first STOR of --refuse NAME is answered 553; later ones are stored
  close-mid     RETR sends half of the file, then closes the data and control connections
Needs python3-pyftpdlib.
"""
import argparse
import calendar
import os
import stat
import sys
import time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer

HOSTILE_NAMES = ["../escape.txt", "sub/inner.txt", "..\\win.txt", "a:b?.txt", "..", "x/",
                 "/abs/rooted.txt", "good.txt"]


def msdos_line(name, st):
    t = time.gmtime(st.st_mtime)
    stamp = time.strftime("%m-%d-%y  %I:%M%p", t)
    if stat.S_ISDIR(st.st_mode):
        return "%s       <DIR>          %s" % (stamp, name)
    return "%s %20d %s" % (stamp, st.st_size, name)


def vms_line(name, st):
    t = time.gmtime(st.st_mtime)
    stamp = time.strftime("%d-", t) + time.strftime("%b", t).upper() + time.strftime("-%Y %H:%M:%S", t)
    if stat.S_ISDIR(st.st_mode):
        vname = name + ".DIR;1"
        blocks = 1
    else:
        vname = (name if "." in name else name + ".") + ";1"
        blocks = (st.st_size + 511) // 512
    return "%s %d/%d %s [VTGRP,VTUSER] (RWED,RWED,RE,)" % (vname, blocks, blocks, stamp)


class ScriptFS(AbstractedFS):
    mode = "unix"

    def format_list(self, basedir, listing, ignore_err=True):
        if self.mode not in ("msdos", "vms"):
            yield from super().format_list(basedir, listing, ignore_err)
            return
        for name in listing:
            try:
                st = self.lstat(os.path.join(basedir, name))
            except OSError:
                continue
            line = msdos_line(name, st) if self.mode == "msdos" else vms_line(name, st)
            yield (line + "\r\n").encode("utf-8")


class ScriptHandler(FTPHandler):
    mode = "unix"
    record = None
    refuse = None
    refused = False
    banner = "220 Vantrel FTP script ready."

    def pre_process_command(self, line, cmd, arg):
        with open(self.record, "ab") as f:
            f.write(line.encode("utf-8", "surrogateescape") + b"\n")
        super().pre_process_command(line, cmd, arg)

    def respond(self, resp, logfun=None):
        if self.mode == "lying-size" and resp[:3] in ("125", "150"):
            resp = resp[:3] + " Opening BINARY mode data connection (1234 bytes)."
        if logfun is None:
            super().respond(resp)
        else:
            super().respond(resp, logfun)

    def ftp_LIST(self, path):
        if self.mode != "hostile":
            return super().ftp_LIST(path)
        lines = "".join("-rw-r--r--   1 owner    group          20 Jan 10 12:30 %s\r\n" % n
                        for n in HOSTILE_NAMES)
        self.push_dtp_data(lines.encode("utf-8"), cmd="LIST")
        return path

    def ftp_RETR(self, file):
        if self.mode == "hostile":
            name = file.replace("\\", "/").rstrip("/").split("/")[-1]
            self.push_dtp_data(("content of " + name).encode("utf-8"), cmd="RETR")
            return file
        if self.mode == "close-mid":
            with open(file, "rb") as f:
                data = f.read()
            self.respond("150 File status okay. About to open data connection.")
            self._close_mid_data = data[: len(data) // 2]
            if self.data_channel is not None:
                self._cut()
            return file
        return super().ftp_RETR(file)

    def _on_dtp_connection(self):
        if getattr(self, "_close_mid_data", None) is None:
            return super()._on_dtp_connection()
        self._cut()

    def _cut(self):
        # The first half goes out on the data connection, then both connections end without a
        # final reply.
        half = self._close_mid_data
        self._close_mid_data = None
        sock = self.data_channel.socket
        sock.setblocking(True)
        sock.sendall(half)
        self.data_channel.close()
        self.close()

    def ftp_STOR(self, file, mode="w"):
        if (self.mode == "refuse-once" and not ScriptHandler.refused
                and os.path.basename(file) == self.refuse):
            ScriptHandler.refused = True
            self.respond("553 Refused once by the test server.")
            return
        return super().ftp_STOR(file, mode)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--mode", default="unix",
                        choices=["unix", "msdos", "vms", "lying-size", "hostile", "refuse-once",
                                 "close-mid"])
    parser.add_argument("--root", required=True)
    parser.add_argument("--record", required=True)
    parser.add_argument("--refuse")
    args = parser.parse_args()

    authorizer = DummyAuthorizer()
    authorizer.add_user("vtuser", "vtpass-1", args.root, perm="elradfmwMT")
    ScriptFS.mode = args.mode
    ScriptHandler.mode = args.mode
    ScriptHandler.record = args.record
    ScriptHandler.refuse = args.refuse
    ScriptHandler.authorizer = authorizer
    ScriptHandler.abstracted_fs = ScriptFS
    ScriptHandler.use_gmt_times = True
    ScriptHandler.permit_foreign_addresses = False
    open(args.record, "ab").close()

    server = FTPServer(("127.0.0.1", 0), ScriptHandler)
    print("port %d" % server.address[1], flush=True)
    server.serve_forever(handle_exit=True)


if __name__ == "__main__":
    # pyftpdlib logs to standard error; the port line must stay the first of standard output.
    sys.exit(main())
