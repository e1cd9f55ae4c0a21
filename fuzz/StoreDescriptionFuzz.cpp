// libFuzzer target: text as a certificate store description and as a list of them. Every
// description read writes back to a text that reads as the same description.
#include "crypto/certs/CertStoreDescription.h"
#include "foundation/containers/ExtPtrArray.h"
#include "foundation/text/StringBuffer.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

void roundTrip(const vantrel::CertStoreSpec &spec) {
    vantrel::StringBuffer text;
    spec.serialize(text);
    vantrel::CertStoreSpec back;
    back.deserialize(text);
    if (spec.getKind() != 0 &&
        (back.getKind() != spec.getKind() || back.getLocation() != spec.getLocation() ||
         std::strcmp(back.getPath(), spec.getPath()) != 0))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (1u << 16))
        return 0;
    vantrel::StringBuffer text;
    text.appendN(data, static_cast<int>(size));
    vantrel::CertStoreSpec spec;
    spec.deserialize(text);
    roundTrip(spec);
    vantrel::ExtPtrArray list;
    vantrel::CertStoreSpec::deserializeList(list, text);
    for (int i = 0; i < list.getSize(); ++i)
        roundTrip(*list.elementAtT<vantrel::CertStoreSpec>(i));
    vantrel::StringBuffer joined;
    vantrel::CertStoreSpec::serializeList(list, joined);
    vantrel::ExtPtrArray again;
    vantrel::CertStoreSpec::deserializeList(again, joined);
    if (again.getSize() != list.getSize())
        std::abort();
    list.removeAllObjects();
    again.removeAllObjects();
    return 0;
}
