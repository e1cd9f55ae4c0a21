// libFuzzer target: archive bytes through the directory walker's memory entry. Whatever the
// walk returns must lie inside the input; the first WinZip AES entry whose data lies inside is
// decrypted with a fixed password.
#include "compress/zip/WinZipAes.h"
#include "compress/zip/ZipWalk.h"
#include "compress/zip/ZipWalkEntry.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/containers/ExtPtrArray.h"
#include "foundation/log/LogNull.h"
#include "foundation/text/StringBuffer.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (1u << 20))
        return 0;
    vantrel::LogNull log;
    vantrel::ExtPtrArray entries;
    vantrel::StringBuffer comment;
    unsigned char endRecord[22];
    // The input length picks the code page of names.
    const int codePages[] = {437, 65001, 1252, 932};
    vantrel::ZipWalk().walkZipMemory(data, static_cast<uint32_t>(size), log, entries, comment,
                                     endRecord, codePages[size % 4]);
    bool decrypted = false;
    for (int i = 0; i < entries.getSize(); ++i) {
        const auto *e = entries.elementAtT<vantrel::ZipWalkEntry>(i);
        if (uint64_t{e->localHeaderPos} + 30 > size || e->dataPos > size ||
            (e->dirEntryPos != 0 && uint64_t{e->dirEntryPos} + 46 > size))
            std::abort();
        const uint64_t end = uint64_t{e->dataPos} + e->getCompressedSize();
        if (e->encryption == 4 && !decrypted && end <= size) {
            decrypted = true;
            vantrel::DataBuffer out;
            bool badPassword = false, authFailed = false;
            const int mode = e->keyLength == 256 ? 3 : e->keyLength == 192 ? 2 : 1;
            vantrel::WinZipAes().decryptMemory(data + e->dataPos, e->getCompressedSize(),
                                               vantrel::StringBuffer("pw"), mode, out, log,
                                               badPassword, authFailed);
        }
    }
    entries.removeAllObjects();
    return 0;
}
