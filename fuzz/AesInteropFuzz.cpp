// libFuzzer target: header-prefixed encrypted data (the 24-byte CryptHeader, then ciphertext)
// through ClsAesInterop::decryptData under a fixed password. The first seven input bytes are
// replaced by the magic "vantrel", so every input takes the header path. A success must give
// exactly the header's plain length and agree with decryptWithHeader; a refusal must leave
// the output as it was.
#include "crypto/ciphers/CryptHeader.h"
#include "foundation/containers/DataBuffer.h"
#include "include/crypto/ClsAesInterop.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static constexpr char kMagic[] = "vantrel";
    static constexpr size_t kMagicSize = 7;
    if (size > (1u << 24))
        return 0;
    vantrel::DataBuffer in;
    in.append(kMagic, kMagicSize);
    if (size > kMagicSize)
        in.append(data + kMagicSize, static_cast<uint32_t>(size - kMagicSize));

    vantrel::ClsAesInterop aes;
    aes.setPassword("fuzz");
    vantrel::DataBuffer out;
    out.append("old", 3);
    const bool ok = aes.decryptData(in, out);
    if (!ok) {
        if (out.getSize() != 3 || std::memcmp(out.getData2(), "old", 3) != 0)
            std::abort();
        return 0;
    }
    vantrel::CryptHeader header;
    header.parse(in.getData2());
    if (out.getSize() != header.plainLength)
        std::abort();

    vantrel::DataBuffer direct;
    if (!aes.decryptWithHeader(in, direct) || direct.getSize() != out.getSize() ||
        (out.getSize() > 0 && std::memcmp(direct.getData2(), out.getData2(), out.getSize()) != 0))
        std::abort();
    return 0;
}
