/*
 * Checks how address text becomes a name and an address, and how the pair is written out again.
 * Tables of inputs go through the parsing constructor, the factory, the list parser and the
 * constructor that takes name and address apart, and the results are compared with the stored
 * fields and the formatted text. Later tests edit a clone and write XML. The two ways of building
 * differ in what they store: parsing turns an 8-bit name into an encoded word, while a name passed
 * in directly keeps its bytes.
 */
#include "mime/address/Rfc822Address.h"
#include "foundation/containers/ExtPtrArray.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using vantrel::ExtPtrArray;
using vantrel::Rfc822Address;
using vantrel::StringBuffer;

namespace {

std::string decodedName(const Rfc822Address &a) {
    StringBuffer out;
    a.appendNameDecoded(out);
    return out.getString();
}

} // namespace

// Every input takes two routes, the constructor and the factory, which must agree: where the
// constructor leaves an invalid object, the factory gives back null.
TEST(Rfc822Address, ParsesOneAddress) {
    struct Case {
        const char *what;
        const char *in;
        const char *address; // null: not valid
        const char *name;    // as stored
        // Differs from the stored name just where that holds an encoded word:
        // =?utf-8?Q?J=C3=B6rg?= decodes to the bytes J C3 B6 r g.
        const char *decoded;
    };
    const Case cases[] = {
        {"name and angle address", "John Doe <john@example.com>", "john@example.com", "John Doe",
         "John Doe"},
        {"quoted name with a comma", "\"Doe, John\" <john@example.com>", "john@example.com",
         "Doe, John", "Doe, John"},
        {"bare address", "  john@example.com\t", "john@example.com", "", ""},
        {"comment after the address is dropped", "john@example.com (John)", "john@example.com", "",
         ""},
        {"comment before the address is the name", "(John) john@example.com", "john@example.com",
         "(John)", "(John)"},
        {"escaped quotes keep their backslashes", "\"a \\\"q\\\" b\" <x@y.z>", "x@y.z",
         "a \\\"q\\\" b", "a \\\"q\\\" b"},
        {"name equal to the address is dropped", "x@y.z <x@y.z>", "x@y.z", "", ""},
        {"8-bit name is held as a UTF-8 word", "J\xC3\xB6rg <j@x.de>", "j@x.de",
         "=?utf-8?Q?J=C3=B6rg?=", "J\xC3\xB6rg"},
        {"encoded name stays encoded", "=?utf-8?B?SsO2cmc=?= <j@x.de>", "j@x.de",
         "=?utf-8?B?SsO2cmc=?=", "J\xC3\xB6rg"},
        {"distinguished name keeps everything before '<'", "CN=Foo Bar, O=Org <foo@bar.com>",
         "foo@bar.com", "CN=Foo Bar, O=Org", "CN=Foo Bar, O=Org"},
        {"group name is no display name", "Team: alice@example.com", "alice@example.com", "", ""},
        {"group end is no part of the address", "bob@example.com;", "bob@example.com", "", ""},
        {"group with a named member", "Team: Alice <alice@example.com>;", "alice@example.com",
         "Alice", "Alice"},
        {"quotes around the address go", "Bob <\"bob\"@example.com>", "bob@example.com", "Bob",
         "Bob"},
        {"no at sign", "John Doe", nullptr, "", ""},
        {"undisclosed recipients", "undisclosed-recipients:;", nullptr, "", ""},
        {"undisclosed recipient in other case", "Undisclosed Recipient <x@y.z>", nullptr, "", ""},
        {"empty", "", nullptr, "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        StringBuffer in(c.in);
        Rfc822Address a(in);
        // The factory's result belongs to the caller, so a unique_ptr takes it at once and frees
        // it on the early continue too.
        std::unique_ptr<Rfc822Address> created(Rfc822Address::createFromString(&in));
        if (!c.address) {
            EXPECT_FALSE(a.isValid());
            EXPECT_EQ(created, nullptr);
            // For a rejected input the name columns are not compared, so their empty strings
            // promise nothing about the fields of an invalid object.
            continue;
        }
        ASSERT_TRUE(a.isValid());
        ASSERT_NE(created, nullptr);
        EXPECT_STREQ(a.getAddressPtr(), c.address);
        EXPECT_STREQ(a.getNamePtr(), c.name);
        EXPECT_EQ(decodedName(a), c.decoded);
        EXPECT_EQ(a.hasNoName(), *c.name == 0);
        StringBuffer trimmed(c.in);
        trimmed.trim();
        EXPECT_STREQ(a.getFullTextSb().getString(), trimmed.getString());
    }
    EXPECT_EQ(Rfc822Address::createFromString(nullptr), nullptr);
}

TEST(Rfc822Address, ParsesLists) {
    struct Case {
        const char *what;
        const char *in;
        bool dropDuplicates;
        int count;
        std::string addresses;
    };
    const Case cases[] = {
        {"quoted comma does not split", "\"Doe, J\" <j@x.com>, k@y.org", false, 2,
         "j@x.com|k@y.org"},
        {"same mailbox in other case dropped, still counted", "a@x.com, A@X.COM", true, 2,
         "a@x.com"},
        {"duplicates kept on request", "a@x.com, A@X.COM", false, 2, "a@x.com|A@X.COM"},
        {"folded with a TAB", "a@x.com,\r\n\tb@y.com", false, 2, "a@x.com|b@y.com"},
        {"pieces without an address are skipped", "a@x.com, , nobody, b@y.com", false, 2,
         "a@x.com|b@y.com"},
        {"group", "Team: a@x.com, b@y.com;, c@z.com", false, 3, "a@x.com|b@y.com|c@z.com"},
        {"empty", "", false, 0, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ExtPtrArray list;
        EXPECT_EQ(Rfc822Address::parseAddressList(c.in, list, c.dropDuplicates), c.count);
        std::string got;
        // Joining with '|' puts number, order and letter case of the stored addresses into one
        // comparison. The separator goes before each entry but the first.
        for (int i = 0; i < list.getSize(); ++i)
            got += (i ? "|" : "") + std::string(list.elementAtT<Rfc822Address>(i)->getAddressPtr());
        EXPECT_EQ(got, c.addresses);
        list.removeAllObjects();
    }
    ExtPtrArray list;
    EXPECT_EQ(Rfc822Address::parseAddressList(nullptr, list, true), 0);
    // Duplicates are also looked for among the addresses the list already holds.
    Rfc822Address::parseAddressList("a@x.com", list, true);
    EXPECT_EQ(Rfc822Address::parseAddressList("A@x.com, b@x.com", list, true), 2);
    EXPECT_EQ(list.getSize(), 2);
    list.removeAllObjects();
}

// Name and address arrive apart here, so the address is cleaned and the name is not split or
// encoded as UTF-8 words.
TEST(Rfc822Address, BuiltFromNameAndAddress) {
    struct Case {
        const char *what;
        const char *name;
        const char *address;
        const char *storedName;
        const char *storedAddress;
        const char *fullText;
        const char *formatted;
    };
    const Case cases[] = {
        {"name and bare address", "John", "j@x.com", "John", "j@x.com", "\"John\" <j@x.com>",
         "\"John\" <j@x.com>"},
        {"angle brackets and blanks go from the address", "John", " <j @x.com> ", "John", "j@x.com",
         "\"John\" < <j @x.com> >", "\"John\" <j@x.com>"},
        {"no name", nullptr, "j@x.com", "", "j@x.com", "j@x.com", "j@x.com"},
        {"name equal to the address is dropped", "j@x.com", "j@x.com", "", "j@x.com",
         "\"j@x.com\" <j@x.com>", "j@x.com"},
        {"8-bit name stays 8-bit", "J\xC3\xB6rg", "j@x.de", "J\xC3\xB6rg", "j@x.de",
         "\"J\xC3\xB6rg\" <j@x.de>", "\"J\xC3\xB6rg\" <j@x.de>"},
        {"8bit words are decoded to their bytes", "=?8bit?Q?J=F6rg?=", "j@x.de", "J\xF6rg",
         "j@x.de", "\"=?8bit?Q?J=F6rg?=\" <j@x.de>", "\"J\xF6rg\" <j@x.de>"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Rfc822Address a(c.name, c.address);
        EXPECT_TRUE(a.isValid());
        EXPECT_STREQ(a.getNamePtr(), c.storedName);
        EXPECT_STREQ(a.getAddressPtr(), c.storedAddress);
        EXPECT_STREQ(a.getFullTextSb().getString(), c.fullText);
        // newFormatted allocates the buffer it returns, and the caller has to free it.
        std::unique_ptr<StringBuffer> formatted(a.newFormatted());
        EXPECT_STREQ(formatted->getString(), c.formatted);
    }
}

TEST(Rfc822Address, FormsAndEdits) {
    // Parsing stores this name as a UTF-8 Q word. The plain form therefore prints the encoded word
    // within quotes, and the decoded form prints the original bytes.
    StringBuffer in("J\xC3\xB6rg M\xC3\xBCller <joerg@example.de>");
    Rfc822Address a(in);
    StringBuffer out;
    a.appendFormatted(out);
    EXPECT_STREQ(out.getString(), "\"=?utf-8?Q?J=C3=B6rg_M=C3=BCller?=\" <joerg@example.de>");
    // The same buffer serves both forms, so it is emptied first; otherwise the second comparison
    // could meet the text of the first.
    out.clear();
    a.appendFormattedDecoded(out);
    EXPECT_STREQ(out.getString(), "\"J\xC3\xB6rg M\xC3\xBCller\" <joerg@example.de>");

    std::unique_ptr<Rfc822Address> copy(a.clone());
    // The name is decoded and encoded anew, not just relabelled: the o-umlaut is the two bytes C3
    // B6 in UTF-8 but the single byte F6 in iso-8859-1, so =C3=B6 turns into =F6.
    copy->encodeNameInCharset("iso-8859-1");
    EXPECT_STREQ(copy->getNamePtr(), "=?iso-8859-1?Q?J=F6rg_M=FCller?=");
    // An unknown charset must leave the name as it was, so the same text is expected again and
    // still decodes to the original name.
    copy->encodeNameInCharset("no-such-charset");
    EXPECT_STREQ(copy->getNamePtr(), "=?iso-8859-1?Q?J=F6rg_M=FCller?=");
    EXPECT_EQ(decodedName(*copy), "J\xC3\xB6rg M\xC3\xBCller");

    // The return value tells whether the text was found: true for the domain, false for "absent".
    EXPECT_TRUE(copy->replaceInAll("example.de", "example.org"));
    EXPECT_STREQ(copy->getAddressPtr(), "joerg@example.org");
    EXPECT_FALSE(copy->replaceInAll("absent", "x"));
    // The original is untouched by the copy's edits.
    EXPECT_STREQ(a.getAddressPtr(), "joerg@example.de");

    // setAddress takes a whole "name <address>" text and keeps the part in the brackets as the
    // address.
    copy->setAddress("Other <other@example.net>");
    EXPECT_STREQ(copy->getAddressPtr(), "other@example.net");
    copy->setName("Plain");
    EXPECT_STREQ(copy->getNamePtr(), "Plain");
}

TEST(Rfc822Address, XmlElement) {
    struct Case {
        const char *what;
        const char *name;
        const char *address;
        const char *xml;
    };
    const Case cases[] = {
        {"name and address", "A & B <C>", "a&b@x.com",
         "<address>\n\t<addr>a&amp;b@x.com</addr>\n\t<name>A &amp; B &lt;C&gt;</name>\n</address>"},
        {"no name", nullptr, "a@x.com", "<address>\n\t<addr>a@x.com</addr>\n\t<name/>\n</address>"},
        {"8-bit name as an 8bit word", "J\xF6rg", "j@x.de",
         "<address>\n\t<addr>j@x.de</addr>\n\t<name>=?8bit?Q?J=F6rg?=</name>\n</address>"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Rfc822Address a(c.name, c.address);
        StringBuffer out;
        a.toXml(out);
        EXPECT_STREQ(out.getString(), c.xml);
    }
    // An object that was given nothing still writes the complete element, with both children
    // empty.
    Rfc822Address empty;
    StringBuffer out;
    empty.toXml(out);
    EXPECT_STREQ(out.getString(), "<address>\n\t<addr/>\n\t<name/>\n</address>");
}
