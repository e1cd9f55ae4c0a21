// libFuzzer target: bytes as a serialized certificate store (the file form, or with a first
// byte of 0xFF the registry's one-context "Blob" form). What parses must write back to bytes
// that parse to the same contexts; a memory store opened from them saves the same certificates.
#include "platform/certs/CertStore.h"
#include "platform/certs/SerializedStore.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

bool same(const std::vector<vantrel::platform::StoreContext> &a,
          const std::vector<vantrel::platform::StoreContext> &b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].kind != b[i].kind || a[i].encoded != b[i].encoded ||
            a[i].properties != b[i].properties)
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace vantrel::platform;
    if (size > (1u << 20))
        return 0;
    if (size > 0 && data[0] == 0xFF) {
        StoreContext context;
        if (!parseSerializedContext(data + 1, size - 1, context))
            return 0;
        std::vector<uint8_t> again;
        writeSerializedContext(context, again);
        StoreContext back;
        if (!parseSerializedContext(again.data(), again.size(), back) || !same({context}, {back}))
            std::abort();
        return 0;
    }
    std::vector<StoreContext> contexts;
    if (parseSerializedStore(data, size, contexts)) {
        std::vector<uint8_t> again;
        writeSerializedStore(contexts, again);
        std::vector<StoreContext> back;
        if (!parseSerializedStore(again.data(), again.size(), back) || !same(contexts, back))
            std::abort();
    }
    if (CertStorePtr store = CertStore::openSerialized(data, size)) {
        const std::vector<uint8_t> saved = store->serialize();
        CertStorePtr reopened = CertStore::openSerialized(saved.data(), saved.size());
        if (!reopened || reopened->count() != store->count() || reopened->crls() != store->crls())
            std::abort();
        for (size_t i = 0; i < store->count(); ++i)
            if (reopened->certificates()[i]->encoded() != store->certificates()[i]->encoded())
                std::abort();
    }
    return 0;
}
