// libFuzzer target: bytes through the certificate reader (DER, PEM, base64 text, PKCS#7 bags
// and signed messages). A certificate that loads must answer every query and read back from its
// own encoding as the same certificate.
#include "crypto/certs/Certificate.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/log/LogNull.h"
#include "foundation/text/StringBuffer.h"
#include "platform/certs/CertContext.h"
#include "platform/files/FileTime.h"
#include "platform/system/Registry.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

void exercise(vantrel::Certificate &cert) {
    vantrel::StringBuffer text;
    cert.getSubjectName(text);
    cert.getIssuerName(text);
    cert.getSubjectX500(text);
    cert.getSerialNumber(text);
    cert.getPublicKeyAlgorithm(text);
    cert.getSubjectPart("CN", text);
    cert.getRfc822Name(text);
    vantrel::platform::FileTime t;
    cert.getNotAfter(t);
    cert.isExpired();
    cert.forSecureEmail();
    cert.subjectContains("a");
    cert.hasEmailAddress("a@b");
    vantrel::LogNull log;
    vantrel::StringBuffer base64;
    if (!cert.getEncoded(base64, log))
        std::abort();
    std::unique_ptr<vantrel::Certificate> copy(cert.clone());
    if (!copy || copy->getContext()->encoded() != cert.getContext()->encoded())
        std::abort();
    vantrel::DataBuffer a, b;
    if (!cert.getSha1Thumbprint(a) || !copy->getSha1Thumbprint(b) || a.getSize() != 20 ||
        b.getSize() != 20 || std::memcmp(a.getData2(), b.getData2(), 20) != 0)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool rooted = [] {
        // Nothing the reader does may reach the user's real stores.
        vantrel::platform::setRegistryRoots("/nonexistent/vantrel-fuzz/hkcu",
                                            "/nonexistent/vantrel-fuzz/hklm");
        return true;
    }();
    (void)rooted;
    if (size > (1u << 20))
        return 0;
    vantrel::LogNull log;
    std::unique_ptr<vantrel::Certificate> binary(
        vantrel::Certificate::createFromBinary(data, static_cast<uint32_t>(size), log));
    if (binary)
        exercise(*binary);
    std::unique_ptr<vantrel::Certificate> text(vantrel::Certificate::createFromText(
        reinterpret_cast<const char *>(data), static_cast<uint32_t>(size), log));
    if (text)
        exercise(*text);
    return 0;
}
