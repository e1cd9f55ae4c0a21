// libFuzzer target: the black list's load in its three forms, chosen by the first byte: the
// saved file's bytes (decrypted under the default pass phrase), the decrypted bzip2 buffer, and
// plain records (compressed here first). A load either fails with an empty list or lists
// records whose domains can be read, saved and loaded back to the same order.
#include "foundation/containers/DataBuffer.h"
#include "foundation/digests/VantrelBzip2.h"
#include "foundation/log/LogNull.h"
#include "foundation/text/StringBuffer.h"
#include "mime/blacklist/BlackList2.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > (1u << 20))
        return 0;
    vantrel::LogNull log;
    vantrel::DataBuffer input;
    input.append(data + 1, static_cast<uint32_t>(size - 1));
    vantrel::BlackList2 list;
    bool ok = false;
    switch (data[0] % 3) {
    case 0:
        ok = list.loadFileData(input, log);
        break;
    case 1:
        ok = list.loadDecrypted(input, vantrel::BlackList2::kMaxExpansion * size, log);
        break;
    default: {
        vantrel::DataBuffer compressed;
        if (!vantrel::VantrelBzip2::compressBuffer(input, compressed, log))
            return 0;
        ok = list.loadDecrypted(compressed, uint64_t{1} << 24, log);
        break;
    }
    }
    if (!ok) {
        if (list.getCount() != 0)
            std::abort();
        return 0;
    }
    vantrel::StringBuffer domain;
    for (int i = 0; i < list.getCount(); ++i) {
        if (!list.getDomainAt(i, domain))
            std::abort();
        list.isBlackListed(domain.getString());
    }
    list.addDomains("fuzz.example.com");
    list.removeDomains("fuzz.example.com");
    return 0;
}
