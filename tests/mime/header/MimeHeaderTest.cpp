#include "mime/header/MimeHeader.h"
#include "foundation/charsets/Charset.h"
#include "foundation/containers/ExtPtrArray.h"
#include "foundation/log/Logger.h"
#include "foundation/text/StringBuffer.h"
#include "mime/header/MimeField.h"
#include "web/cookies/Cookie.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using vantrel::Charset;
using vantrel::Cookie;
using vantrel::ExtPtrArray;
using vantrel::MimeField;
using vantrel::MimeHeader;
using vantrel::StringBuffer;

namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// Keeps order, duplicates and the spelling of names, so a comparison also fails when a field
// merely moved.
Fields fieldsOf(const MimeHeader &header) {
    Fields out;
    for (int i = 0; i < header.getNumFields(); ++i)
        out.emplace_back(header.getFieldAt(i)->getName(), header.getFieldAt(i)->getValue());
    return out;
}

// Without a charset the Charset stays at its default, which leaves the choice to the header. The
// prefix names the fields to leave out, not text to put in front.
std::string text(const MimeHeader &header, const char *prefix = nullptr,
                 const char *charset = nullptr, bool unfolded = false) {
    Charset cs;
    if (charset)
        cs.setByName(charset);
    StringBuffer out;
    if (unfolded)
        header.getUnfoldedHeaderText(out, prefix, cs);
    else
        header.getMimeHeaderText(out, prefix, cs);
    return out.getString();
}

} // namespace

