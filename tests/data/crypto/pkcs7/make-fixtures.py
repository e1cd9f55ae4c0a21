#!/usr/bin/env python3
"""Makes the signing and envelope fixtures of the PKCS#7 and PFX tests in this folder.

    python3 tests/data/crypto/pkcs7/make-fixtures.py

Needs python3-cryptography. Every key is RSA-2048, written as PKCS#8 PEM beside its
certificate (<name>.key, <name>.pem):
  root          a root CA (the tests put it in the machine's ROOT store)
  inter         an intermediate CA the root issued
  signer        an end-entity the intermediate issued: digitalSignature, keyEncipherment,
                emailProtection, signer@example.org
  second        another end-entity of the intermediate (second signer, second recipient)
  expired       an end-entity of the intermediate valid in 2010 only
  revoked       an end-entity of the intermediate that inter.crl lists
  selfsigned    a self-signed end-entity
  stranger-root, stranger  a root no test trusts and an end-entity it issued
  inter.crl     the intermediate's CRL (DER) listing `revoked`
  impostor      a CA named like inter with a key of its own (issued by stranger-root)
  inter-expired inter's name and key, valid in 2010 only (issued by root)
  signer.pfx    signer's key and certificate with inter and root, password "secret"
"""
import datetime
import os

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import rsa
from cryptography.hazmat.primitives.serialization import pkcs12
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID

HERE = os.path.dirname(os.path.abspath(__file__))
NOW = datetime.datetime(2026, 1, 1, tzinfo=datetime.timezone.utc)
LONG = datetime.timedelta(days=36000)


def name(cn):
    return x509.Name([x509.NameAttribute(NameOID.ORGANIZATION_NAME, "Vantrel Tests"),
                      x509.NameAttribute(NameOID.COMMON_NAME, cn)])


def save(base, cert, key):
    with open(os.path.join(HERE, base + ".pem"), "wb") as f:
        f.write(cert.public_bytes(serialization.Encoding.PEM))
    with open(os.path.join(HERE, base + ".key"), "wb") as f:
        f.write(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                  serialization.NoEncryption()))


def make(cn, serial, issuer=None, ca=False, start=NOW - datetime.timedelta(days=1),
         end=NOW + LONG, email=None, key=None):
    key = key or rsa.generate_private_key(public_exponent=65537, key_size=2048)
    subject = name(cn)
    issuer_name, issuer_key = (issuer[0].subject, issuer[1]) if issuer else (subject, key)
    b = (x509.CertificateBuilder().subject_name(subject).issuer_name(issuer_name)
         .public_key(key.public_key()).serial_number(serial)
         .not_valid_before(start).not_valid_after(end)
         .add_extension(x509.SubjectKeyIdentifier.from_public_key(key.public_key()), False))
    if issuer:
        b = b.add_extension(x509.AuthorityKeyIdentifier.from_issuer_public_key(
            issuer[1].public_key()), False)
    if ca:
        b = b.add_extension(x509.BasicConstraints(ca=True, path_length=None), True)
        b = b.add_extension(x509.KeyUsage(False, False, False, False, False, True, True, False,
                                          False), True)
    else:
        b = b.add_extension(x509.KeyUsage(True, False, True, False, False, False, False, False,
                                          False), True)
        b = b.add_extension(x509.ExtendedKeyUsage([ExtendedKeyUsageOID.EMAIL_PROTECTION]), False)
        if email:
            b = b.add_extension(x509.SubjectAlternativeName([x509.RFC822Name(email)]), False)
    cert = b.sign(issuer_key, hashes.SHA256())
    return cert, key


def main():
    root = make("Vantrel PKCS7 Root", 1, ca=True)
    inter = make("Vantrel PKCS7 Intermediate", 2, issuer=root, ca=True)
    signer = make("Signer", 10, issuer=inter, email="signer@example.org")
    second = make("Second", 11, issuer=inter, email="second@example.org")
    expired = make("Expired", 12, issuer=inter, start=datetime.datetime(
        2010, 1, 1, tzinfo=datetime.timezone.utc), end=datetime.datetime(
        2011, 1, 1, tzinfo=datetime.timezone.utc))
    revoked = make("Revoked", 13, issuer=inter)
    selfsigned = make("Self Signed", 14)
    stranger_root = make("Stranger Root", 20, ca=True)
    stranger = make("Stranger", 21, issuer=stranger_root)
    impostor = make("Vantrel PKCS7 Intermediate", 30, issuer=stranger_root, ca=True)
    inter_expired = make("Vantrel PKCS7 Intermediate", 31, issuer=root, ca=True, key=inter[1],
                         start=datetime.datetime(2010, 1, 1, tzinfo=datetime.timezone.utc),
                         end=datetime.datetime(2011, 1, 1, tzinfo=datetime.timezone.utc))
    for base, pair in [("impostor", impostor), ("inter-expired", inter_expired), ("root", root), ("inter", inter), ("signer", signer), ("second", second),
                       ("expired", expired), ("revoked", revoked), ("selfsigned", selfsigned),
                       ("stranger-root", stranger_root), ("stranger", stranger)]:
        save(base, *pair)
    crl = (x509.CertificateRevocationListBuilder().issuer_name(inter[0].subject)
           .last_update(NOW - datetime.timedelta(days=1)).next_update(NOW + LONG)
           .add_revoked_certificate(x509.RevokedCertificateBuilder()
                                    .serial_number(revoked[0].serial_number)
                                    .revocation_date(NOW - datetime.timedelta(days=1)).build())
           .sign(inter[1], hashes.SHA256()))
    with open(os.path.join(HERE, "inter.crl"), "wb") as f:
        f.write(crl.public_bytes(serialization.Encoding.DER))
    with open(os.path.join(HERE, "signer.pfx"), "wb") as f:
        f.write(pkcs12.serialize_key_and_certificates(
            b"signer", signer[1], signer[0], [inter[0], root[0]],
            serialization.BestAvailableEncryption(b"secret")))


