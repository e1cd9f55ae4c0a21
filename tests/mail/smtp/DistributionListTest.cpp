/*
 * Pins which text becomes a recipient address, loaded from a file or added singly, and how
 * failures leave the list. File cases go through a temporary file into a fresh list and are read
 * back by index. The last test expects a lookup of text without an at sign to fail, log why and
 * leave its output empty.
 */
#include "mail/smtp/DistributionList.h"

#include "foundation/log/Logger.h"
#include "foundation/text/StringBuffer.h"
#include "mail/smtp/Mx.h"
#include "tests/support/LogText.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vantrel;

TEST(DistributionList, LoadsLinesWithAnAtSign) {
    test::TempDir dir;
    struct Case {
        const char *what;
        std::string file;
        std::vector<std::string> addresses;
    };
    const Case cases[] = {
        {"mixed lines", "a@x.test\r\n\r\n   \r\nword\r\n  A@X.TEST \r\n", {"a@x.test", "A@X.TEST"}},
        {"LF lines, no final line end", "a@x\nb@y", {"a@x", "b@y"}},
        {"nothing usable", "word\n\n", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        test::writeFileBytes(dir.file("list.txt"), c.file);
        DistributionList list;
        Logger log;
        EXPECT_EQ(list.loadFromFile(dir.file("list.txt").c_str(), log),
                  static_cast<int>(c.addresses.size()));
        ASSERT_EQ(list.getCount(), static_cast<int>(c.addresses.size()));
        for (size_t i = 0; i < c.addresses.size(); ++i)
            EXPECT_STREQ(list.getAddress(static_cast<int>(i)), c.addresses[i].c_str());
        EXPECT_EQ(list.getAddress(list.getCount()), nullptr);
    }
    DistributionList list;
    Logger log;
    // Both failures return -1; this entry shows that a null path returns before the list is
    // cleared.
    list.addAddress("kept@x.test");
    EXPECT_EQ(list.loadFromFile(nullptr, log), -1);
    EXPECT_EQ(list.getCount(), 1) << "a null path leaves the list";
    EXPECT_EQ(list.loadFromFile(dir.file("missing.txt").c_str(), log), -1);
    EXPECT_EQ(list.getCount(), 0) << "an unreadable file empties it";
}

TEST(DistributionList, AddAddressDropsCaseDuplicates) {
    DistributionList list;
    EXPECT_TRUE(list.addAddress(" a@x.test "));
    // True although nothing is added: false is for unusable text, not for duplicates.
    EXPECT_TRUE(list.addAddress("A@X.test"));
    EXPECT_FALSE(list.addAddress("word"));
    ASSERT_EQ(list.getCount(), 1);
    EXPECT_STREQ(list.getAddress(0), "a@x.test");
    EXPECT_TRUE(list.contains("A@x.TEST"));
    // Unlike addAddress, contains does not trim its argument.
    EXPECT_FALSE(list.contains(" a@x.test"));
}

TEST(Mx, RefusesTextWithoutADomain) {
    Mx mx;
    Logger log;
    StringBuffer out;
    EXPECT_FALSE(mx.lookupMx("no-at-sign", out, log));
    EXPECT_NE(test::logText(log).find("Email address not formatted properly"), std::string::npos)
        << test::logText(log);
    EXPECT_EQ(out.getSize(), 0);
}
