/*
 * Pins the mapping between charset names and code page numbers in both directions. One table goes
 * from names to numbers, one from numbers to canonical names, and a last test walks a whole number
 * range and looks each name up again. Zero means "no such charset" on the way to a number, and a
 * null or false result means "no canonical name" on the way back. The two directions are not exact
 * inverses, because some names are aliases and some code pages share a name.
 */
#include "foundation/charsets/CharsetNaming.h"
#include "foundation/text/StringBuffer.h"

#include <gtest/gtest.h>

#include <string>

using vantrel::CharsetNaming;
using vantrel::StringBuffer;

TEST(CharsetNaming, NamesToCodePages) {
    // Declared before the table because a row keeps its c_str() pointer. The longest name in the
    // table has 28 characters, so 5000 is far beyond any match.
    const std::string veryLong(5000, 'a');
    struct Case {
        const char *what;
        const char *name;
        int codePage;
    };
    const Case cases[] = {
        {"null", nullptr, 0},
        {"empty", "", 0},
        {"canonical", "iso-8859-1", 28591},
        {"alias", "latin1", 28591},
        {"upper case, underscores, blanks around", "  ISO_8859_1 \t\r\n", 28591},
        {"two letters are never an alias", "us", 0},
        {"two letters", "l1", 0},
        {"x-ms-cp932", "x-ms-cp932", 932},
        {"cp866", "cp866", 866},
        {"csisolatin2", "csisolatin2", 28592},
        {"ccsid01140", "ccsid01140", 1140},
        {"canonical with underscore finds its hyphen form", "Shift_JIS", 932},
        {"hyphen form", "shift-jis", 932},
        {"ks_c_5601-1987", "KS_C_5601-1987", 949},
        {"inner blank kept", "ISO-8859-8 Visual", 28598},
        {"inner blank is not collapsed", "iso-8859-8  visual", 0},
        {"alias without canonical name", "cp930", 50930},
        {"x-user-defined", "X-User-Defined", 50000},
        {"iso-2022-jp is 50220, not 50222", "iso-2022-jp", 50220},
        {"iso-2022-jp-2", "iso-2022-jp-2", 50222},
        {"euc-jp is 51932", "euc-jp", 51932},
        {"utf-8", "UTF-8", 65001},
        {"utf-16 is little-endian", "utf-16", 1200},
        {"utf-32be", "utf-32be", 65006},
        {"longest name", "x-ebcdic-japaneseanduscanada", 50931},
        {"prefix of a name", "iso-8859", 0},
        {"name with trailing garbage", "utf-8x", 0},
        {"very long text", veryLong.c_str(), 0},
        {"Latin-1 capital is lower-cased but matches nothing", "\xC9UC-JP", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(CharsetNaming::charsetToCodePage(c.name), c.codePage);
        // Derived from the number and not from a canonical name: "cp930" must count as known
        // through 50930, while "iso-8859" with 0 must not.
        EXPECT_EQ(CharsetNaming::isKnownCharset(c.name), c.codePage != 0);
    }
}

TEST(CharsetNaming, CodePagesToCanonicalNames) {
    struct Case {
        const char *what;
        uint32_t codePage;
        const char *name; // null: no canonical name
    };
    const Case cases[] = {
        {"shift_jis keeps its underscore", 932, "shift_jis"},
        {"ks_c_5601-1987", 949, "ks_c_5601-1987"},
        {"latin-1", 28591, "iso-8859-1"},
        {"utf-8", 65001, "utf-8"},
        {"20932 is only known in this direction", 20932, "euc-jp"},
        {"50222 shares its name with 50220", 50222, "iso-2022-jp"},
        {"alias-only code page", 709, nullptr},
        {"x-user-defined", 50000, nullptr},
        {"unknown", 12345, nullptr},
        {"zero", 0, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The buffer starts with text so that the null rows show a failed look-up empties it
        // instead of leaving "left over" behind.
        StringBuffer name("left over");
        EXPECT_EQ(CharsetNaming::codePageToCharset(c.codePage, name), c.name != nullptr);
        EXPECT_STREQ(name.getString(), c.name ? c.name : "");
    }
}

TEST(CharsetNaming, EveryCanonicalNameLooksBackUp) {
    // Each canonical name is itself a known name, and gives its own code page back except
    // for the two code pages that share a name with another.
    int canonical = 0;
    for (uint32_t cp = 0; cp <= 70000; ++cp) {
        const char *name = CharsetNaming::canonicalName(cp);
        if (!name)
            continue;
        ++canonical;
        SCOPED_TRACE(name);
        int back = CharsetNaming::charsetToCodePage(name);
        // A shared name leads back to one number only: 50222 gives "iso-2022-jp", which gives
        // 50220, and 20932 gives "euc-jp", which gives 51932.
        if (cp == 50222)
            EXPECT_EQ(back, 50220);
        else if (cp == 20932)
            EXPECT_EQ(back, 51932);
        else
            EXPECT_EQ(back, static_cast<int>(cp));
    }
    // Has to change whenever a canonical name is added or removed at or below 70000.
    EXPECT_EQ(canonical, 140);
}
