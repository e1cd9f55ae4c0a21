/*
 * Builds one OpenSSL library context on first use and swaps it in as the calling thread's default
 * for a scope's lifetime. Scopes may nest if they end in reverse order, each on the thread that
 * began it.
 */
#include "platform/crypto/LegacyCrypto.h"

#include <openssl/err.h>
#include <openssl/provider.h>

#include <mutex>

namespace vantrel::platform {

namespace {

OSSL_LIB_CTX *legacyContext() {
    static std::once_flag once;
    static OSSL_LIB_CTX *context = nullptr;
    std::call_once(once, [] {
        context = OSSL_LIB_CTX_new();
        if (!context)
            return;
        // Loading any provider explicitly turns off OpenSSL's automatic fallback to the default
        // one.
        OSSL_PROVIDER_load(context, "default");
        // Without the legacy module the old ciphers are simply not found.
        OSSL_PROVIDER_load(context, "legacy");
        ERR_clear_error();
    });
    return context;
}

} // namespace

LegacyCryptoScope::LegacyCryptoScope() : m_previous(nullptr) {
    if (OSSL_LIB_CTX *context = legacyContext())
        m_previous = OSSL_LIB_CTX_set0_default(context);
}

LegacyCryptoScope::~LegacyCryptoScope() {
    if (m_previous)
        OSSL_LIB_CTX_set0_default(static_cast<OSSL_LIB_CTX *>(m_previous));
}

} // namespace vantrel::platform
