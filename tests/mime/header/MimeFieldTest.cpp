/*
 * Covers the life of one header field: text comes in, is stored decoded, and goes out again folded
 * and encoded. Most tests are tables in which each row gets a fresh MimeField, so no state passes
 * between rows, and SCOPED_TRACE names the row that failed. Input enters through setNameValue,
 * setValue or parseLine, which check and decode to different degrees. The long-line test closes
 * the circle by loading the written text with MimeHeader, and the last test fills a Cookie from a
 * field.
 */
#include "mime/header/MimeField.h"
#include "foundation/charsets/Charset.h"
#include "mime/header/MimeHeader.h"
#include "web/cookies/Cookie.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

using vantrel::Charset;
using vantrel::Cookie;
using vantrel::MimeField;
using vantrel::MimeHeader;
using vantrel::StringBuffer;

namespace {

// A null name gives a default Charset, which the tables use to reach the writer's fallback to
// UTF-8 words.
Charset charsetNamed(const char *name) {
    Charset cs;
    if (name)
        cs.setByName(name);
    return cs;
}

std::string emitted(const MimeField &field, const char *charset) {
    StringBuffer out;
    field.emit(out, charsetNamed(charset));
    return std::string(out.getString(), static_cast<size_t>(out.getSize()));
}

} // namespace

// A colon would end a name early and a line break would start another field, so both are refused,
// as are blanks, other control bytes and the empty name. Bytes above 0x7F pass.
TEST(MimeField, NamesThatCannotStandInAHeaderLineAreRefused) {
    struct Case {
        const char *name;
        bool valid;
    };
    const Case cases[] = {
        {"Subject", true},    {"X-Custom_1.2", true}, {"\xC3\x9C", true}, {"", false},
        {nullptr, false},     {"X Y", false},         {"A:B", false},     {"A\r\nBcc", false},
        {"Tab\tName", false}, {"Bell\x07", false},    {"Del\x7F", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name ? c.name : "(null)");
        EXPECT_EQ(MimeField::isValidName(c.name), c.valid);
        MimeField field;
        // Starting from a good name tells a refusal from an overwrite: a refused name must leave
        // "Kept" in place.
        field.setNameValue("Kept", "v");
        EXPECT_EQ(field.setNameValue(c.name, "value"), c.valid);
        EXPECT_STREQ(field.getName(), c.valid ? c.name : "Kept");
    }
}

