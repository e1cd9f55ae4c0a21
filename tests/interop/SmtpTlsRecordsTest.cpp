// SMTP replies over TLS whose lines share a record or are split over records, against the record
// server of tests/servers/tls-records.py.
#include "mail/smtp/SmtpConnImpl.h"

#include "foundation/log/Logger.h"
#include "platform/tls/TlsPeerChain.h"
#include "tests/support/LogText.h"
#include "tests/support/TestServers.h"
#include "tests/support/TlsServers.h"

#include <gtest/gtest.h>

using namespace vantrel;
using test::logText;

TEST(SmtpTlsRecords, RepliesInOneRecordAndSplitOverTwoAreRead) {
    VT_REQUIRE_TLS_RECORDS();
    platform::setTlsExtraTrustFile(test::testCaPath().c_str());
    Logger log;
    {
        SmtpConnImpl conn;
        conn.setSsl(true);
        // The greeting's two lines come in one record, the EHLO reply's two in two records.
        EXPECT_TRUE(conn.smtpConnect("localhost", test::tlsRecordsPort(test::RecordScenario::Smtp),
                                     nullptr, nullptr, nullptr, nullptr, 5, 5000, log))
            << logText(log);
        EXPECT_EQ(conn.getLastReplyCode(), 250);
    }
    platform::setTlsExtraTrustFile(nullptr);
    EXPECT_NE(logText(log).find("220-records.test first\r\n220 ready"), std::string::npos)
        << logText(log);
    EXPECT_NE(logText(log).find("CONNECTED to ESMTP server"), std::string::npos);
}