if __name__ == "__main__":
    main()


# ---- Leaves of the S/MIME writing tests: the sender and the To, Cc and Bcc recipients ----
# End-entities of the intermediate already in this folder, for secure e-mail with their address
# as an RFC 822 name, so that running this block alone adds them without changing the others:
#   python3 -c 'import importlib.util as u; s = u.spec_from_file_location("f", \
#       "tests/data/crypto/pkcs7/make-fixtures.py"); m = u.module_from_spec(s); \
#       s.loader.exec_module(m); m.make_mail_leaves()'
#   mail-sender   sender@example.org
#   mail-to       to@example.org (the tests also use `second`, second@example.org, as a To)
#   mail-cc       cc@example.org
#   mail-bcc      bcc@example.org
#   mail-expired  sender@example.org, valid in 2010 only
#   mail-future   to@example.org, valid from 2090 on

def make_mail_leaves():
    def load(base):
        with open(os.path.join(HERE, base + ".pem"), "rb") as f:
            cert = x509.load_pem_x509_certificate(f.read())
        with open(os.path.join(HERE, base + ".key"), "rb") as f:
            key = serialization.load_pem_private_key(f.read(), None)
        return cert, key

    inter = load("inter")
    utc = datetime.timezone.utc
    old = (datetime.datetime(2010, 1, 1, tzinfo=utc), datetime.datetime(2011, 1, 1, tzinfo=utc))
    future = (datetime.datetime(2090, 1, 1, tzinfo=utc), datetime.datetime(2100, 1, 1, tzinfo=utc))
    leaves = [("mail-sender", 50, "Mail Sender", "sender@example.org", None),
              ("mail-to", 51, "Mail To", "to@example.org", None),
              ("mail-cc", 52, "Mail Cc", "cc@example.org", None),
              ("mail-bcc", 53, "Mail Bcc", "bcc@example.org", None),
              ("mail-expired", 54, "Mail Expired", "sender@example.org", old),
              ("mail-future", 55, "Mail Future", "to@example.org", future)]
    for base, serial, cn, email, validity in leaves:
        dates = {"start": validity[0], "end": validity[1]} if validity else {}
        save(base, *make(cn, serial, issuer=inter, email=email, **dates))


if __name__ == "__main__":
    make_mail_leaves()


# ---- Leaves of the S/MIME reading tests (the trust table of received mail) ----
# Issued by the intermediate already in this folder, so that running this block alone adds
# these leaves without changing the others:
#   python3 -c 'import importlib.util as u; s = u.spec_from_file_location("f", \
#       "tests/data/crypto/pkcs7/make-fixtures.py"); m = u.module_from_spec(s); \
#       s.loader.exec_module(m); m.make_reading_leaves()'
#   clientauth  an end-entity whose extended key usage is clientAuth only,
#               clientauth@example.org
#   elsewhere   an end-entity for e-mail protection of elsewhere@example.org (a signer that is
#               not the From address of the mail it signs)


def make_reading_leaves():
    def load(base):
        with open(os.path.join(HERE, base + ".pem"), "rb") as f:
            cert = x509.load_pem_x509_certificate(f.read())
        with open(os.path.join(HERE, base + ".key"), "rb") as f:
            key = serialization.load_pem_private_key(f.read(), None)
        return cert, key

    inter_cert, inter_key = load("inter")

    def leaf(cn, serial, email, usage):
        key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
        cert = (x509.CertificateBuilder().subject_name(name(cn)).issuer_name(inter_cert.subject)
                .public_key(key.public_key()).serial_number(serial)
                .not_valid_before(NOW - datetime.timedelta(days=1)).not_valid_after(NOW + LONG)
                .add_extension(x509.SubjectKeyIdentifier.from_public_key(key.public_key()), False)
                .add_extension(x509.AuthorityKeyIdentifier.from_issuer_public_key(
                    inter_key.public_key()), False)
                .add_extension(x509.KeyUsage(True, False, True, False, False, False, False, False,
                                             False), True)
                .add_extension(x509.ExtendedKeyUsage([usage]), False)
                .add_extension(x509.SubjectAlternativeName([x509.RFC822Name(email)]), False)
                .sign(inter_key, hashes.SHA256()))
        save(cn.lower(), cert, key)

    leaf("ClientAuth", 40, "clientauth@example.org", ExtendedKeyUsageOID.CLIENT_AUTH)
    leaf("Elsewhere", 41, "elsewhere@example.org", ExtendedKeyUsageOID.EMAIL_PROTECTION)


if __name__ == "__main__":
    make_reading_leaves()
