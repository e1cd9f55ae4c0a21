// MX look-ups against dnsmasq (tests/servers/dnsmasq.sh), which serves fixed .test records.
#include "mail/smtp/Mx.h"

#include "foundation/log/Logger.h"
#include "foundation/text/StringBuffer.h"
#include "platform/net/DnsMx.h"
#include "tests/support/LogText.h"
#include "tests/support/MailServers.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vantrel;
using test::logText;

// For desc.test the server hands out mx-b first and the expected host is still mx-a, so a look-up
// that just took the first record would pass for asc.test and fail here.
TEST(MxDnsmasq, LowestPreferenceFirstInAnyAnswerOrder) {
    VT_REQUIRE_DNSMASQ();
    struct Case {
        const char *address;
        bool ok;
        const char *host;
        const char *logged;
    };
    // The three failing domains fail for different reasons, a name without MX records, a null MX
    // and a name that does not exist. A null logged text means the log is not checked for that
    // case.
    const Case cases[] = {
        {"user@asc.test", true, "mx-a.asc.test", nullptr},
        {"user@desc.test", true, "mx-a.desc.test", nullptr},
        {"Some One <user@alias.test>", true, "mx-a.asc.test", nullptr},
        {"user@nomx.test", false, "", nullptr},
        {"user@nullmx.test", false, "", "null MX"},
        {"user@missing.test", false, "", "Failed to lookup MX record"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.address);
        Mx mx;
        Logger log;
        StringBuffer out;
        EXPECT_EQ(
            mx.lookupMx(c.address, out, log, "127.0.0.1", static_cast<uint16_t>(test::dnsPort())),
            c.ok)
            << logText(log);
        // This runs for failed look-ups too, where the output has to be empty.
        EXPECT_STREQ(out.getString(), c.host);
        if (c.logged) {
            EXPECT_NE(logText(log).find(c.logged), std::string::npos) << logText(log);
        }
    }
}

// Checks queryMx and sortMxRecords apart: the query must leave the records as the server sent
// them, and only the sort may reorder them.
TEST(MxDnsmasq, AnswersComeInTheServersOrderAndSortStably) {
    VT_REQUIRE_DNSMASQ();
    platform::NameServer server{"127.0.0.1", static_cast<uint16_t>(test::dnsPort())};
    struct Case {
        const char *domain;
        platform::MxStatus status;
        std::vector<std::string> answer;
        std::vector<std::string> sorted;
    };
    // In desc.test the sort moves mx-b to the end, while mx-a stays ahead of mx-c as they arrived.
    // A null MX is Ok with one record whose exchange is empty, so refusing it is left to lookupMx.
    // NoData and NoName keep a name without MX records apart from a missing name.
    const Case cases[] = {
        {"asc.test",
         platform::MxStatus::Ok,
         {"mx-a.asc.test", "mx-b.asc.test"},
         {"mx-a.asc.test", "mx-b.asc.test"}},
        {"desc.test",
         platform::MxStatus::Ok,
         {"mx-b.desc.test", "mx-a.desc.test", "mx-c.desc.test"},
         {"mx-a.desc.test", "mx-c.desc.test", "mx-b.desc.test"}},
        {"nullmx.test", platform::MxStatus::Ok, {""}, {""}},
        {"nomx.test", platform::MxStatus::NoData, {}, {}},
        {"missing.test", platform::MxStatus::NoName, {}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.domain);
        std::vector<platform::MxRecord> records;
        EXPECT_EQ(platform::queryMx(c.domain, records, &server), c.status);
        std::vector<std::string> names;
        for (const auto &r : records)
            names.push_back(r.exchange);
        EXPECT_EQ(names, c.answer);
        platform::sortMxRecords(records);
        // Without this the second loop would append the sorted names to the unsorted ones.
        names.clear();
        for (const auto &r : records)
            names.push_back(r.exchange);
        EXPECT_EQ(names, c.sorted);
    }
}

TEST(MxDnsmasq, AnswerOrderMatchesDig) {
    VT_REQUIRE_DNSMASQ();
    VT_REQUIRE_TOOL("dig", "bind9-dnsutils");
    platform::NameServer server{"127.0.0.1", static_cast<uint16_t>(test::dnsPort())};
    for (const char *domain : {"asc.test", "desc.test", "alias.test"}) {
        SCOPED_TRACE(domain);
        auto r = test::runCommand({"dig", "+short", "+tcp", "-p", std::to_string(test::dnsPort()),
                                   "@127.0.0.1", domain, "MX"});
        ASSERT_EQ(r.exitCode, 0);
        std::string expected;
        // dig +short prints the target of a CNAME on a line with one field. Only lines with two
        // fields, preference and exchange, are records.
        for (const auto &fields : test::fieldsPerLine(r.output))
            if (fields.size() == 2)
                expected += fields[0] + " " + fields[1] + "\n";
        std::vector<platform::MxRecord> records;
        ASSERT_EQ(platform::queryMx(domain, records, &server), platform::MxStatus::Ok);
        std::string ours;
        // dig ends each name with a dot and our records do not, so one is added. Both sides are
        // joined in the order received, which makes the comparison fail on a different order as
        // well as on a different record.
        for (const auto &rec : records)
            ours += std::to_string(rec.preference) + " " + rec.exchange + ".\n";
        EXPECT_EQ(ours, expected);
    }
}
