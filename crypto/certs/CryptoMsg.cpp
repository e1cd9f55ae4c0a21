/*
 * Decodes a PKCS#7 message and hands out its certificates as new Certificate objects. setMessage
 * has to succeed first: it replaces the stored bytes, acquires a provider and fills m_msg, which
 * the count and the index lookup read. After a failed setMessage both handles are empty, so the
 * count is 0 and each index is refused.
 */
#include "crypto/certs/CryptoMsg.h"

#include "crypto/certs/Certificate.h"
#include "crypto/provider/CryptoSP.h"
#include "foundation/log/LogNull.h"
#include "foundation/text/StringBuffer.h"
#include "platform/certs/CertContext.h"
#include "platform/system/OsError.h"
#include "platform/certs/Pkcs7Certs.h"

namespace vantrel {

namespace {

void logSystemError(LogBase &log, const char *prefix) {
    StringBuffer text(prefix);
    text.appendLastWindowsError();
    log.logError(text.getString());
}

} // namespace

CryptoMsg::CryptoMsg() = default;

// Defined here and not in the header, where the two types held by unique_ptr are just forward
// declared and could not be deleted.
CryptoMsg::~CryptoMsg() = default;

void CryptoMsg::close() {
    m_msg.reset();
    m_provider.reset();
}

bool CryptoMsg::setMessage(const unsigned char *bytes, uint32_t length, LogBase *log) {
    LogNull none;
    LogBase &out = log ? *log : none;
    close();
    m_message.clear();
    if (bytes && length)
        m_message.append(bytes, length);
    m_provider.reset(CryptoSP::acquireDefaultProvider(nullptr, true, false, true, out));
    if (!m_provider || !m_provider->getHandle()) {
        m_provider.reset();
        out.logError("Failed to obtain CSP context");
        return false;
    }
    m_msg = platform::Pkcs7Certs::decode(m_message.getData2(), m_message.getSize());
    if (!m_msg) {
        // Logged before the provider is released, because the text ends with the last system
        // error, which later calls may overwrite.
        logSystemError(out, "CryptMsgUpdate: ");
        out.logData("method", "CryptoMsg::setMessage");
        m_provider.reset();
        return false;
    }
    return true;
}

int CryptoMsg::getCertCount() const {
    return m_msg ? static_cast<int>(m_msg->count()) : 0;
}

Certificate *CryptoMsg::getCertificate(int index, LogBase *log) const {
    LogNull none;
    LogBase &out = log ? *log : none;
    // A negative index is caught before the cast, which would turn -1 into a huge unsigned value.
    const std::vector<uint8_t> *der =
        m_msg && index >= 0 ? m_msg->certificate(static_cast<size_t>(index)) : nullptr;
    if (!der) {
        platform::setLastError(platform::kCryptEInvalidIndex);
        out.logError("Failed to get certificate from msg (1)");
        return nullptr;
    }
    platform::CertPtr context = platform::CertContext::create(der->data(), der->size());
    if (!context) {
        logSystemError(out, "createFromBinary: ");
        return nullptr;
    }
    return new Certificate(context);
}

} // namespace vantrel