// The block ends at its first empty line. If there is one in CR LF form, a lone LF before it is
// only a blank, so "A: x\nBcc: y" stays one field; with no empty line, the same LF ends the line
// and Bcc becomes a field. Content-Type is the one name of which the last occurrence wins. White
// space between two adjacent encoded words is dropped, but it stays between a word and plain text.
TEST(MimeHeader, LoadsHeaderBlocks) {
    struct Case {
        const char *what;
        const char *in;
        Fields fields;
    };
    // Raw 8-bit bytes are judged line by line: valid UTF-8 is kept, the rest is converted from the
    // charset of an encoded word, or from the ANSI code page if there is none. A word can set the
    // charset for later lines: after the koi8-r word, the bytes F0 D2 of X are read as two
    // Cyrillic letters.
    const Case cases[] = {
        {"CR LF block with a body", "A: 1\r\nB: 2\r\n\r\nC: body", {{"A", "1"}, {"B", "2"}}},
        {"bare LF block ends at its empty line",
         "A: 1\nB: 2\n\nC: body\n",
         {{"A", "1"}, {"B", "2"}}},
        {"bare LF without empty line", "A: 1\nB: 2", {{"A", "1"}, {"B", "2"}}},
        {"block starting with an empty line is empty", "\r\n\r\nA: 1", {}},
        {"a continuation keeps its blank", "Subject: a\r\n b\r\n", {{"Subject", "a b"}}},
        {"two blanks stay two", "Subject: a\r\n  b", {{"Subject", "a  b"}}},
        {"a TAB continuation elsewhere keeps its TAB", "Subject: a\r\n\tb", {{"Subject", "a\tb"}}},
        {"the writer's fold after ';' reads back",
         "Content-Type: text/plain;\r\n\t charset=x",
         {{"Content-Type", "text/plain; charset=x"}}},
        {"adjacent encoded words join across a fold",
         "Subject: =?utf-8?Q?caf=C3=A9?=\r\n =?utf-8?Q?_cr=C3=A8me?=",
         {{"Subject", "caf\xC3\xA9 cr\xC3\xA8me"}}},
        {"text after an encoded word stays apart",
         "Subject: =?iso-8859-1?q?Gr=FC=DFe?=\r\n aus",
         {{"Subject", "Gr\xC3\xBC\xC3\x9F"
                      "e aus"}}},
        {"only the last Content-Type stays, where it stood",
         "Content-Type: a/b\r\nX: 1\r\nContent-Type: c/d\r\nY: 2",
         {{"X", "1"}, {"Content-Type", "c/d"}, {"Y", "2"}}},
        {"a blank Content-Type removes the earlier ones",
         "Content-Type: a/b\r\nContent-Type:\r\nX: 1",
         {{"X", "1"}}},
        {"mbox From line skipped",
         "From someone@example.com Mon Jan  1 00:00:00 2001\r\nA: 1",
         {{"A", "1"}}},
        {"a line without colon is dropped",
         "A: 1\r\nnot a header\r\nB: 2",
         {{"A", "1"}, {"B", "2"}}},
        {"a lone LF inside a CR LF block is a blank",
         "A: x\nBcc: y\r\nB: 2\r\n\r\n",
         {{"A", "x Bcc: y"}, {"B", "2"}}},
        {"a lone LF ends a line of a block without empty line",
         "A: x\nBcc: y\r\nB: 2",
         {{"A", "x"}, {"Bcc", "y"}, {"B", "2"}}},
        {"empty values are kept", "X-Empty:\r\nA: 1", {{"X-Empty", ""}, {"A", "1"}}},
        {"raw UTF-8", "Subject: caf\xC3\xA9", {{"Subject", "caf\xC3\xA9"}}},
        {"raw 8-bit text in the ANSI code page",
         "Subject: caf\xE9 \x80",
         {{"Subject", "caf\xC3\xA9 \xE2\x82\xAC"}}},
        {"raw bytes in the charset of the first encoded word",
         "Subject: =?koi8-r?Q?=F0?=\r\nX: \xF0\xD2",
         {{"Subject", "\xD0\x9F"}, {"X", "\xD0\x9F\xD1\x80"}}},
        {"raw UTF-8 without a C2 or C3 byte",
         "Subject: \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80",
         {{"Subject", "\xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80"}}},
        {"raw bytes inside an encoded word are converted once",
         "Subject: =?iso-8859-1?Q?caf\xE9?= =?iso-8859-15?Q?_\xA4?=",
         {{"Subject", "caf\xC3\xA9 \xE2\x82\xAC"}}},
        {"raw UTF-8 beside a word in another charset",
         "Subject: =?iso-8859-1?Q?caf=E9?= \xE6\x97\xA5",
         {{"Subject", "caf\xC3\xA9 \xE6\x97\xA5"}}},
        {"raw 8-bit text outside the words in the word's charset",
         "Subject: =?iso-8859-1?Q?caf\xE9?= cr\xE8me",
         {{"Subject", "caf\xC3\xA9 cr\xC3\xA8me"}}},
        {"each line is UTF-8 or not on its own",
         "Subject: \xE6\x97\xA5\r\nX: caf\xE9",
         {{"Subject", "\xE6\x97\xA5"}, {"X", "caf\xC3\xA9"}}},
        {"empty", "", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        MimeHeader header;
        // Loading replaces what the header held, so "Stale" must be gone in each row, and after a
        // null text as well.
        header.addField("Stale", "x");
        header.loadMimeHeaderText(c.in);
        EXPECT_EQ(fieldsOf(header), c.fields);
    }
    MimeHeader header;
    header.addField("Stale", "x");
    header.loadMimeHeaderText(nullptr);
    EXPECT_EQ(header.getNumFields(), 0);
}

// A header cleared with its field objects kept reads every block as a new header does: no name,
// value or never-fold mark of an earlier field stays on a kept one.
TEST(MimeHeader, KeptFieldsReadAsNewOnes) {
    const char *blocks[] = {
        "X-A: 1\r\nUser-Agent: a; b; c; d; e; f; g; h\r\n\r\n",
        "X-Long: one; two; three; four; five; six; seven; eight; nine; ten; eleven; twelve; "
        "thirteen; fourteen\r\nContent-Type: text/plain; charset=utf-8\r\nB: 2\r\n\r\n",
        "Subject: =?utf-8?Q?caf=C3=A9?=\r\nnot a header\r\nTo: =?utf-8?Q?A=2C_B?= <a@b.c>\r\n",
        "Content-Type: a/b\r\nContent-Type:\r\nX: caf\xE9",
        "",
    };
    for (const char *before : blocks) {
        for (const char *after : blocks) {
            SCOPED_TRACE(std::string(before) + " | " + after);
            MimeHeader kept;
            kept.loadMimeHeaderText(before);
            kept.clearKeepingFields();
            EXPECT_EQ(kept.getNumFields(), 0);
            EXPECT_EQ(kept.getHeaderCodePage(), 0u);
            kept.loadMimeHeaderText(after);
            MimeHeader fresh;
            fresh.loadMimeHeaderText(after);
            EXPECT_EQ(fieldsOf(kept), fieldsOf(fresh));
            EXPECT_EQ(kept.getHeaderCodePage(), fresh.getHeaderCodePage());
            EXPECT_EQ(text(kept), text(fresh));
            EXPECT_EQ(text(kept, nullptr, "iso-8859-1"), text(fresh, nullptr, "iso-8859-1"));
        }
    }
}

// An encoded word gives the code page of its charset, raw UTF-8 gives 65001 and other 8-bit text
// 1252. Zero means undecided: the block is plain 7-bit, or the charset name is unknown.
TEST(MimeHeader, DetectsTheCodePageOfABlock) {
    struct Case {
        const char *in;
        uint32_t codePage;
    };
    const Case cases[] = {
        {"Subject: plain", 0},
        {"Subject: =?iso-8859-2?Q?x?=", 28592},
        {"Subject: =?shift_jis?B?k/o=?=", 932},
        {"Subject: =?no-such?Q?x?=", 0},
        {"Subject: caf\xC3\xA9", 65001},
        {"Subject: \xE6\x97\xA5 \xF0\x9F\x98\x80", 65001},
        {"Subject: caf\xE9", 1252},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.in);
        MimeHeader header;
        header.loadMimeHeaderText(c.in);
        EXPECT_EQ(header.getHeaderCodePage(), c.codePage);
    }
}

