// libFuzzer target: archive bytes opened from memory and every entry inflated with a fixed
// password. Entries claiming more than 1 MiB are skipped, which caps the output: a decoder
// never writes past an entry's stored size. Nothing may crash, leak or read outside the input.
#include "compress/zip/ZipSystem.h"
#include "foundation/containers/DataBuffer.h"
#include "include/compress/ClsZip2.h"
#include "include/compress/ClsZipEntry2.h"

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
        for (int i = 0; i < zip->get_NumEntries(); ++i) {
            vantrel::ClsZipEntry2 *e = zip->GetEntryByIndex(i);
            if (e == nullptr || e->get_UncompressedLength() > (1u << 20))
                continue;
            vantrel::DataBuffer out;
            // The own ciphers' records describe their encrypted layer, not the plain size.
            const bool sizeKnown = zip->get_Encryption() == 0 || zip->get_Encryption() == 4;
            if (e->Inflate(out) && sizeKnown && out.getSize() != e->get_UncompressedLength())
                std::abort();
        }
    }
    system->release();
    return 0;
}
