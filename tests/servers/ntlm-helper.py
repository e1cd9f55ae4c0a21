#!/usr/bin/env python3
# NTLMv2 verifier (MS-NLMP) speaking the "squid-2.5-ntlmssp" helper protocol on stdin/stdout.
#
# dovecot's NTLM mechanism hands every exchange to an external helper (auth_use_winbind with
# auth_winbind_helper_path); tests/servers/dovecot.sh installs this file as that helper, so the
# test server accepts NTLM logins without a Windows domain. Lines in:  "YR <NEGOTIATE b64>",
# "KK <AUTHENTICATE b64>"; lines out: "TT <CHALLENGE b64>", "AF <user>", "NA <reason>",
# "BH <reason>". Only NTLMv2 responses are accepted; a MIC, when the client announces one, is
# checked too. Users and plain passwords come from the passwd file next to this script.
import base64
import hashlib
import hmac
import os
import struct
import sys
import time

SIGNATURE = b"NTLMSSP\0"

NEGOTIATE_UNICODE = 0x00000001
NEGOTIATE_OEM = 0x00000002
REQUEST_TARGET = 0x00000004
NEGOTIATE_SIGN = 0x00000010
NEGOTIATE_SEAL = 0x00000020
NEGOTIATE_NTLM = 0x00000200
NEGOTIATE_ALWAYS_SIGN = 0x00008000
TARGET_TYPE_SERVER = 0x00020000
NEGOTIATE_EXTENDED_SESSIONSECURITY = 0x00080000
NEGOTIATE_TARGET_INFO = 0x00800000
NEGOTIATE_VERSION = 0x02000000
NEGOTIATE_128 = 0x20000000
NEGOTIATE_KEY_EXCH = 0x40000000
NEGOTIATE_56 = 0x80000000

# Flags echoed back when the client asks for them.
ECHOED = (NEGOTIATE_SIGN | NEGOTIATE_SEAL | NEGOTIATE_ALWAYS_SIGN |
          NEGOTIATE_EXTENDED_SESSIONSECURITY | NEGOTIATE_VERSION | NEGOTIATE_128 |
          NEGOTIATE_KEY_EXCH | NEGOTIATE_56)

NB_DOMAIN = "VANTREL"
NB_COMPUTER = "VTSERVER"
DNS_DOMAIN = "vantrel.test"
DNS_COMPUTER = "vtserver.vantrel.test"

# Challenges still waiting for their AUTHENTICATE; several logins may be in flight at once.
MAX_PENDING = 64


def md4(data):
    # RFC 1320; the OpenSSL build under Python usually lacks MD4.
    def f(x, y, z):
        return (x & y) | (~x & z)

    def g(x, y, z):
        return (x & y) | (x & z) | (y & z)

    def h(x, y, z):
        return x ^ y ^ z

    def rol(v, s):
        v &= 0xFFFFFFFF
        return ((v << s) | (v >> (32 - s))) & 0xFFFFFFFF

    msg = bytearray(data)
    bit_len = (8 * len(data)) & 0xFFFFFFFFFFFFFFFF
    msg.append(0x80)
    while len(msg) % 64 != 56:
        msg.append(0)
    msg += struct.pack("<Q", bit_len)
    a, b, c, d = 0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476
    for off in range(0, len(msg), 64):
        x = struct.unpack("<16I", bytes(msg[off:off + 64]))
        aa, bb, cc, dd = a, b, c, d
        for i in (0, 4, 8, 12):
            a = rol(a + f(b, c, d) + x[i], 3)
            d = rol(d + f(a, b, c) + x[i + 1], 7)
            c = rol(c + f(d, a, b) + x[i + 2], 11)
            b = rol(b + f(c, d, a) + x[i + 3], 19)
        for i in (0, 1, 2, 3):
            a = rol(a + g(b, c, d) + x[i] + 0x5A827999, 3)
            d = rol(d + g(a, b, c) + x[i + 4] + 0x5A827999, 5)
            c = rol(c + g(d, a, b) + x[i + 8] + 0x5A827999, 9)
            b = rol(b + g(c, d, a) + x[i + 12] + 0x5A827999, 13)
        for i in (0, 2, 1, 3):
            a = rol(a + h(b, c, d) + x[i] + 0x6ED9EBA1, 3)
            d = rol(d + h(a, b, c) + x[i + 8] + 0x6ED9EBA1, 9)
            c = rol(c + h(d, a, b) + x[i + 4] + 0x6ED9EBA1, 11)
            b = rol(b + h(c, d, a) + x[i + 12] + 0x6ED9EBA1, 15)
        a, b, c, d = (a + aa) & 0xFFFFFFFF, (b + bb) & 0xFFFFFFFF, \
            (c + cc) & 0xFFFFFFFF, (d + dd) & 0xFFFFFFFF
    return struct.pack("<4I", a, b, c, d)