// The stored value is decoded and on one line. A fold after ';' or ',' vanishes with its TAB, a CR
// LF before other white space vanishes alone, and each CR or LF left over becomes one blank. So
// "x\r\nBcc: ..." is stored as "x", two blanks, "Bcc: ...". Decoded bytes follow the same rule:
// the base64 YQBi is 'a', NUL, 'b' and is stored as "a b".
TEST(MimeField, SetNameValueDecodesAndUnfolds) {
    struct Case {
        const char *what;
        const char *value;
        const char *stored;
    };
    const Case cases[] = {
        {"Q word", "=?utf-8?Q?caf=C3=A9?= au lait", "caf\xC3\xA9 au lait"},
        {"B word", "=?utf-8?B?w6k=?=", "\xC3\xA9"},
        {"Q and B words", "=?utf-8?q?a?= =?iso-8859-1?b?6Q==?=", "a\xC3\xA9"},
        {"the writer's fold after ';' goes whole", "text/plain;\r\n\tcharset=x",
         "text/plain;charset=x"},
        {"the writer's fold after ',' goes whole", "a@x.com,\r\n\tb@y.com", "a@x.com,b@y.com"},
        {"a fold before a blank keeps the blank", "a long\r\n subject", "a long subject"},
        {"a TAB fold elsewhere keeps the TAB", "a\r\n\tb", "a\tb"},
        {"injected line stays inside the field", "x\r\nBcc: victim@example.com",
         "x  Bcc: victim@example.com"},
        {"bare CR and LF become blanks", "a\rb\nc", "a b c"},
        {"a decoded line break becomes a blank", "=?utf-8?Q?a=0D=0Ab?=", "a  b"},
        {"a decoded NUL becomes a blank", "=?utf-8?B?YQBi?=", "a b"},
        {"also in a folded value", "=?utf-8?B?YQBi?=\r\n c", "a b c"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        MimeField field;
        ASSERT_TRUE(field.setNameValue("X-Test", c.value));
        EXPECT_STREQ(field.getValue(), c.stored);
    }
    MimeField field;
    field.setNameValue("X", "v");
    // setValue doesn't decode as setNameValue does: the encoded word stays as typed, while CR and
    // LF still become blanks.
    field.setValue("=?utf-8?Q?a?=\r\nb");
    EXPECT_STREQ(field.getValue(), "=?utf-8?Q?a?=  b");
}

// The first colon splits the line, so "X-A:b:c" has the value "b:c". Names are treated more
// leniently than in setNameValue: inner blanks, '<' and quotes turn into hyphens, though a control
// byte still fails. A display name whose decoded text holds a comma gets quotes, since splitting
// the list at commas would otherwise give three addresses instead of two.
TEST(MimeField, ParsesOneLine) {
    struct Case {
        const char *what;
        const char *line;
        bool ok;
        const char *name;
        const char *value;
    };
    const Case cases[] = {
        {"plain", "Subject: hello", true, "Subject", "hello"},
        {"one leading blank or TAB is skipped", "Subject:\t two", true, "Subject", "two"},
        {"no blank after the colon", "X-A:b:c", true, "X-A", "b:c"},
        {"blanks and quotes in the name become hyphens", " X Name<\"': v", true, "X-Name---", "v"},
        {"encoded words decoded", "Subject: =?iso-8859-1?q?Gr=FC=DFe?=", true, "Subject",
         "Gr\xC3\xBC\xC3\x9F"
         "e"},
        {"an encoded comma keeps the address list whole",
         "To: =?utf-8?Q?M=C3=BCller=2C_Hans?= <h@x.com>, b@y.com", true, "To",
         "\"M\xC3\xBCller, Hans\" <h@x.com>, <b@y.com>"},
        {"a display name without commas stays as written", "From: =?utf-8?Q?Zo=C3=AB?= <z@x.com>",
         true, "From", "Zo\xC3\xAB <z@x.com>"},
        {"folds removed", "Content-Type: text/plain;\r\n\tcharset=x", true, "Content-Type",
         "text/plain;charset=x"},
        {"no colon", "just text", false, "", ""},
        {"control byte in the name", "X\x01Y: v", false, "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        MimeField field;
        EXPECT_EQ(field.parseLine(StringBuffer(c.line)), c.ok);
        EXPECT_STREQ(field.getName(), c.name);
        EXPECT_STREQ(field.getValue(), c.value);
    }
}

// The no-fold flag depends on how the field was filled: setNameValue sets it for both User-Agent
// and Accept, parseLine for fewer. Names are matched without regard to case.
TEST(MimeField, NeverFoldedFields) {
    MimeField ua;
    ua.setNameValue("User-Agent", "Mozilla/5.0 (X11; Linux x86_64; rv:109.0) Gecko/20100101");
    EXPECT_TRUE(ua.getNoFold());
    EXPECT_EQ(emitted(ua, "utf-8"),
              "User-Agent: Mozilla/5.0 (X11; Linux x86_64; rv:109.0) Gecko/20100101");
    MimeField accept;
    accept.setNameValue("accept", "text/html;q=0.9");
    EXPECT_TRUE(accept.getNoFold());
    MimeField loadedUa;
    loadedUa.parseLine(StringBuffer("user-agent: a; b; c; d; e; f; g; h"));
    EXPECT_TRUE(loadedUa.getNoFold());
    // Loaded from text, only User-Agent is never folded.
    MimeField loadedAccept;
    // The first ';' ends at column 40 and is followed by a fold. On the next line the ';' ends at
    // column 11, TAB included, which is too early for another one.
    loadedAccept.parseLine(StringBuffer("Accept: text/html,application/xhtml+xml;q=0.9,*/*;q=0.8"));
    EXPECT_FALSE(loadedAccept.getNoFold());
    // The column starts again after a fold.
    EXPECT_EQ(emitted(loadedAccept, "utf-8"),
              "Accept: text/html,application/xhtml+xml;\r\n\tq=0.9,*/*;q=0.8");
    // The clone has the value but not the flag, so a cloned User-Agent can't be relied on to stay
    // on one line.
    std::unique_ptr<MimeField> clone(ua.clone());
    EXPECT_FALSE(clone->getNoFold());
    EXPECT_STREQ(clone->getValue(), ua.getValue());
}

// A 7-bit value is folded after a ';' outside quotes once the line is past column 20:
// "Content-Type: text/plain;" has 25 columns and breaks, "X: a;" has 5 and doesn't. The break goes
// in front of the blank already there, hence "\t charset". What gets encoded depends on the field:
// all of a Subject, only the display names of an address list, only the parameter values of a
// Content-Type.
TEST(MimeField, WritesFieldsFoldedAndEncoded) {
    struct Case {
        const char *what;
        const char *name;
        const char *value;
        const char *charset;
        const char *text;
    };
    // The charset also picks the kind of word: Q for utf-8 and iso-8859-1, B for shift_jis. If one
    // character doesn't fit the charset, the whole value goes out in UTF-8. With shift_jis even a
    // 7-bit value is rewritten, so size=3 gains quotes, while the filename* token must stay
    // without them.
    const Case cases[] = {
        {"7-bit stays plain", "Subject", "hello world", "utf-8", "Subject: hello world"},
        {"7-bit folds after ';' past column 20", "Content-Type", "text/plain; charset=us-ascii",
         "utf-8", "Content-Type: text/plain;\r\n\t charset=us-ascii"},
        {"no fold before column 20", "X", "a; b", "utf-8", "X: a; b"},
        {"no fold inside quotes", "Content-Type", "text/plain; name=\"a; b; c\"", "utf-8",
         "Content-Type: text/plain;\r\n\t name=\"a; b; c\""},
        {"8-bit subject in Q words", "Subject", "caf\xC3\xA9", "utf-8",
         "Subject: =?utf-8?Q?caf=C3=A9?="},
        {"8-bit subject in B words for shift_jis", "Subject", "\xE6\x97\xA5\xE6\x9C\xAC",
         "shift_jis", "Subject: =?shift_jis?B?k/qWew==?="},
        {"8-bit subject in the charset", "Subject", "caf\xC3\xA9", "iso-8859-1",
         "Subject: =?iso-8859-1?Q?caf=E9?="},
        {"a character the charset lacks gives UTF-8 words", "Subject", "5 \xE2\x82\xAC",
         "iso-8859-1", "Subject: =?utf-8?Q?5_=E2=82=AC?="},
        {"no charset gives UTF-8 words", "Subject", "caf\xC3\xA9", nullptr,
         "Subject: =?utf-8?Q?caf=C3=A9?="},
        {"a ';' in a subject is text", "Subject",
         "Gr\xC3\xB6\xC3\x9F"
         "e; Farbe=rot",
         "utf-8", "Subject: =?utf-8?Q?Gr=C3=B6=C3=9Fe;_Farbe=3Drot?="},
        {"display name encoded, address readable", "From", "J\xC3\xB6rg <j@x.de>", "utf-8",
         "From: =?utf-8?Q?J=C3=B6rg?= <j@x.de>"},
        {"quoted display name encoded without its quotes", "From", "\"J\xC3\xB6rg, Sr.\" <j@x.de>",
         "utf-8", "From: =?utf-8?Q?J=C3=B6rg,_Sr.?= <j@x.de>"},
        {"bare addresses of a list stay readable", "To", "a@x.com, Zo\xC3\xAB <z@x.com>", "utf-8",
         "To: a@x.com, =?utf-8?Q?Zo=C3=AB?= <z@x.com>"},
        {"Received is never encoded", "Received", "from h\xC3\xA9 by x", "iso-8859-1",
         "Received: from h\xE9 by x"},
        {"every parameter value in quotes", "Content-Type",
         "text/plain; name=Gr\xC3\xBC\xC3\x9F"
         "e.txt; x=y",
         "utf-8",
         "Content-Type: text/plain;\r\n\t name=\"=?utf-8?Q?Gr=C3=BC=C3=9Fe.txt?=\"; x=\"y\""},
        {"one character before the first ';' stays", "Content-Disposition", "a;filename=\xC3\xA9",
         "utf-8", "Content-Disposition: a;filename=\"=?utf-8?Q?=C3=A9?=\""},
        {"RFC 2231 values stay tokens in B charsets", "Content-Disposition",
         "attachment; filename*=utf-8''%E6%97%A5.txt; size=3", "shift_jis",
         "Content-Disposition: attachment; filename*=utf-8''%E6%97%A5.txt;\r\n\t size=\"3\""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        MimeField field;
        ASSERT_TRUE(field.setNameValue(c.name, c.value));
        EXPECT_EQ(emitted(field, c.charset), c.text);
    }
}

TEST(MimeField, PlainOrEncoded) {
    MimeField field;
    field.setNameValue("Subject", "caf\xC3\xA9 ");
    StringBuffer out;
    // Without a code page the value goes out as it is.
    field.emitPlainOrEncoded(out, Charset());
    EXPECT_STREQ(out.getString(), "Subject: caf\xC3\xA9 ");
    out.clear();
    field.emitPlainOrEncoded(out, charsetNamed("utf-8"));
    EXPECT_STREQ(out.getString(), "Subject: =?utf-8?Q?caf=C3=A9_?=");
    out.clear();
    field.appendRaw(out);
    EXPECT_STREQ(out.getString(), "Subject: caf\xC3\xA9 ");
    // The value has 6 bytes in UTF-8, and the 4 match ": " plus a CR LF. The sum is 17, though
    // appendRaw wrote 15 bytes because it adds no line end.
    EXPECT_EQ(field.textSize(), 7 + 6 + 4);
    // emit trims the text it wrote.
    MimeField padded;
    // Only the end is trimmed. The two leading blanks are stored and follow the usual ": ", which
    // makes three before "hello".
    padded.setNameValue("X", "  hello\t ");
    EXPECT_EQ(emitted(padded, "utf-8"), "X:   hello");
}

// RFC 5322 section 2.1.1: at most 998 bytes on a line, wherever the value can be folded.
TEST(MimeField, LongLinesAreFoldedWithin998Bytes) {
    // Each value exceeds 998 bytes and offers a different place to fold: blanks between ids, ';'
    // in a field that is normally never folded, and a blank inside quotes. The length limit thus
    // outranks both the no-fold flag and the rule about quotes.
    std::string references;
    for (int i = 0; i < 60; ++i)
        references +=
            (i ? " " : "") + std::string("<id.") + std::to_string(i) + ".abcdefgh@example.com>";
    std::string agent;
    for (int i = 0; i < 500; ++i)
        agent += "ab" + std::to_string(i) + ";";
    // The one blank that can fold stands inside quotes.
    const std::string quoted =
        "text/plain; name=\"" + std::string(600, 'q') + " " + std::string(600, 'r') + "\"";
    struct Case {
        const char *name;
        std::string value;
    };
    const Case cases[] = {{"References", references}, {"User-Agent", agent}, {"X-Quoted", quoted}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        MimeField field;
        field.setNameValue(c.name, c.value.c_str());
        const std::string text = emitted(field, "utf-8");
        std::istringstream lines(text);
        std::string line;
        int count = 0;
        while (std::getline(lines, line)) {
            // getline cuts at the LF and leaves the CR, which doesn't count towards the 998.
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            EXPECT_LE(line.size(), 998u);
            ++count;
        }
        EXPECT_GT(count, 1);
        // Our own reader gets the value back.
        MimeHeader header;
        // The value must come back byte for byte and as one field, so a fold may neither add nor
        // swallow a blank.
        header.loadMimeHeaderText(text.c_str());
        ASSERT_EQ(header.getNumFields(), 1);
        EXPECT_EQ(std::string(header.getFieldAt(0)->getValue()), c.value);
    }
    // A word too long for any line goes whole onto a line of its own.
    MimeField word;
    // A break inside the word would put white space into the value on reading, so here the limit
    // gives way: the second line has 1501 bytes.
    word.setNameValue("X-Word", std::string(1500, 'w').c_str());
    EXPECT_EQ(emitted(word, "utf-8"), "X-Word:\r\n " + std::string(1500, 'w'));
}

// toCookie splits the value at each ';' outside quotes. Known attributes fill the cookie's
// members, others such as HttpOnly or Port are dropped, and the rest become pairs. Pair names
// compare without case: "a=1; A=2" leaves "a=2", the first spelling with the last value.
TEST(MimeField, FillsCookies) {
    struct Case {
        const char *what;
        const char *value;
        // The cookie's version before the call. It stays when the value names one out of range, as
        // "Version=2" does, while "version=1" replaces a 0.
        int fieldVersion;
        std::string pairs;
        int version;
        int secure;
        int discard;
        int maxAge;
        const char *domain;
        const char *path;
        const char *expire;
    };
    const Case cases[] = {
        {"attributes", "a=1; Domain=.x.com; Path=/p; Expires=Wed, 09 Jun 2021 10:18:14 GMT", 0,
         "a=1", 0, 0, 0, 0, ".x.com", "/p", "Wed, 09 Jun 2021 10:18:14 GMT"},
        {"flags and attributes that are no pairs",
         "a=1; Secure; HttpOnly; Discard; SameSite=Lax; Comment=c; CommentURL=u; Port=80", 0, "a=1",
         0, 1, 1, 0, "", "", ""},
        {"version 0 or 1 only", "a=1; Version=2", 1, "a=1", 1, 0, 0, 0, "", "", ""},
        {"version from the value", "a=1; version=1", 0, "a=1", 1, 0, 0, 0, "", "", ""},
        {"max-age and quoted values", "a=\"x; y\"; Max-Age=60", 0, "a=x; y", 0, 0, 0, 60, "", "",
         ""},
        {"a bare word is a pair without value", "flag; b=2", 0, "flag=|b=2", 0, 0, 0, 0, "", "",
         ""},
        {"a later pair of the same name replaces", "a=1; A=2; ;", 0, "a=2", 0, 0, 0, 0, "", "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        MimeField field;
        field.setNameValue("Set-Cookie", c.value);
        Cookie cookie;
        // A leftover pair shows that toCookie starts the pairs afresh instead of adding to them.
        cookie.setNameValue("stale", "x");
        cookie.setVersion(c.fieldVersion);
        field.toCookie(cookie);
        std::string pairs;
        // Both buffers are reused without clearing, which works because Cookie's getters replace
        // the content; appending would turn "flag=|b=2" into "flag=|flagb=2".
        StringBuffer n;
        StringBuffer v;
        for (int i = 0; i < cookie.getNumPairs(); ++i) {
            cookie.getNameAt(i, n);
            cookie.getValueAt(i, v);
            pairs += (i ? "|" : "") + std::string(n.getString()) + "=" + v.getString();
        }
        EXPECT_EQ(pairs, c.pairs);
        EXPECT_EQ(cookie.getVersion(), c.version);
        EXPECT_EQ(cookie.getSecure(), c.secure);
        EXPECT_EQ(cookie.getDiscard(), c.discard);
        EXPECT_EQ(cookie.getMaxAge(), c.maxAge);
        EXPECT_STREQ(cookie.getDomain(), c.domain);
        EXPECT_STREQ(cookie.getPath(), c.path);
        EXPECT_STREQ(cookie.getExpire(), c.expire);
    }
}
