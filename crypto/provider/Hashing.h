#pragma once
#include "platform/crypto/CryptProvider.h"

#include <cstdint>

namespace vantrel {

class DataBuffer;
class LogBase;

// SHA-1 and MD2 digests through the provider (the Base provider in a verify context, acquired
// for each call and released before it returns). Made on the stack for one call.
class Hashing {
public:
    Hashing();
    virtual ~Hashing();
    Hashing(const Hashing &) = delete;
    Hashing &operator=(const Hashing &) = delete;

    // The Base provider with CRYPT_VERIFYCONTEXT, then that with CRYPT_NEWKEYSET, with
    // CRYPT_MACHINE_KEYSET and with both; null when every attempt fails.
    platform::HCRYPTPROV acquireDefaultCsp();
    // True with the 20-byte (16-byte) digest as the output's whole content; false with an
    // error logged and the output untouched. Empty input is refused.
    bool sha1(const DataBuffer &in, DataBuffer &out, LogBase &log);
    bool md2(const DataBuffer &in, DataBuffer &out, LogBase &log);

private:
    bool digest(uint32_t algId, const DataBuffer &in, DataBuffer &out, LogBase &log);
};

} // namespace vantrel
