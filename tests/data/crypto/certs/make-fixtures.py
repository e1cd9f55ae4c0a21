#!/usr/bin/env python3
"""Makes the certificate fixtures of the crypto tests in this folder.

    python3 tests/data/crypto/certs/make-fixtures.py

Needs openssl (req, x509, ca, crl2pkcs7, cms) and python3-cryptography. The set (PEM unless
said otherwise; keys as PKCS#8 PEM):
  root-ca, inter-ca (+ .key)   a root and an intermediate it issued (openssl req/x509)
  other-root, other-leaf       a second root that no test trusts, and a leaf it issued
  leaf-good (+ .key)           RSA, intermediate, KU digitalSignature+keyEncipherment, EKU
                               serverAuth+clientAuth (openssl ca)
  leaf-plain                   no extensions at all, an E part in the subject (openssl x509)
  leaf-email (+ .key)          two SAN e-mail names, EKU emailProtection, KU with
                               nonRepudiation (openssl ca)
  leaf-bob, leaf-jimbob        SAN bob@x.org, subject E=jimbob@x.org, both e-mail protection
  leaf-quotedcn                a CN with a comma, which the X.500 text quotes
  leaf-utf8                    UTF-8 CN, O and L (openssl req -utf8)
  leaf-multi                   a multi-valued RDN, values that need quoting, an attribute of an
                               unregistered type (cryptography)
  leaf-highserial              a serial whose first byte has the high bit set (openssl x509)
  leaf-expired, leaf-notyet    valid in 2010 only / from 2100 on (openssl ca)
  leaf-badsig                  leaf-good with the last signature byte flipped
  self-signed                  a self-signed end-entity certificate (openssl req -x509)
  leaf-revoked, inter.crl      a leaf the intermediate revoked and its CRL (openssl ca -gencrl)
  bag.p7b, bag.der.p7b         leaf-good, inter-ca, root-ca (openssl crl2pkcs7 -nocrl)
  signed.p7s                   a BER signed message of leaf-good with inter-ca (openssl cms
                               -sign -stream, DER output)
"""
import datetime
import os
import shutil
import subprocess
import tempfile

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import NameOID, ExtendedKeyUsageOID

HERE = os.path.dirname(os.path.abspath(__file__))


def run(*args, cwd):
    done = subprocess.run(list(args), cwd=cwd, capture_output=True)
    if done.returncode != 0:
        raise SystemExit(" ".join(args) + " failed:\n" + done.stderr.decode(errors="replace"))


def ec_key(path, cwd):
    run("openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256",
        "-out", path, cwd=cwd)


CA_CONF = """
[ ca ]
default_ca = inter
[ inter ]
dir = {dir}
database = {dir}/index.txt
new_certs_dir = {dir}/issued
serial = {dir}/serial
crlnumber = {dir}/crlnumber
certificate = {dir}/inter-ca.pem
private_key = {dir}/inter-ca.key
default_md = sha256
default_crl_days = 36500
policy = anything
email_in_dn = yes
unique_subject = no
copy_extensions = none
[ anything ]
countryName = optional
stateOrProvinceName = optional
localityName = optional
organizationName = optional
organizationalUnitName = optional
commonName = supplied
emailAddress = optional
[ good ]
basicConstraints = CA:FALSE
keyUsage = digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth, clientAuth
[ email ]
basicConstraints = CA:FALSE
keyUsage = digitalSignature, nonRepudiation, keyEncipherment
extendedKeyUsage = emailProtection
subjectAltName = email:alice@example.org, email:alice.smith@example.net
[ plainleaf ]
basicConstraints = CA:FALSE
[ ca_ext ]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
"""


def ca_sign(work, name, subj, section, key, days=None, start=None, end=None):
    run("openssl", "req", "-new", "-key", key, "-subj", subj, "-utf8", "-out", name + ".csr",
        cwd=work)
    args = ["openssl", "ca", "-batch", "-config", "ca.conf", "-extensions", section,
            "-in", name + ".csr", "-out", name + ".pem", "-notext", "-utf8"]
    if days:
        args += ["-days", str(days)]
    if start:
        args += ["-startdate", start, "-enddate", end]
    run(*args, cwd=work)


def write_pem(cert, path):
    with open(path, "wb") as f:
        f.write(cert.public_bytes(serialization.Encoding.PEM))


def load(path):
    with open(path, "rb") as f:
        return x509.load_pem_x509_certificate(f.read())


def load_key(path):
    with open(path, "rb") as f:
        return serialization.load_pem_private_key(f.read(), None)


