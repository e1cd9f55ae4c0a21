/*
 * Checks the object that holds a code page together with its canonical name, whether set by name,
 * set by number, copied or cleared. The names "ansi" and "oem" resolve through process-wide code
 * pages, so the test that changes those holds a guard that puts them back at scope exit. The last
 * test pins which charsets count as multi-byte.
 */
#include "foundation/charsets/Charset.h"
#include "platform/system/CodePages.h"

#include <gtest/gtest.h>

using vantrel::Charset;

namespace {

// Restores the process-wide code pages after a test changed them.
class CodePagesGuard {
public:
    // Reads the current pages on construction, so the guard has to exist before the first
    // setCodePages() call of a test.
    CodePagesGuard()
        : m_ansi(vantrel::platform::getAnsiCodePage()), m_oem(vantrel::platform::getOemCodePage()) {
    }
    ~CodePagesGuard() { vantrel::platform::setCodePages(m_ansi, m_oem); }

private:
    int m_ansi;
    int m_oem;
};

} // namespace

TEST(Charset, SetByName) {
    CodePagesGuard guard;
    // Fixed pages make the "ANSI" and "oem" rows independent of the machine: 1252 and 437.
    vantrel::platform::setCodePages(1252, 437);
    struct Case {
        const char *what;
        const char *name;
        int codePage;
        const char *canonical;
    };
    const Case cases[] = {
        {"Shift_JIS", "Shift_JIS", 932, "shift_jis"},
        {"alias gets the canonical name", "latin1", 28591, "iso-8859-1"},
        {"default clears", "default", 0, ""},
        {"x-user-defined clears", "x-user-defined", 0, ""},
        {"other case of x-user-defined is a known alias", "X-User-Defined", 50000, ""},
        {"Default in other case is unknown and clears", "Default", 0, ""},
        {"ANSI", "ANSI", 1252, "windows-1252"},
        {"oem", "Oem", 437, "ibm437"},
        {"alias without canonical name", "cp930", 50930, ""},
        {"unknown clears", "no-such-charset", 0, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Charset cs;
        // Setting utf-8 first tells a name that clears from one that is ignored: "default" must
        // leave 0, not 65001.
        cs.setByName("utf-8");
        cs.setByName(c.name);
        EXPECT_EQ(cs.getCodePage(), c.codePage);
        EXPECT_STREQ(cs.getName(), c.canonical);
    }

    Charset cs;
    cs.setByName("koi8-r");
    // A null name leaves the object as it was, unlike an unknown name, which clears it.
    cs.setByName(nullptr);
    EXPECT_EQ(cs.getCodePage(), 20866);
    EXPECT_STREQ(cs.getName(), "koi8-r");

    // The same two names must now give 1251 and 866, so they are resolved at the time of the call
    // and not remembered.
    vantrel::platform::setCodePages(1251, 866);
    cs.setByName("ansi");
    EXPECT_EQ(cs.getCodePage(), 1251);
    cs.setByName("OEM");
    EXPECT_EQ(cs.getCodePage(), 866);
    EXPECT_STREQ(cs.getName(), "cp866");
}

TEST(Charset, SetByCodePageCopyAndClear) {
    Charset cs;
    EXPECT_EQ(cs.getCodePage(), 0);
    EXPECT_STREQ(cs.getName(), "");

    // The name "euc-jp" looks up to 51932, so a copy has to carry the number 20932 itself and
    // cannot rebuild it from the name.
    cs.setByCodePage(20932);
    EXPECT_EQ(cs.getCodePage(), 20932);
    EXPECT_STREQ(cs.getName(), "euc-jp");

    Charset other;
    other.copy(cs);
    EXPECT_EQ(other.getCodePage(), 20932);
    EXPECT_STREQ(other.getName(), "euc-jp");
    // Copying an object to itself must not clear it before reading it.
    other.copy(other);
    EXPECT_STREQ(other.getName(), "euc-jp");

    // A code page without canonical name cannot be set by number.
    for (int cp : {12345, 50930, 0, -1}) {
        SCOPED_TRACE(cp);
        cs.setByCodePage(65001);
        cs.setByCodePage(cp);
        EXPECT_EQ(cs.getCodePage(), 0);
        EXPECT_STREQ(cs.getName(), "");
    }

    other.clear();
    EXPECT_EQ(other.getCodePage(), 0);
    EXPECT_STREQ(other.getName(), "");
}

TEST(Charset, IsMultiByte) {
    struct Case {
        const char *name;
        bool multiByte;
    };
    const Case cases[] = {
        {"shift_jis", true},
        {"gb2312", true},
        {"big5", true},
        {"euc-kr", true},
        {"windows-874", true},
        {"utf-16", true},
        {"utf-16be", true},
        {"johab", true},
        {"x-mac-japanese", true},
        {"x-mac-thai", true},
        {"utf-8", true},
        {"iso-2022-jp", true},
        {"x-ebcdic-koreanextended", true},
        {"koi8-r", true},
        {"cp1025", true},
        {"windows-1252", false},
        {"iso-8859-1", false},
        {"us-ascii", false},
        {"x-mac-arabic", false},
        {"ibm00924", true},
        {"x-europa", false},
        {"ibm437", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Charset cs;
        cs.setByName(c.name);
        // An unknown name would give code page 0, which is not multi-byte, so a mistyped name in a
        // false row would pass unnoticed without this check.
        ASSERT_NE(cs.getCodePage(), 0);
        EXPECT_EQ(cs.isMultiByte(), c.multiByte);
    }
    EXPECT_FALSE(Charset().isMultiByte());
}