// The block has one line too many, X-0 to X-100000. The last kept field is X-99999, so the surplus
// is cut from the end.
TEST(MimeHeader, KeepsAtMost100000Lines) {
    std::string block;
    for (int i = 0; i < 100001; ++i)
        block += "X-" + std::to_string(i) + ": v\r\n";
    MimeHeader header;
    header.loadMimeHeaderText(block.c_str());
    ASSERT_EQ(header.getNumFields(), 100000);
    EXPECT_STREQ(header.getFieldAt(99999)->getName(), "X-99999");
}

// Values and names are guarded differently: a line break in a value becomes blanks and the field
// is still added, but a bad name is refused outright. After all these calls only the Subject is
// left.
TEST(MimeHeader, ValuesCannotInjectFields) {
    MimeHeader header;
    EXPECT_TRUE(header.addField("Subject", "hi\r\nBcc: victim@example.com"));
    EXPECT_FALSE(header.addField("Bcc: victim@example.com\r\nX", "y"));
    EXPECT_FALSE(header.addField("X Y", "y"));
    EXPECT_FALSE(header.addField("X\x01", "y"));
    header.replaceField("A:B", "y");
    EXPECT_EQ(header.getNumFields(), 1);
    const std::string written = text(header);
    EXPECT_EQ(written.find("\nBcc"), std::string::npos) << written;
    MimeHeader back;
    back.loadMimeHeaderText(written.c_str());
    EXPECT_EQ(fieldsOf(back), (Fields{{"Subject", "hi  Bcc: victim@example.com"}}));
}

