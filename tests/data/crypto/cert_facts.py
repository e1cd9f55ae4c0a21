#!/usr/bin/env python3
"""What python3-cryptography reads from a certificate, one fact a line, for the certificate
interop checks:

    cert_facts.py CERT.pem X500_TEXT [CERT.pem X500_TEXT ...]

For each certificate a line "cert <path>", then its facts: serial <hex>, sha1 <hex>, notBefore/notAfter <unix seconds>, rdn <index> <oid> <value> per
attribute in encoded order, ku <name> per key-usage bit, eku <oid>, email <address> per RFC 822
name. X500_TEXT is the subject as the library writes it (relative names joined by ", ", the
attributes of one by " + ", values in double quotes when they need them); the last line is
"dn OK" when the text parses back to the certificate's subject, RDN by RDN, else "dn DIFF ...".
"""
import datetime
import sys

from cryptography import x509
from cryptography.hazmat.primitives import hashes

KEYS = {
    "CN": "2.5.4.3", "L": "2.5.4.7", "O": "2.5.4.10", "OU": "2.5.4.11",
    "E": "1.2.840.113549.1.9.1", "C": "2.5.4.6", "S": "2.5.4.8", "STREET": "2.5.4.9",
    "T": "2.5.4.12", "G": "2.5.4.42", "I": "2.5.4.43", "SN": "2.5.4.4",
    "DC": "0.9.2342.19200300.100.1.25", "SERIALNUMBER": "2.5.4.5",
    "DESCRIPTION": "2.5.4.13", "POSTALCODE": "2.5.4.17", "POBOX": "2.5.4.18",
    "PHONE": "2.5.4.20", "X21ADDRESS": "2.5.4.24", "DNQUALIFIER": "2.5.4.46",
}


def split_outside_quotes(text, delimiter):
    pieces, piece, quoted = [], "", False
    for ch in text:
        if ch == '"':
            quoted = not quoted
        if ch == delimiter and not quoted:
            pieces.append(piece)
            piece = ""
        else:
            piece += ch
    pieces.append(piece)
    return pieces


def parse_x500(text):
    rdns = []
    for rdn in split_outside_quotes(text, ","):
        attributes = []
        for attribute in split_outside_quotes(rdn, "+"):
            key, _, value = attribute.partition("=")
            key = key.strip().upper()
            value = value.strip()
            if len(value) >= 2 and value[0] == '"' and value[-1] == '"':
                value = value[1:-1].replace('""', '"')
            oid = key[4:] if key.startswith("OID.") else KEYS.get(key, "?" + key)
            attributes.append((oid, value))
        rdns.append(attributes)
    return rdns


def utc(cert, name):
    value = getattr(cert, name + "_utc", None)
    if value is None:
        value = getattr(cert, name).replace(tzinfo=datetime.timezone.utc)
    return int(value.timestamp())


def facts(path, dn_text):
    print("cert " + path)
    with open(path, "rb") as f:
        cert = x509.load_pem_x509_certificate(f.read())
    print("serial %x" % cert.serial_number)
    print("sha1 " + cert.fingerprint(hashes.SHA1()).hex())
    print("notBefore %d" % utc(cert, "not_valid_before"))
    print("notAfter %d" % utc(cert, "not_valid_after"))
    for index, rdn in enumerate(cert.subject.rdns):
        for attribute in rdn:
            print("rdn %d %s %s" % (index, attribute.oid.dotted_string, attribute.value))
    try:
        ku = cert.extensions.get_extension_for_class(x509.KeyUsage).value
        for name in ("digital_signature", "content_commitment", "key_encipherment",
                     "data_encipherment", "key_cert_sign", "crl_sign"):
            if getattr(ku, name):
                print("ku " + name)
    except x509.ExtensionNotFound:
        pass
    try:
        eku = cert.extensions.get_extension_for_class(x509.ExtendedKeyUsage).value
        for oid in eku:
            print("eku " + oid.dotted_string)
    except x509.ExtensionNotFound:
        pass
    try:
        san = cert.extensions.get_extension_for_class(x509.SubjectAlternativeName).value
        for address in san.get_values_for_type(x509.RFC822Name):
            print("email " + address)
    except x509.ExtensionNotFound:
        pass
    expected = [[(a.oid.dotted_string, a.value) for a in rdn] for rdn in cert.subject.rdns]
    got = parse_x500(dn_text)
    print("dn OK" if got == expected else "dn DIFF %r != %r" % (got, expected))


def main():
    args = sys.argv[1:]
    for i in range(0, len(args) - 1, 2):
        facts(args[i], args[i + 1])


if __name__ == "__main__":
    main()
