// libFuzzer target: bytes as a PFX, checked with the password "secret" and with none, and
// imported into a memory store with its keys in a temporary key root. An import must succeed
// only when the password check does, and its containers are removed again.
#include "fuzz/FuzzWorkDir.h"
#include "platform/crypto/KeyContainers.h"
#include "platform/certs/PfxImport.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    const std::string &root = vantrel::fuzz::makeWorkDir("pfx");
    vantrel::platform::setKeyContainerRoots((root + "/user").c_str(), (root + "/machine").c_str());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace vantrel::platform;
    if (size > (1u << 20))
        return 0;
    for (const char *password : {"secret", ""}) {
        const bool opens = pfxVerifyPassword(data, size, password);
        std::vector<std::string> containers;
        CertStorePtr store = pfxImportCertStore(data, size, password, 0, &containers);
        if (store && !opens)
            std::abort();
        for (const std::string &name : containers)
            keyContainerDelete(false, name);
        std::vector<std::string> left;
        keyContainerList(false, left);
        if (!left.empty())
            std::abort();
    }
    return 0;
}
