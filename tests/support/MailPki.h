#pragma once
// The people of the e-mail S/MIME tests (the mail-* leaves of tests/data/crypto/pkcs7, made by
// its make-fixtures.py) and where their certificates go: the user's address book for those
// whose public certificate is known, the user's "MY" store with a key for those who sign or
// read (header-only, like Pkcs7Fixtures.h).
#include "crypto/certs/Certificate.h"
#include "crypto/certs/CertificateStore.h"
#include "foundation/log/LogNull.h"
#include "mime/email/Email2.h"
#include "platform/certs/CmsMessage.h"
#include "platform/crypto/CryptProvider.h"
#include "platform/crypto/KeyContainers.h"
#include "tests/support/Pkcs7Fixtures.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace vantrel::test {

constexpr const char *kMailSender = "sender@example.org";
constexpr const char *kMailTo = "to@example.org";
constexpr const char *kMailTo2 = "second@example.org";
constexpr const char *kMailCc = "cc@example.org";
constexpr const char *kMailBcc = "bcc@example.org";

// Adds the fixtures' certificates, without keys, to a registry store of the standard search.
inline void addToRegistryStore(bool machine, const std::vector<std::string> &names) {
    LogNull log;
    std::unique_ptr<CertificateStore> store(
        machine ? CertificateStore::openOrCreateRegistryStore("Software/Vantrel/SystemCertificates",
                                                              log)
                : CertificateStore::openOrCreateHkcuRegistryStore(
                      "Software/Microsoft/SystemCertificates/AddressBook", log));
    ASSERT_TRUE(store);
    for (const std::string &name : names) {
        Certificate cert(pkcs7Context(name));
        ASSERT_TRUE(store->addCertificate(&cert, log)) << name;
    }
}

inline void addToAddressBook(const std::vector<std::string> &names) {
    addToRegistryStore(false, names);
}

// From the sender to two To recipients, one Cc and one Bcc recipient, with a plain body, an
// HTML alternative and a field of the library's own.
inline std::unique_ptr<Email2> mailToEveryone() {
    std::unique_ptr<Email2> email(Email2::createDefault());
    email->setFrom("Mail Sender <sender@example.org>");
    email->addTo("Mail To", kMailTo);
    email->addTo("Second", kMailTo2);
    email->addCc("Mail Cc", kMailCc);
    email->addBcc("Mail Bcc", kMailBcc);
    email->setHeaderField("Subject", "Quarterly figures");
    const std::string plain = "Figures attached.\r\n";
    const std::string html = "<html><body><p>Figures attached.</p></body></html>";
    email->setHtmlBodyUtf8(html.data(), static_cast<uint32_t>(html.size()));
    email->setPlainTextAlternative(plain.data(), static_cast<uint32_t>(plain.size()));
    email->setHeaderField("VTX-Note", "kept outside");
    return email;
}

// Makes the plain alternative UTF-8 text in the 8bit transfer encoding.
inline void setEightBitPlainText(Email2 &email, const std::string &text) {
    Email2 *plain = email.getPlainAlternative();
    ASSERT_TRUE(plain);
    plain->getBodyDb().clear();
    plain->appendBody(text.data(), static_cast<uint32_t>(text.size()));
    plain->setCharsetByName("utf-8");
    plain->setTransferEncoding("8bit");
}

// Opens the envelope with the fixture's private key alone (put in a key container of its own
// and linked from a certificate that no store holds); false when that key opens nothing.
inline bool openWith(const std::vector<uint8_t> &der, const std::string &name, std::string *plain) {
    platform::CertPtr context = pkcs7Context(name);
    const std::string container = "open-" + name;
    platform::keyContainerCreate(false, container);
    EXPECT_EQ(platform::keyContainerWriteKey(false, container,
                                             pemBody(readFileBytes(pkcs7Path(name + ".key")))),
              0u);
    platform::KeyProvInfo link;
    link.container = container;
    link.provider = platform::kMsEnhancedProvider;
    context->setKeyProvInfo(&link);
    const platform::CertLookup lookup = [&](const std::vector<uint8_t> &issuer,
                                            const std::vector<uint8_t> &serial) {
        return context->issuerDer() == issuer && context->serialNumber() == serial
                   ? context
                   : platform::CertPtr();
    };
    std::vector<uint8_t> bytes;
    const uint32_t rc = platform::cmsDecrypt(
        der.data(), der.size(), lookup,
        [&](size_t n) {
            bytes.resize(n);
            return bytes.data();
        },
        nullptr);
    if (plain)
        plain->assign(bytes.begin(), bytes.end());
    return rc == 0;
}

} // namespace vantrel::test