// Lookups and edits ignore the case of names. addField refuses a null or blank value, although
// loading a block keeps empty fields.
TEST(MimeHeader, EditsKeepTheirOrder) {
    MimeHeader header;
    header.addField("A", "1");
    header.addField("B", "2");
    header.addField("a", "3");
    EXPECT_FALSE(header.addField("C", "  "));
    EXPECT_FALSE(header.addField("C", nullptr));
    EXPECT_EQ(fieldsOf(header), (Fields{{"A", "1"}, {"B", "2"}, {"a", "3"}}));
    StringBuffer v;
    // With "A" and "a" both present, the first one answers. A failed lookup leaves the buffer
    // alone, so v still holds "1" afterwards.
    EXPECT_TRUE(header.getField("A", v));
    EXPECT_STREQ(v.getString(), "1");
    EXPECT_FALSE(header.getField("missing", v));
    EXPECT_STREQ(v.getString(), "1");

    // Replacing moves the field to the end; a blank value only removes.
    header.replaceField("a", "4");
    // Both "A" and "a" were removed before the new field went to the end.
    EXPECT_EQ(fieldsOf(header), (Fields{{"B", "2"}, {"a", "4"}}));
    header.replaceField("A", "  ");
    EXPECT_EQ(fieldsOf(header), (Fields{{"B", "2"}}));

    header.addField("M", "x");
    header.addField("B", "3");
    header.addField("m", "y");
    // The values are joined with a comma at the place and in the spelling of the first match, and
    // the later "m" disappears.
    header.mergeFields("m");
    EXPECT_EQ(fieldsOf(header), (Fields{{"B", "2"}, {"M", "x,y"}, {"B", "3"}}));
    header.removeField("b");
    EXPECT_EQ(fieldsOf(header), (Fields{{"M", "x,y"}}));

    MimeField field;
    field.setNameValue("M", "z");
    header.addField("N", "1");
    header.replaceWithField(field);
    EXPECT_EQ(fieldsOf(header), (Fields{{"N", "1"}, {"M", "z"}}));
    header.appendField(nullptr);
    EXPECT_EQ(header.getNumFields(), 2);
}

TEST(MimeHeader, CopiesBetweenHeaders) {
    MimeHeader from;
    from.loadMimeHeaderText("Content-Type: text/plain\r\nReceived: r\r\nMessage-ID: <m>\r\n"
                            "Content-ID: <c>\r\nX-A: 1\r\nX-A: 2\r\nSubject: s\r\nX-B: b");
    MimeHeader to;
    to.addField("Subject", "kept");
    // Fields that belong to one message or body, here Content-Type, Received, Message-ID and
    // Content-ID, are not taken over. The second X-A is skipped because the first one has already
    // been added by then.
    to.addMissingFieldsFrom(from);
    EXPECT_EQ(fieldsOf(to), (Fields{{"Subject", "kept"}, {"X-A", "1"}, {"X-B", "b"}}));

    MimeHeader replaced;
    replaced.addField("X-A", "0");
    replaced.addField("Keep", "k");
    // Fields are replaced one at a time, so the second X-A pushes out the first and "2" remains.
    // The count is Keep plus the seven distinct names of the source, which makes 8.
    replaced.replaceFieldsFrom(from);
    EXPECT_EQ(replaced.getNumFields(), 8);
    StringBuffer v;
    replaced.getField("X-A", v);
    EXPECT_STREQ(v.getString(), "2");

    MimeHeader latin;
    latin.loadMimeHeaderText("Subject: caf\xE9");
    ASSERT_EQ(latin.getHeaderCodePage(), 1252u);
    MimeHeader copy;
    // The code page belongs to the text that was loaded and isn't copied with the fields, so the
    // copy lacks the 1252 fallback when written without a charset.
    copy.copyFrom(latin);
    EXPECT_EQ(copy.getHeaderCodePage(), 0u);
    EXPECT_EQ(fieldsOf(copy), fieldsOf(latin));

    MimeHeader content;
    content.loadMimeHeaderText("Content-Type: a/b\r\nX: 1\r\nContent-Disposition: inline\r\n"
                               "Content-Transfer-Encoding: 7bit\r\nContent-ID: <c>\r\nY:  ");
    MimeHeader empty;
    // The copy is taken while content still has its six fields; dropping the blank Y leaves 5.
    // Content-ID doesn't count as a content field in the call that follows.
    empty.copyFrom(content);
    empty.removeEmptyFields();
    EXPECT_EQ(empty.getNumFields(), 5);
    content.removeAllButContentFields();
    EXPECT_EQ(fieldsOf(content), (Fields{{"Content-Type", "a/b"},
                                         {"Content-Disposition", "inline"},
                                         {"Content-Transfer-Encoding", "7bit"}}));
}

