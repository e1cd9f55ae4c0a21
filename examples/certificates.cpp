// Cert, CertStore and CreateCS: loads a certificate from a PEM file, reads its names, dates
// and purposes, writes it as DER and loads that again, and keeps it in a memory store and in
// a file store.
#include "examples/ExampleSupport.h"

#include <Vantrel/Cert.h>
#include <Vantrel/CertStore.h>
#include <Vantrel/CreateCS.h>

#include <cstdio>
#include <memory>
#include <string>

using example::fail;

// A self-signed test certificate (EC P-256, valid until 2126) with an e-mail address and the
// e-mail protection purpose, made with:
//   openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 36500
//     -subj "/CN=Vantrel Example/O=Vantrel Examples/C=CH/emailAddress=example@vantrel.invalid"
//     -addext "subjectAltName=email:example@vantrel.invalid"
//     -addext "extendedKeyUsage=emailProtection"
// Its private key was not kept.
static const char kCertificatePem[] = R"(-----BEGIN CERTIFICATE-----
MIICZjCCAgygAwIBAgIUDUqbPWc5RoLZSY0V5JNkpOqRjKgwCgYIKoZIzj0EAwIw
ajEYMBYGA1UEAwwPVmFudHJlbCBFeGFtcGxlMRkwFwYDVQQKDBBWYW50cmVsIEV4
YW1wbGVzMQswCQYDVQQGEwJDSDEmMCQGCSqGSIb3DQEJARYXZXhhbXBsZUB2YW50
cmVsLmludmFsaWQwIBcNMjYxMjI4MTYxNDQ3WhgPMjEyNjEyMDQxNjE0NDdaMGox
GDAWBgNVBAMMD1ZhbnRyZWwgRXhhbXBsZTEZMBcGA1UECgwQVmFudHJlbCBFeGFt
cGxlczELMAkGA1UEBhMCQ0gxJjAkBgkqhkiG9w0BCQEWF2V4YW1wbGVAdmFudHJl
bC5pbnZhbGlkMFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE6ABCnybOisE1poKz
s0dCKb4ZUD45WgndKaJOolPYp6+Xhf7etdRkX5JKWqn18RXFMtkpqHE7OMhG9LnI
dXJNjqOBjTCBijAdBgNVHQ4EFgQUmdBQe5jDbnfSXPBQ0Pv37+zBHqMwHwYDVR0j
BBgwFoAUmdBQe5jDbnfSXPBQ0Pv37+zBHqMwDwYDVR0TAQH/BAUwAwEB/zAiBgNV
HREEGzAZgRdleGFtcGxlQHZhbnRyZWwuaW52YWxpZDATBgNVHSUEDDAKBggrBgEF
BQcDBDAKBggqhkjOPQQDAgNIADBFAiAFLhAKfeFvb9dx/kl4iSLtjHsXjU/64hn1
EBG9n9jsiwIhAKlpr7Al/DXBKoXCM6EKziVidrUF1h81fH1t0weDDF4/
-----END CERTIFICATE-----
)";
// What `openssl x509 -noout -fingerprint -sha1 -serial` prints for it.
static const char kThumbprint[] = "40A03756F200B4A0234445BFBCFB2DCACFC1DA09";
static const char kSerial[] = "0d4a9b3d67394682d9498d15e49364a4ea918ca8";

int main() {
    example::TempDir dir("vantrel-certificates");
    example::writeText(dir / "example.pem", kCertificatePem, "us-ascii");

    Vantrel::Cert cert;
    if (!cert.LoadFromFile(dir / "example.pem"))
        fail("LoadFromFile", cert.get_LastErrorText());
    const Vantrel::DateTime from = cert.get_ValidFrom();
    const Vantrel::DateTime to = cert.get_ValidTo();
    std::printf("subject   %s\nissuer    %s\nserial    %s\nsha-1     %s\n"
                "valid     %04d-%02d-%02d to %04d-%02d-%02d (UTC)\ne-mail    %s, for secure "
                "e-mail: %s, for code signing: %s\n",
                cert.get_SubjectDN().utf8().c_str(), cert.get_IssuerDN().utf8().c_str(),
                cert.get_SerialNumber().utf8().c_str(), cert.get_Sha1Thumbprint().utf8().c_str(),
                from.year(), from.month(), from.day(), to.year(), to.month(), to.day(),
                cert.get_Rfc822Name().utf8().c_str(), cert.get_ForSecureEmail() ? "yes" : "no",
                cert.get_ForCodeSigning() ? "yes" : "no");
    if (cert.get_Sha1Thumbprint().utf8() != kThumbprint ||
        cert.get_SerialNumber().utf8() != kSerial ||
        cert.get_SubjectCN().utf8() != "Vantrel Example")
        fail("the certificate reads other values than openssl's");
    if (cert.HasPrivateKey())
        fail("HasPrivateKey: the example has no private key");

    // The DER form written out and loaded again is the same certificate.
    if (!cert.SaveToFile(dir / "example.der"))
        fail("SaveToFile", cert.get_LastErrorText());
    Vantrel::Cert der;
    if (!der.LoadFromFile(dir / "example.der") || der.get_Sha1Thumbprint() != kThumbprint)
        fail("LoadFromFile of the DER form", der.get_LastErrorText());

    // A store in memory: add, count, find by name and by e-mail address.
    Vantrel::CreateCS stores;
    std::unique_ptr<Vantrel::CertStore> memory = stores.CreateMemoryStore();
    if (!memory)
        fail("CreateMemoryStore", stores.get_LastErrorText());
    if (!memory->AddCertificate(&cert))
        fail("AddCertificate", memory->get_LastErrorText());
    std::unique_ptr<Vantrel::Cert> byName = memory->FindCertBySubjectCN("Vantrel Example");
    std::unique_ptr<Vantrel::Cert> forMail = memory->FindCertForEmail("example@vantrel.invalid");
    if (memory->get_NumCertificates() != 1 || !byName || !forMail ||
        forMail->get_Sha1Thumbprint() != kThumbprint)
        fail("the memory store", memory->get_LastErrorText());
    std::printf("memory store: %d certificate, %d for e-mail\n", memory->get_NumCertificates(),
                memory->get_NumEmailCerts());

    // A file store: made, filled (each change is saved), then opened read-only.
    {
        std::unique_ptr<Vantrel::CertStore> file = stores.CreateFileStore(dir / "store.p7");
        if (!file || !file->AddCertificate(&cert))
            fail("CreateFileStore", file ? file->get_LastErrorText() : stores.get_LastErrorText());
    }
    std::unique_ptr<Vantrel::CertStore> reopened = stores.OpenFileStore(dir / "store.p7");
    if (!reopened)
        fail("OpenFileStore", stores.get_LastErrorText());
    std::unique_ptr<Vantrel::Cert> first = reopened->GetCertificate(0);
    if (reopened->get_NumCertificates() != 1 || !first ||
        first->get_Sha1Thumbprint() != kThumbprint)
        fail("the reopened file store", reopened->get_LastErrorText());
    std::printf("file store: %d certificate, %s\n", reopened->get_NumCertificates(),
                first->get_SubjectCN().utf8().c_str());

    // A miss is null, with the reason in the log.
    if (reopened->FindCertBySubjectCN("Nobody"))
        fail("FindCertBySubjectCN found a certificate for Nobody");
    std::printf("a search without a hit:\n%s", reopened->get_LastErrorText().utf8().c_str());
    return 0;
}
