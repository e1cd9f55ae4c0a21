// The OpenSSL library context that serves the message and PFX stand-ins; included by platform
// sources only.
#pragma once

namespace vantrel::platform {

// Makes a private library context, with the default and the legacy providers loaded once
// (RC2, DES, RC4 and the old PKCS#12 ciphers), the calling thread's default while it lives,
// so that the non-"_ex" OpenSSL calls made in between find those algorithms and the rest of
// the process keeps its own context.
class LegacyCryptoScope {
public:
    LegacyCryptoScope();
    ~LegacyCryptoScope();
    LegacyCryptoScope(const LegacyCryptoScope &) = delete;
    LegacyCryptoScope &operator=(const LegacyCryptoScope &) = delete;

private:
    void *m_previous;
};

} // namespace vantrel::platform
