#!/usr/bin/env python3
"""OMA DRM 1 content files (DCF) read and written independently of the library.

Layout: version, ContentTypeLen, ContentURILen (one byte each), ContentType, ContentURI,
HeadersLen and DataLen (uintvars: 7 bits a byte, most significant first, top bit on every byte
but the last), Headers, then Data: the 16-byte IV and the AES-128-CBC ciphertext.

  dcf-file.py read FILE OUT       prints version, content type, URI and headers (one a line,
                                  headers with CR LF shown as \\r\\n) and the IV in hex; writes
                                  the ciphertext to OUT
  dcf-file.py write FILE KEYHEX IVHEX PLAIN TYPE URI HEADERS
                                  encrypts PLAIN with openssl enc and writes the DCF
"""
import subprocess
import sys


def uintvar(data, pos):
    value = 0
    while True:
        b = data[pos]
        pos += 1
        value = (value << 7) | (b & 0x7F)
        if not b & 0x80:
            return value, pos


def encode_uintvar(value):
    groups = [value & 0x7F]
    value >>= 7
    while value:
        groups.append((value & 0x7F) | 0x80)
        value >>= 7
    return bytes(reversed(groups))


def read(path, out):
    data = open(path, "rb").read()
    version, tlen, ulen = data[0], data[1], data[2]
    pos = 3
    ctype = data[pos:pos + tlen]
    pos += tlen
    uri = data[pos:pos + ulen]
    pos += ulen
    hlen, pos = uintvar(data, pos)
    dlen, pos = uintvar(data, pos)
    headers = data[pos:pos + hlen]
    pos += hlen
    body = data[pos:pos + dlen]
    assert len(body) == dlen and pos + dlen == len(data)
    open(out, "wb").write(body[16:])
    print(version)
    print(ctype.decode())
    print(uri.decode())
    print(headers.decode().replace("\r\n", "\\r\\n"))
    print(body[:16].hex())


def write(path, key, iv, plain, ctype, uri, headers):
    enc = subprocess.run(["openssl", "enc", "-e", "-aes-128-cbc", "-K", key, "-iv", iv, "-in", plain],
                         stdout=subprocess.PIPE, check=True).stdout
    headers = headers.encode()
    data = bytes([1, len(ctype), len(uri)]) + ctype.encode() + uri.encode()
    data += encode_uintvar(len(headers)) + encode_uintvar(16 + len(enc)) + headers
    data += bytes.fromhex(iv) + enc
    open(path, "wb").write(data)


if __name__ == "__main__":
    if sys.argv[1] == "read":
        read(sys.argv[2], sys.argv[3])
    else:
        write(*sys.argv[2:9])
