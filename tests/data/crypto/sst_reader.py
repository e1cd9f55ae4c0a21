#!/usr/bin/env python3
"""Reads and writes the serialized certificate store layout (CertSaveStore's
CERT_STORE_SAVE_AS_STORE) independently of the library, with python3-cryptography:

    sst_reader.py read FILE        one line per certificate: its SHA-1, whether its SHA-1
                                   property (id 3) matches it, its subject (RFC 4514); then
                                   "crls N" and "end" when the end element was there
    sst_reader.py write FILE PEM.. a store of those certificates, each with a SHA-1 and a
                                   friendly-name (id 11) property, ended by the end element

Layout: u32 0, u32 0x54524543 ("CERT"), then elements (u32 id, u32 encoding type 1, u32 length,
value); a certificate (id 32) or CRL (id 33) follows its property elements; id 0 ends it.
"""
import hashlib
import struct
import sys

from cryptography import x509
from cryptography.hazmat.primitives import serialization


def read(path):
    data = open(path, "rb").read()
    version, magic = struct.unpack_from("<II", data, 0)
    if version != 0 or magic != 0x54524543:
        raise SystemExit("bad header")
    pos, props, crls, ended = 8, {}, 0, False
    while pos + 12 <= len(data):
        ident, encoding, length = struct.unpack_from("<III", data, pos)
        pos += 12
        if ident == 0:
            ended = length == 0
            break
        value = data[pos:pos + length]
        if len(value) != length:
            raise SystemExit("element past the end")
        pos += length
        if ident == 32:
            cert = x509.load_der_x509_certificate(value)
            sha1 = hashlib.sha1(value).hexdigest()
            ok = props.get(3) == bytes.fromhex(sha1)
            print("cert %s %s %s" % (sha1, "sha1-ok" if ok else "sha1-bad",
                                     cert.subject.rfc4514_string()))
            props = {}
        elif ident == 33:
            crls += 1
            props = {}
        else:
            props[ident] = value
    print("crls %d" % crls)
    if ended and pos == len(data):
        print("end")


def write(path, pems):
    out = struct.pack("<II", 0, 0x54524543)
    for pem in pems:
        der = x509.load_pem_x509_certificate(open(pem, "rb").read()).public_bytes(
            serialization.Encoding.DER)
        name = ("written by python " + pem.rsplit("/", 1)[-1] + "\0").encode("utf-16-le")
        for ident, value in ((3, hashlib.sha1(der).digest()), (11, name), (32, der)):
            out += struct.pack("<III", ident, 1, len(value)) + value
    out += struct.pack("<III", 0, 0, 0)
    open(path, "wb").write(out)


if __name__ == "__main__":
    if sys.argv[1] == "read":
        read(sys.argv[2])
    else:
        write(sys.argv[2], sys.argv[3:])