// Field and parameter names match in any case, a ';' inside quotes doesn't end a value, and blanks
// around '=' are dropped. The leading "text/plain" is no parameter, while "empty=" is found with
// an empty value.
TEST(MimeHeader, ReadsOneParameter) {
    MimeHeader header;
    header.loadMimeHeaderText(
        "Content-Type: text/plain; CHARSET=\"utf-8\"; name=\"a;b.txt\"; x = y ; empty=");
    struct Case {
        const char *attribute;
        bool found;
        const char *value;
    };
    const Case cases[] = {
        {"charset", true, "utf-8"}, {"name", true, "a;b.txt"}, {"x", true, "y"},
        {"empty", true, ""},        {"text/plain", false, ""}, {"missing", false, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.attribute);
        // The buffer starts filled to show that a parameter that isn't found empties it, unlike
        // getField, which leaves it alone.
        StringBuffer out("stale");
        EXPECT_EQ(header.getFieldAttribute("content-type", c.attribute, out), c.found);
        EXPECT_STREQ(out.getString(), c.value);
    }
    StringBuffer out;
    EXPECT_FALSE(header.getFieldAttribute("X-Missing", "charset", out));
    EXPECT_FALSE(header.getFieldAttribute(nullptr, "charset", out));
}

// Only the exact names Set-Cookie and Set-Cookie2 count, so three of the five fields give cookies.
// Set-Cookie2 starts at version 1, and its out-of-range "Version=2" doesn't change that.
TEST(MimeHeader, SetCookieFieldsGiveCookies) {
    MimeHeader header;
    header.addField("Set-Cookie", "a=1; Domain=.x.com");
    header.addField("Set-Cookie", "b=2");
    header.addField("Set-Cookie2", "c=3; Version=2; Path=/p");
    header.addField("Set-Cookie-Extra", "d=4");
    header.addField("Cookie", "e=5");

    ExtPtrArray withDefault;
    header.getSetCookies(withDefault, "www.example.com");
    ASSERT_EQ(withDefault.getSize(), 3);
    const auto *a = withDefault.elementAtT<Cookie>(0);
    const auto *b = withDefault.elementAtT<Cookie>(1);
    const auto *c = withDefault.elementAtT<Cookie>(2);
    EXPECT_STREQ(a->getDomain(), ".x.com");
    EXPECT_EQ(a->getVersion(), 0);
    EXPECT_STREQ(b->getDomain(), "www.example.com");
    EXPECT_EQ(c->getVersion(), 1);
    EXPECT_STREQ(c->getPath(), "/p");
    withDefault.removeAllObjects();

    ExtPtrArray withoutDefault;
    // With no default domain, a cookie that names none is left out, so only the first of the three
    // remains.
    header.getSetCookies(withoutDefault, nullptr);
    ASSERT_EQ(withoutDefault.getSize(), 1);
    EXPECT_STREQ(withoutDefault.elementAtT<Cookie>(0)->getDomain(), ".x.com");
    withoutDefault.removeAllObjects();
}