def cryptography_leaf(work, name, subject, extensions):
    key = ec.generate_private_key(ec.SECP256R1())
    issuer = load(os.path.join(work, "inter-ca.pem"))
    builder = (x509.CertificateBuilder()
               .subject_name(subject)
               .issuer_name(issuer.subject)
               .public_key(key.public_key())
               .serial_number(x509.random_serial_number())
               .not_valid_before(datetime.datetime(2025, 1, 1, tzinfo=datetime.timezone.utc))
               .not_valid_after(datetime.datetime(2125, 1, 1, tzinfo=datetime.timezone.utc)))
    for ext, critical in extensions:
        builder = builder.add_extension(ext, critical)
    cert = builder.sign(load_key(os.path.join(work, "inter-ca.key")), hashes.SHA256())
    write_pem(cert, os.path.join(work, name + ".pem"))


def main():
    work = tempfile.mkdtemp()
    try:
        os.makedirs(os.path.join(work, "issued"))
        open(os.path.join(work, "index.txt"), "w").close()
        with open(os.path.join(work, "serial"), "w") as f:
            f.write("1000\n")
        with open(os.path.join(work, "crlnumber"), "w") as f:
            f.write("01\n")
        with open(os.path.join(work, "ca.conf"), "w") as f:
            f.write(CA_CONF.format(dir=work))
        with open(os.path.join(work, "ext.conf"), "w") as f:
            f.write("[ca_ext]\nbasicConstraints=critical,CA:TRUE\n"
                    "keyUsage=critical,keyCertSign,cRLSign\nsubjectKeyIdentifier=hash\n"
                    "authorityKeyIdentifier=keyid\n")

        # The roots and the intermediate.
        for root, subj in (("root-ca", "/C=DE/O=Vantrel Tests/CN=Vantrel Test Root"),
                           ("other-root", "/C=DE/O=Elsewhere/CN=Untrusted Root")):
            run("openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048",
                "-out", root + ".key", cwd=work)
            run("openssl", "req", "-x509", "-new", "-key", root + ".key", "-subj", subj,
                "-days", "36500", "-sha256", "-extensions", "ca_ext", "-config", "ext.conf",
                "-out", root + ".pem", cwd=work)
        run("openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048",
            "-out", "inter-ca.key", cwd=work)
        run("openssl", "req", "-new", "-key", "inter-ca.key", "-subj",
            "/C=DE/O=Vantrel Tests/CN=Vantrel Test Intermediate", "-out", "inter-ca.csr",
            cwd=work)
        run("openssl", "x509", "-req", "-in", "inter-ca.csr", "-CA", "root-ca.pem", "-CAkey",
            "root-ca.key", "-set_serial", "2", "-days", "36000", "-sha256", "-extfile",
            "ext.conf", "-extensions", "ca_ext", "-out", "inter-ca.pem", cwd=work)

        # Leaves through openssl ca.
        run("openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048",
            "-out", "leaf-good.key", cwd=work)
        ca_sign(work, "leaf-good", "/C=DE/O=Vantrel Tests/CN=good.example", "good",
                "leaf-good.key", days=36000)
        ec_key("leaf-email.key", work)
        ca_sign(work, "leaf-email",
                "/C=DE/O=Vantrel Tests/CN=Alice Smith/emailAddress=alice@example.org",
                "email", "leaf-email.key", days=36000)
        ec_key("leaf-short.key", work)
        ca_sign(work, "leaf-expired", "/C=DE/O=Vantrel Tests/CN=expired.example", "good",
                "leaf-short.key", start="20100101000000Z", end="20110101000000Z")
        ca_sign(work, "leaf-notyet", "/C=DE/O=Vantrel Tests/CN=notyet.example", "good",
                "leaf-short.key", start="21000101000000Z", end="21100101000000Z")
        ca_sign(work, "leaf-revoked", "/C=DE/O=Vantrel Tests/CN=revoked.example", "good",
                "leaf-short.key", days=36000)
        run("openssl", "ca", "-batch", "-config", "ca.conf", "-revoke", "leaf-revoked.pem",
            "-crl_reason", "keyCompromise", cwd=work)
        run("openssl", "ca", "-batch", "-config", "ca.conf", "-gencrl", "-out", "inter.crl",
            cwd=work)

        # Leaves through openssl x509 -req.
        run("openssl", "req", "-new", "-key", "leaf-short.key", "-subj",
            "/CN=Plain Leaf/emailAddress=plain@example.org", "-out", "plain.csr", cwd=work)
        run("openssl", "x509", "-req", "-in", "plain.csr", "-CA", "inter-ca.pem", "-CAkey",
            "inter-ca.key", "-set_serial", "0x0102", "-days", "36000", "-out",
            "leaf-plain.pem", cwd=work)
        run("openssl", "req", "-new", "-key", "leaf-short.key", "-utf8", "-subj",
            "/C=DE/L=東京/O=Ωmega Straße GmbH/CN=Jürgen Müller", "-out", "utf8.csr",
            cwd=work)
        run("openssl", "x509", "-req", "-in", "utf8.csr", "-CA", "inter-ca.pem", "-CAkey",
            "inter-ca.key", "-set_serial", "0x7001", "-days", "36000", "-out",
            "leaf-utf8.pem", cwd=work)
        run("openssl", "req", "-new", "-key", "leaf-short.key", "-subj",
            "/O=Vantrel Tests/CN=High Serial", "-out", "high.csr", cwd=work)
        run("openssl", "x509", "-req", "-in", "high.csr", "-CA", "inter-ca.pem", "-CAkey",
            "inter-ca.key", "-set_serial", "0x8A0B0C0D0E0F1011", "-days", "36000", "-out",
            "leaf-highserial.pem", cwd=work)
        run("openssl", "req", "-new", "-key", "leaf-short.key", "-subj",
            "/O=Elsewhere/CN=other.example", "-out", "other.csr", cwd=work)
        run("openssl", "x509", "-req", "-in", "other.csr", "-CA", "other-root.pem", "-CAkey",
            "other-root.key", "-set_serial", "77", "-days", "36000", "-out",
            "other-leaf.pem", cwd=work)
        run("openssl", "req", "-x509", "-new", "-key", "leaf-short.key", "-subj",
            "/O=Vantrel Tests/CN=Self Signed", "-days", "36500", "-out", "self-signed.pem",
            cwd=work)

        # Leaves through cryptography.
        multi = x509.Name([
            x509.RelativeDistinguishedName([x509.NameAttribute(NameOID.COUNTRY_NAME, "DE")]),
            x509.RelativeDistinguishedName(
                [x509.NameAttribute(NameOID.ORGANIZATION_NAME, "Smith, Jones & Co")]),
            x509.RelativeDistinguishedName([
                x509.NameAttribute(NameOID.COMMON_NAME, "Bob"),
                x509.NameAttribute(NameOID.ORGANIZATIONAL_UNIT_NAME, "Sales+Marketing"),
            ]),
            x509.RelativeDistinguishedName(
                [x509.NameAttribute(NameOID.ORGANIZATIONAL_UNIT_NAME, 'The "Quoted" Unit')]),
            x509.RelativeDistinguishedName(
                [x509.NameAttribute(x509.ObjectIdentifier("1.3.6.1.4.1.55555.1"), "custom")]),
            x509.RelativeDistinguishedName(
                [x509.NameAttribute(NameOID.LOCALITY_NAME, " Leading Blank")]),
        ])
        cryptography_leaf(work, "leaf-multi", multi, [])
        email_protection = (x509.ExtendedKeyUsage([ExtendedKeyUsageOID.EMAIL_PROTECTION]), False)
        cryptography_leaf(
            work, "leaf-bob",
            x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "Bob")]),
            [(x509.SubjectAlternativeName([x509.RFC822Name("bob@x.org")]), False),
             email_protection])
        cryptography_leaf(
            work, "leaf-jimbob",
            x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "Jim Bob"),
                       x509.NameAttribute(NameOID.EMAIL_ADDRESS, "jimbob@x.org")]),
            [email_protection])

        cryptography_leaf(
            work, "leaf-quotedcn",
            x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "Doe, Jane")]), [])

        # A flipped signature byte.
        good = load(os.path.join(work, "leaf-good.pem")).public_bytes(serialization.Encoding.DER)
        bad = good[:-1] + bytes([good[-1] ^ 0x01])
        with open(os.path.join(work, "leaf-badsig.pem"), "w") as f:
            subprocess.run(["openssl", "x509", "-inform", "DER"], input=bad, stdout=f, check=True)

        # Bags and a signed message.
        bag = ["openssl", "crl2pkcs7", "-nocrl", "-certfile", "leaf-good.pem", "-certfile",
               "inter-ca.pem", "-certfile", "root-ca.pem"]
        run(*bag, "-out", "bag.p7b", cwd=work)
        run(*bag, "-outform", "DER", "-out", "bag.der.p7b", cwd=work)
        with open(os.path.join(work, "message.txt"), "w") as f:
            f.write("A message signed for the PKCS#7 tests.\n")
        run("openssl", "cms", "-sign", "-stream", "-binary", "-outform", "DER", "-in",
            "message.txt", "-signer", "leaf-good.pem", "-inkey", "leaf-good.key", "-certfile",
            "inter-ca.pem", "-out", "signed.p7s", cwd=work)

        keep = ["root-ca.pem", "inter-ca.pem", "inter-ca.key", "other-root.pem",
                "other-leaf.pem", "leaf-good.pem", "leaf-good.key", "leaf-plain.pem",
                "leaf-email.pem", "leaf-email.key", "leaf-bob.pem", "leaf-jimbob.pem",
                "leaf-quotedcn.pem",
                "leaf-utf8.pem", "leaf-multi.pem", "leaf-highserial.pem", "leaf-expired.pem",
                "leaf-notyet.pem", "leaf-badsig.pem", "self-signed.pem", "leaf-revoked.pem",
                "inter.crl", "bag.p7b", "bag.der.p7b", "signed.p7s"]
        for name in keep:
            shutil.copy(os.path.join(work, name), os.path.join(HERE, name))
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
