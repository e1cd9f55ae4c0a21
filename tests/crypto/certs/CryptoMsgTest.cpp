/*
 * Parses a certificate bag with CryptoMsg and reads its certificates back by index. The message
 * object is reused across calls, so the tests follow its count from empty to filled and back to
 * empty after a failed setMessage. Failures are checked both by the returned value and by the text
 * left in the log.
 */
#include "crypto/certs/CryptoMsg.h"
#include "crypto/certs/Certificate.h"
#include "foundation/log/Logger.h"
#include "platform/crypto/CryptProvider.h"
#include "platform/system/OsError.h"
#include "tests/support/CertFixtures.h"
#include "tests/support/LogText.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace vantrel;

namespace {

// A missing certificate gives an empty string, so a wrong index shows up as a failed comparison
// and not as a null dereference.
std::string subjectOf(const CryptoMsg &msg, int index) {
    std::unique_ptr<Certificate> cert(msg.getCertificate(index, nullptr));
    StringBuffer out;
    if (cert)
        cert->getSubjectName(out);
    return out.getString();
}

} // namespace

TEST(CryptoMsg, HandsOutTheCertificatesOfABagInOrder) {
    CryptoMsg msg;
    EXPECT_EQ(msg.getCertCount(), 0);
    Logger log;
    EXPECT_FALSE(msg.getCertificate(0, &log));
    EXPECT_NE(test::logText(log).find("Failed to get certificate from msg (1)"), std::string::npos);

    const std::string bag = test::readFileBytes(test::certPath("bag.der.p7b"));
    ASSERT_TRUE(msg.setMessage(reinterpret_cast<const unsigned char *>(bag.data()),
                               static_cast<uint32_t>(bag.size()), &log));
    ASSERT_EQ(msg.getCertCount(), 3);
    EXPECT_EQ(subjectOf(msg, 0), "DE, Vantrel Tests, good.example");
    EXPECT_EQ(subjectOf(msg, 1), "DE, Vantrel Tests, Vantrel Test Intermediate");
    EXPECT_EQ(subjectOf(msg, 2), "DE, Vantrel Tests, Vantrel Test Root");
    log.clearLog();
    // With three certificates the valid indexes are 0 to 2, so this tries one past the end and one
    // before the start.
    EXPECT_FALSE(msg.getCertificate(3, &log));
    EXPECT_FALSE(msg.getCertificate(-1, &log));
    EXPECT_NE(test::logText(log).find("Failed to get certificate from msg (1)"), std::string::npos);

    // A new message replaces the old one; a broken one leaves none.
    ASSERT_TRUE(msg.setMessage(reinterpret_cast<const unsigned char *>(bag.data()),
                               static_cast<uint32_t>(bag.size()), nullptr));
    log.clearLog();
    // Only the first 40 bytes are passed. The count must then drop from 3 to 0, not stay at the
    // old message's value.
    EXPECT_FALSE(msg.setMessage(reinterpret_cast<const unsigned char *>(bag.data()), 40, &log));
    EXPECT_EQ(msg.getCertCount(), 0);
    EXPECT_TRUE(test::appearsInOrder(test::logText(log),
                                     {"CryptMsgUpdate: ", "method: CryptoMsg::setMessage"}));
}

TEST(CryptoMsg, NeedsAProviderContext) {
    test::CryptoRoots roots;
    platform::setAcquireFailureHook(
        [](const platform::AcquireRequest &) { return platform::kNteFail; });
    const std::string bag = test::readFileBytes(test::certPath("bag.der.p7b"));
    CryptoMsg msg;
    Logger log;
    EXPECT_FALSE(msg.setMessage(reinterpret_cast<const unsigned char *>(bag.data()),
                                static_cast<uint32_t>(bag.size()), &log));
    // The hook is set through a free function and outlives this test's objects, so it is removed
    // by hand. Only EXPECT checks come before this line, so a failure cannot skip it.
    platform::setAcquireFailureHook(nullptr);
    EXPECT_NE(test::logText(log).find("Failed to obtain CSP context"), std::string::npos);
    EXPECT_EQ(msg.getCertCount(), 0);
}
