#pragma once
// S/MIME messages (RFC 8551) made by the library's own message layer for the tests that read
// mail: detached and opaque signatures and envelopes around a MIME entity (header-only: it
// uses the library, which the support library does not link).
#include "crypto/certs/Certificate.h"
#include "crypto/certs/VT_Crypt.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/log/Logger.h"
#include "foundation/text/StringBuffer.h"
#include "tests/support/LogText.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace vantrel::test {

// Base64 in lines of 76 characters, each ended by CR LF.
inline std::string base64Lines(const DataBuffer &der) {
    StringBuffer b64;
    der.encodeTo(b64, "base64");
    std::string flat;
    for (int i = 0; i < b64.getSize(); ++i)
        if (b64.getString()[i] != '\r' && b64.getString()[i] != '\n')
            flat.push_back(b64.getString()[i]);
    std::string out;
    for (size_t i = 0; i < flat.size(); i += 76)
        out += flat.substr(i, 76) + "\r\n";
    return out;
}

// A multipart/signed message whose first part (or second, with `signatureFirst`) is
// `content` exactly; `header` comes first (fields with their CR LF).
inline std::string detachedSigned(const std::string &content, Certificate &signer,
                                  const std::string &header = "", bool signatureFirst = false,
                                  const char *boundary = "sig-boundary") {
    Logger log;
    VT_Crypt crypt;
    std::unique_ptr<DataBuffer> sig(crypt.createDetachedSignature(
        &signer, reinterpret_cast<const unsigned char *>(content.data()),
        static_cast<uint32_t>(content.size()), &log));
    EXPECT_TRUE(sig) << logText(log);
    if (!sig)
        return {};
    const std::string b = boundary;
    const std::string signaturePart =
        "Content-Type: application/pkcs7-signature; name=\"smime.p7s\"\r\n"
        "Content-Transfer-Encoding: base64\r\n"
        "Content-Disposition: attachment; filename=\"smime.p7s\"\r\n\r\n" +
        base64Lines(*sig);
    std::string out = header +
                      "MIME-Version: 1.0\r\n"
                      "Content-Type: multipart/signed; protocol=\"application/pkcs7-signature\"; "
                      "micalg=sha-256; boundary=\"" +
                      b + "\"\r\n\r\nThis is an S/MIME signed message\r\n\r\n--" + b + "\r\n";
    out += signatureFirst ? signaturePart : content;
    out += "\r\n--" + b + "\r\n";
    out += signatureFirst ? content : signaturePart;
    out += "\r\n--" + b + "--\r\n";
    return out;
}

inline std::string pkcs7Mime(const char *smimeType, const DataBuffer &der,
                             const std::string &header) {
    return header +
           "MIME-Version: 1.0\r\nContent-Type: application/pkcs7-mime; smime-type=" + smimeType +
           "; name=\"smime.p7m\"\r\nContent-Transfer-Encoding: base64\r\n"
           "Content-Disposition: attachment; filename=\"smime.p7m\"\r\n\r\n" +
           base64Lines(der);
}

// An application/pkcs7-mime signed-data message holding `content`.
inline std::string opaqueSigned(const std::string &content, Certificate &signer,
                                const std::string &header = "") {
    Logger log;
    VT_Crypt crypt;
    std::unique_ptr<DataBuffer> der(crypt.createAttachedSignature(
        &signer, reinterpret_cast<const unsigned char *>(content.data()),
        static_cast<uint32_t>(content.size()), &log));
    EXPECT_TRUE(der) << logText(log);
    return der ? pkcs7Mime("signed-data", *der, header) : std::string();
}

// An application/pkcs7-mime enveloped-data message holding `content` for the recipient.
inline std::string enveloped(const std::string &content, Certificate &recipient,
                             const std::string &header = "") {
    Logger log;
    VT_Crypt crypt;
    DataBuffer der;
    const bool ok = crypt.encrypt(reinterpret_cast<const unsigned char *>(content.data()),
                                  static_cast<uint32_t>(content.size()), der, &recipient, &log);
    EXPECT_TRUE(ok) << logText(log);
    return ok ? pkcs7Mime("enveloped-data", der, header) : std::string();
}

} // namespace vantrel::test