def rc4(key, data):
    s = list(range(256))
    j = 0
    for i in range(256):
        j = (j + s[i] + key[i % len(key)]) & 0xFF
        s[i], s[j] = s[j], s[i]
    out = bytearray()
    i = j = 0
    for byte in data:
        i = (i + 1) & 0xFF
        j = (j + s[i]) & 0xFF
        s[i], s[j] = s[j], s[i]
        out.append(byte ^ s[(s[i] + s[j]) & 0xFF])
    return bytes(out)


def hmac_md5(key, data):
    return hmac.new(key, data, hashlib.md5).digest()


class Refused(Exception):
    pass


def load_users():
    users = {}
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "passwd")
    with open(path, encoding="utf-8") as f:
        for line in f:
            fields = line.rstrip("\n").split(":")
            if len(fields) >= 2 and fields[1].startswith("{PLAIN}"):
                users[fields[0].lower()] = fields[1][len("{PLAIN}"):]
    return users


def field(msg, at):
    if at + 8 > len(msg):
        raise Refused("message too short")
    length, _, offset = struct.unpack_from("<HHI", msg, at)
    if offset + length > len(msg):
        raise Refused("field outside the message")
    return msg[offset:offset + length]


def av_pairs(blob):
    pairs = {}
    pos = 0
    while pos + 4 <= len(blob):
        av_id, av_len = struct.unpack_from("<HH", blob, pos)
        pos += 4
        if av_id == 0:
            return pairs
        if pos + av_len > len(blob):
            raise Refused("AV pair outside the response")
        pairs[av_id] = blob[pos:pos + av_len]
        pos += av_len
    raise Refused("AV pairs without MsvAvEOL")


def make_challenge(negotiate):
    if len(negotiate) < 16 or negotiate[:8] != SIGNATURE or \
            struct.unpack_from("<I", negotiate, 8)[0] != 1:
        raise Refused("not a NEGOTIATE message")
    client_flags = struct.unpack_from("<I", negotiate, 12)[0]
    unicode = bool(client_flags & NEGOTIATE_UNICODE)
    flags = (NEGOTIATE_NTLM | REQUEST_TARGET | TARGET_TYPE_SERVER | NEGOTIATE_TARGET_INFO |
             (NEGOTIATE_UNICODE if unicode else NEGOTIATE_OEM) | (client_flags & ECHOED))
    target = NB_COMPUTER.encode("utf-16-le" if unicode else "ascii")
    filetime = int((time.time() + 11644473600) * 10000000)
    info = b""
    for av_id, text in ((2, NB_DOMAIN), (1, NB_COMPUTER), (4, DNS_DOMAIN), (3, DNS_COMPUTER)):
        value = text.encode("utf-16-le")
        info += struct.pack("<HH", av_id, len(value)) + value
    info += struct.pack("<HHQ", 7, 8, filetime) + struct.pack("<HH", 0, 0)
    server_challenge = os.urandom(8)
    header_len = 56
    msg = SIGNATURE + struct.pack("<I", 2)
    msg += struct.pack("<HHI", len(target), len(target), header_len)
    msg += struct.pack("<I", flags) + server_challenge + bytes(8)
    msg += struct.pack("<HHI", len(info), len(info), header_len + len(target))
    msg += bytes([10, 0]) + struct.pack("<H", 19041) + bytes([0, 0, 0, 15])
    return msg + target + info, server_challenge


