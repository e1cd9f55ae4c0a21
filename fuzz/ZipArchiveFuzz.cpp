// libFuzzer target: archive bytes opened by the archive object and written again to memory.
// Whatever opens and is written must walk again as an archive with no more entries than the
// object held; nothing may crash, leak or read outside the input.
#include "compress/zip/ZipSystem.h"
#include "compress/zip/ZipWalk.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/containers/ExtPtrArray.h"
#include "foundation/log/LogNull.h"
#include "foundation/text/StringBuffer.h"
#include "include/compress/ClsZip2.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0 || size > (1u << 20))
        return 0;
    auto *system = new vantrel::ZipSystem();
    system->addRef();
    auto *zip = new vantrel::ClsZip2(system);
    system->addZip(zip);
    // The seeds' encrypted entries use this password.
    zip->SetPassword("pw");
    if (zip->OpenFromMemory(data, static_cast<uint32_t>(size))) {
        const int held = zip->get_NumEntries();
        vantrel::DataBuffer out;
        if (zip->WriteToMemory(out)) {
            vantrel::LogNull log;
            vantrel::ExtPtrArray entries;
            vantrel::StringBuffer comment;
            unsigned char endRecord[22];
            const bool walked = vantrel::ZipWalk().walkZipMemory(out.getData2(), out.getSize(), log,
                                                                 entries, comment, endRecord, 437);
            const int count = entries.getSize();
            entries.removeAllObjects();
            if (!walked || count > held)
                std::abort();
        }
    }
    system->release();
    return 0;
}