// Fields whose names begin with the prefix are left out, whatever their case, while an empty
// prefix keeps all of them. CR LF stands between fields but not after the last, so the caller must
// end the header itself.
TEST(MimeHeader, WritesHeaderText) {
    MimeHeader header;
    header.addField("Subject", "caf\xC3\xA9");
    header.addField("VTX-Internal", "secret");
    header.addField("vtx-other", "x");
    header.addField("Content-Type", "text/plain; charset=us-ascii");
    EXPECT_EQ(text(header, "VTX-", "utf-8"),
              "Subject: =?utf-8?Q?caf=C3=A9?=\r\nContent-Type: text/plain;\r\n\t charset=us-ascii");
    EXPECT_EQ(text(header, "vtx-", "utf-8", true),
              "Subject: =?utf-8?Q?caf=C3=A9?=\r\nContent-Type: text/plain; charset=us-ascii");
    EXPECT_EQ(text(header, "", "iso-8859-1"),
              "Subject: =?iso-8859-1?Q?caf=E9?=\r\nVTX-Internal: secret\r\nvtx-other: x\r\n"
              "Content-Type: text/plain;\r\n\t charset=us-ascii");

    // Without a charset the code page the block was read in applies.
    MimeHeader latin;
    latin.loadMimeHeaderText("Subject: caf\xE9");
    EXPECT_EQ(text(latin), "Subject: =?windows-1252?Q?caf=E9?=");
    EXPECT_EQ(text(MimeHeader()), "");

    StringBuffer out("Before: x\r\n");
    // The text is appended, so what the buffer already holds must stay in front.
    header.getMimeHeaderText(out, "vtx", Charset());
    EXPECT_EQ(std::string(out.getString()).rfind("Before: x\r\nSubject:", 0), 0u);

    StringBuffer one;
    // A single field comes out unfolded, under its stored spelling and not the one asked for.
    EXPECT_TRUE(header.emitField("content-type", one, Charset()));
    EXPECT_STREQ(one.getString(), "Content-Type: text/plain; charset=us-ascii");
    EXPECT_FALSE(header.emitField("missing", one, Charset()));
}

// The values of these four fields must not reach the log, whatever the case of the name, while
// other values do.
TEST(MimeHeader, LogsFieldsWithSecretsMasked) {
    MimeHeader header;
    header.addField("Authorization", "Basic dXNlcjpwYXNz");
    header.addField("proxy-authorization", "Basic cHJveHk=");
    header.addField("Cookie", "sid=abc");
    header.addField("Set-Cookie", "sid=def");
    header.addField("X-Plain", "visible");
    vantrel::Logger log;
    header.logHeader(log);
    StringBuffer out;
    log.getTextLog(out);
    const std::string logged = out.getString();
    for (const char *secret : {"dXNlcjpwYXNz", "cHJveHk=", "sid=abc", "sid=def"})
        EXPECT_EQ(logged.find(secret), std::string::npos) << secret;
    EXPECT_NE(logged.find("visible"), std::string::npos);
    EXPECT_NE(logged.find("MIME Header:"), std::string::npos);
    EXPECT_NE(logged.find("END MIME Header:"), std::string::npos);
    // The estimate is a flat 60 per field here. The text size is exact: name, value and 4 bytes
    // for ": " and CR LF, so the first field counts 13 + 18 + 4 = 35.
    EXPECT_EQ(header.estimateSize(), 5 * 60);
    EXPECT_EQ(header.getTextSize(),
              (13 + 18 + 4) + (19 + 14 + 4) + (6 + 7 + 4) + (10 + 7 + 4) + (7 + 7 + 4));
}

TEST(MimeHeader, FieldsByIndex) {
    MimeHeader header;
    header.addField("Subject", "caf\xC3\xA9");
    StringBuffer out;
    EXPECT_TRUE(header.getNameAt(0, out));
    // The getters by index append, so name and value run together in one buffer. The Ansi variants
    // convert from UTF-8, and the two bytes C3 A9 become the single E9.
    EXPECT_TRUE(header.getValueAtAnsi(0, out));
    EXPECT_STREQ(out.getString(), "Subjectcaf\xE9");
    out.clear();
    EXPECT_TRUE(header.getValueAt(0, out));
    EXPECT_TRUE(header.getNameAtAnsi(0, out));
    EXPECT_STREQ(out.getString(), "caf\xC3\xA9Subject");
    // An index outside the list, below zero or equal to the count, gives false, or null from
    // getFieldAt.
    EXPECT_FALSE(header.getNameAt(1, out));
    EXPECT_FALSE(header.getValueAt(-1, out));
    EXPECT_EQ(header.getFieldAt(1), nullptr);
    EXPECT_TRUE(header.hasField("SUBJECT"));
    header.clear();
    EXPECT_EQ(header.getNumFields(), 0);
}
