#pragma once
#include "foundation/containers/DataBuffer.h"

#include <cstdint>
#include <memory>

namespace vantrel {

class Certificate;
class CryptoSP;
class LogBase;

namespace platform {
class Pkcs7Certs;
}

// One PKCS#7 message opened for decoding (a certificate bag, a signed message): hands out the
// certificates it carries, in their encoded order.
class CryptoMsg {
public:
    CryptoMsg();
    virtual ~CryptoMsg();
    CryptoMsg(const CryptoMsg &) = delete;
    CryptoMsg &operator=(const CryptoMsg &) = delete;

    // Closes any previous message, keeps a copy of the bytes and decodes them; false with the
    // reason logged (a null log stands for none).
    bool setMessage(const unsigned char *bytes, uint32_t length, LogBase *log);
    // 0 without a message.
    int getCertCount() const;
    // A new certificate (owned by the caller) for the 0-based index, or null.
    Certificate *getCertificate(int index, LogBase *log) const;

private:
    void close();

    DataBuffer m_message;
    std::unique_ptr<platform::Pkcs7Certs> m_msg;
    // The provider the message was opened with; it stays while the message is open.
    std::unique_ptr<CryptoSP> m_provider;
};

} // namespace vantrel