def verify(authenticate, pending, users):
    if len(authenticate) < 64 or authenticate[:8] != SIGNATURE or \
            struct.unpack_from("<I", authenticate, 8)[0] != 3:
        raise Refused("not an AUTHENTICATE message")
    nt = field(authenticate, 20)
    domain_raw = field(authenticate, 28)
    user_raw = field(authenticate, 36)
    key_raw = field(authenticate, 52)
    flags = struct.unpack_from("<I", authenticate, 60)[0]
    encoding = "utf-16-le" if flags & NEGOTIATE_UNICODE else "latin-1"
    try:
        user = user_raw.decode(encoding)
        domain = domain_raw.decode(encoding)
    except UnicodeDecodeError:
        raise Refused("user or domain name not decodable")
    if len(nt) <= 24:
        raise Refused("only NTLMv2 responses are accepted")
    password = users.get(user.lower())
    if password is None:
        raise Refused("unknown user")
    proof, temp = nt[:16], nt[16:]
    if len(temp) < 28 or temp[0] != 1 or temp[1] != 1:
        raise Refused("malformed NTLMv2 response")
    pairs = av_pairs(temp[28:])
    nt_hash = md4(password.encode("utf-16-le"))
    response_key = hmac_md5(nt_hash, (user.upper() + domain).encode("utf-16-le"))
    for index, (negotiate, challenge, server_challenge) in enumerate(pending):
        if not hmac.compare_digest(hmac_md5(response_key, server_challenge + temp), proof):
            continue
        del pending[index]
        mic_flags = struct.unpack("<I", pairs[6])[0] if len(pairs.get(6, b"")) == 4 else 0
        if mic_flags & 0x2:
            if len(authenticate) < 88:
                raise Refused("MIC announced but missing")
            session_key = hmac_md5(response_key, proof)
            if flags & NEGOTIATE_KEY_EXCH:
                if len(key_raw) != 16:
                    raise Refused("bad encrypted session key")
                session_key = rc4(session_key, key_raw)
            zeroed = authenticate[:72] + bytes(16) + authenticate[88:]
            if not hmac.compare_digest(
                    hmac_md5(session_key, negotiate + challenge + zeroed), authenticate[72:88]):
                raise Refused("MIC mismatch")
        return user.lower()
    raise Refused("wrong password or unknown challenge")


def main():
    if "--helper-protocol=squid-2.5-ntlmssp" not in sys.argv[1:]:
        print("usage: ntlm-helper.py --helper-protocol=squid-2.5-ntlmssp", file=sys.stderr)
        return 2
    pending = []
    for line in sys.stdin:
        line = line.strip()
        cmd, _, arg = line.partition(" ")
        try:
            data = base64.b64decode(arg, validate=True)
        except ValueError:
            print("BH bad base64", flush=True)
            continue
        try:
            if cmd == "YR":
                challenge, server_challenge = make_challenge(data)
                pending.append((data, challenge, server_challenge))
                del pending[:-MAX_PENDING]
                print("TT " + base64.b64encode(challenge).decode(), flush=True)
            elif cmd == "KK":
                user = verify(data, pending, load_users())
                print("AF " + user, flush=True)
            else:
                print("BH unknown request", flush=True)
        except Refused as why:
            print("ntlm-helper: refused: %s" % why, file=sys.stderr, flush=True)
            print("NA " + str(why), flush=True)
        except (struct.error, IndexError, ValueError) as why:
            # A malformed message refuses that login; the helper keeps serving the others.
            print("ntlm-helper: malformed message: %s" % why, file=sys.stderr, flush=True)
            print("NA malformed message", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
