// libFuzzer target: bytes read as received mail, S/MIME layers unwrapped with the test PKI
// (the PKCS#7 root trusted, the signer's key in a temporary key container). The first byte
// chooses the way in: MIME bytes (0), a POP3 response (1) or MIME bytes with the library's
// registry store (2). Nothing may crash; the e-mail must come back, render, read its rendering
// again and open each of its attached messages. The seeds (fuzz/corpus/received) are
// `openssl smime` output of the test signer (detached, opaque, enveloped, signed then
// encrypted, encrypted then signed), a POP3 response, uuencoded, AppleDouble and attached
// messages, each after its way byte.
#include "foundation/log/LogNull.h"
#include "foundation/text/StringBuffer.h"
#include "fuzz/FuzzPem.h"
#include "fuzz/FuzzWorkDir.h"
#include "mime/email/Email2.h"
#include "platform/certs/CertContext.h"
#include "platform/certs/CertStore.h"
#include "platform/certs/CertTrust.h"
#include "platform/crypto/CryptProvider.h"
#include "platform/crypto/KeyContainers.h"
#include "platform/system/Registry.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace vantrel;

using vantrel::fuzz::pemBody;
using vantrel::fuzz::readFile;

platform::CertPtr fixture(const std::string &name) {
    const std::vector<uint8_t> der =
        pemBody(readFile(VANTREL_FUZZ_DATA_DIR "/crypto/pkcs7/" + name + ".pem"));
    platform::CertPtr cert = platform::CertContext::create(der.data(), der.size());
    if (!cert)
        std::abort();
    return cert;
}

void addTo(platform::StoreLocation where, const char *store, const platform::CertContext &cert) {
    platform::CertStorePtr s = platform::CertStore::openSystem(where, store, false);
    if (!s || s->addCertificate(cert, platform::CERT_STORE_ADD_ALWAYS, nullptr) != 0)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    const std::string &root = fuzz::makeWorkDir("received");
    platform::setRegistryRoots((root + "/hkcu").c_str(), (root + "/hklm").c_str());
    platform::setKeyContainerRoots((root + "/keys-user").c_str(), (root + "/keys-machine").c_str());
    platform::setSystemCaBundle("");
    addTo(platform::StoreLocation::LocalMachine, "ROOT", *fixture("root"));
    addTo(platform::StoreLocation::LocalMachine, "CA", *fixture("inter"));
    // The signer opens envelopes made for it: its key in a container its certificate names.
    platform::CertPtr signer = fixture("signer");
    const std::vector<uint8_t> key =
        pemBody(readFile(VANTREL_FUZZ_DATA_DIR "/crypto/pkcs7/signer.key"));
    if (platform::keyContainerCreate(false, "signer") != 0 ||
        platform::keyContainerWriteKey(false, "signer", key) != 0)
        std::abort();
    platform::KeyProvInfo link;
    link.container = "signer";
    link.provider = platform::kMsEnhancedProvider;
    signer->setKeyProvInfo(&link);
    addTo(platform::StoreLocation::CurrentUser, "MY", *signer);
    platform::resetChainEngine();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > (1u << 20))
        return 0;
    const int way = data[0] % 3;
    const auto *text = reinterpret_cast<const char *>(data + 1);
    const auto length = static_cast<uint32_t>(size - 1);
    LogNull log;
    std::unique_ptr<Email2> email;
    if (way == 1) {
        const std::string response(text, length);
        email.reset(
            Email2::createFromPop3Text(response.c_str(), (data[0] & 4) != 0, false, true, &log));
    } else {
        email.reset(Email2::createFromMimeBytes(text, length, true, way == 2, &log));
    }
    if (!email)
        std::abort();
    StringBuffer mime;
    email->getMime(email.get(), mime, nullptr, &log, 0, true);
    std::unique_ptr<Email2> again(Email2::createFromMimeText(mime, false, false, &log));
    if (!again)
        std::abort();
    for (int i = 0; i < email->getNumAttachedMessages() && i < 4; ++i)
        delete email->getAttachedMessage(i, log);
    return 0;
}
