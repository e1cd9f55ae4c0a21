// libFuzzer target: bytes as a PKCS#7 message, opened as an envelope for the test signer (its
// key in a temporary key container), decoded as any message, and checked as an attached and as
// a detached signature for every signer index. Nothing may crash, and a signer that verifies
// must be found again by the generic decode of an attached message.
#include "fuzz/FuzzPem.h"
#include "fuzz/FuzzWorkDir.h"
#include "platform/certs/CertContext.h"
#include "platform/certs/CmsMessage.h"
#include "platform/crypto/CryptProvider.h"
#include "platform/crypto/KeyContainers.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace vantrel::platform;

CertPtr g_signer;
const std::string kDetachedContent = "Signed and sealed.\r\n";

using vantrel::fuzz::pemBody;
using vantrel::fuzz::readFile;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    const std::string &root = vantrel::fuzz::makeWorkDir("pkcs7");
    setKeyContainerRoots((root + "/user").c_str(), (root + "/machine").c_str());
    const std::string data = VANTREL_FUZZ_DATA_DIR "/crypto/pkcs7/";
    const std::vector<uint8_t> der = pemBody(readFile(data + "signer.pem"));
    const std::vector<uint8_t> key = pemBody(readFile(data + "signer.key"));
    g_signer = CertContext::create(der.data(), der.size());
    if (!g_signer || keyContainerCreate(false, "signer") != 0 ||
        keyContainerWriteKey(false, "signer", key) != 0)
        std::abort();
    KeyProvInfo link;
    link.container = "signer";
    g_signer->setKeyProvInfo(&link);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (1u << 20))
        return 0;
    const CertLookup lookup = [](const std::vector<uint8_t> &issuer,
                                 const std::vector<uint8_t> &serial) {
        return g_signer->issuerDer() == issuer && g_signer->serialNumber() == serial ? g_signer
                                                                                     : nullptr;
    };
    std::vector<uint8_t> plain;
    cmsDecrypt(
        data, size, lookup,
        [&plain](size_t n) {
            plain.resize(n);
            return plain.data();
        },
        nullptr);
    CmsDecoded decoded;
    cmsDecode(data, size, lookup, nullptr, decoded);
    for (size_t index = 0; index < 4; ++index) {
        std::vector<uint8_t> content;
        CertPtr signer;
        CmsSignerCheck attached;
        attached.lookup = &lookup;
        attached.content = &content;
        attached.signerOut = &signer;
        const uint32_t rc = cmsVerifySigner(data, size, index, attached);
        if (rc == 0 && index == 0) {
            CmsDecoded again;
            if (cmsDecode(data, size, lookup, signer.get(), again) != 0 || again.content != content)
                std::abort();
        }
        CmsSignerCheck detached;
        detached.detached = true;
        detached.detachedData = reinterpret_cast<const uint8_t *>(kDetachedContent.data());
        detached.detachedCount = kDetachedContent.size();
        detached.lookup = &lookup;
        cmsVerifySigner(data, size, index, detached);
    }
    return 0;
}
