/*
 * Computes a digest of a whole buffer through a CryptoAPI provider. sha1 and md2 only choose the
 * algorithm; digest acquires a context, hashes, reads the value and releases both handles, so no
 * state is left between calls.
 */
#include "crypto/provider/Hashing.h"

#include "foundation/containers/DataBuffer.h"
#include "foundation/log/LogBase.h"

#include <vector>

namespace vantrel {

using namespace platform;

Hashing::Hashing() = default;

Hashing::~Hashing() = default;

// The caller must release the returned context. No container is named, and the first flag set that
// gives a non-null handle ends the search.
HCRYPTPROV Hashing::acquireDefaultCsp() {
    const uint32_t sets[] = {
        CRYPT_VERIFYCONTEXT,
        CRYPT_VERIFYCONTEXT | CRYPT_NEWKEYSET,
        CRYPT_VERIFYCONTEXT | CRYPT_MACHINE_KEYSET,
        CRYPT_VERIFYCONTEXT | CRYPT_NEWKEYSET | CRYPT_MACHINE_KEYSET,
    };
    for (uint32_t flags : sets) {
        HCRYPTPROV prov = nullptr;
        if (cryptAcquireContext(&prov, nullptr, kMsBaseProvider, PROV_RSA_FULL, flags) && prov)
            return prov;
    }
    return nullptr;
}

bool Hashing::sha1(const DataBuffer &in, DataBuffer &out, LogBase &log) {
    return digest(CALG_SHA1, in, out, log);
}

bool Hashing::md2(const DataBuffer &in, DataBuffer &out, LogBase &log) {
    return digest(CALG_MD2, in, out, log);
}

bool Hashing::digest(uint32_t algId, const DataBuffer &in, DataBuffer &out, LogBase &log) {
    if (in.getSize() == 0) {
        log.logError("No data to hash");
        return false;
    }
    HCRYPTPROV prov = acquireDefaultCsp();
    if (!prov) {
        log.logError("Failed to acquire default CSP");
        return false;
    }
    HCRYPTHASH hash = nullptr;
    if (!cryptCreateHash(prov, algId, &hash)) {
        log.logError("Failed to create hash object.");
        cryptReleaseContext(prov, 0);
        return false;
    }
    // Failures are only noted here, so that success and failure both pass the one cleanup below.
    const char *failure = nullptr;
    std::vector<uint8_t> value;
    uint32_t hashSize = 0;
    uint32_t sizeLength = sizeof hashSize;
    if (!cryptHashData(hash, in.getData2(), in.getSize())) {
        failure = "Failed to hash data.";
    } else if (!cryptGetHashParam(hash, HP_HASHSIZE, reinterpret_cast<uint8_t *>(&hashSize),
                                  &sizeLength)) {
        failure = "Failed to get hash size.";
    } else {
        // The provider's reported size sets the buffer, 20 bytes for SHA-1; the length actually
        // written then trims it.
        value.resize(hashSize);
        uint32_t valueLength = hashSize;
        if (!cryptGetHashParam(hash, HP_HASHVAL, value.data(), &valueLength))
            failure = "Failed to get hash data.";
        else
            value.resize(valueLength);
    }
    // The hash belongs to the context, so it has to be destroyed before the context is released.
    cryptDestroyHash(hash);
    cryptReleaseContext(prov, 0);
    if (failure) {
        log.logError(failure);
        return false;
    }
    // The output changes only after everything succeeded, and by then the input has been fully
    // read.
    out.clear();
    out.append(value.data(), static_cast<uint32_t>(value.size()));
    return true;
}

} // namespace vantrel
