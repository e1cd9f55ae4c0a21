// The Mime facade on one tree: properties, tests, structure, header fields, whole text, files.
#include "foundation/log/LogBase.h"
#include "include/mime/ClsMime.h"
#include "mime/message/MimeMessage2.h"
#include "platform/system/CodePages.h"
#include "tests/mime/message/ClsMimeTestHelp.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

using namespace vantrel;
using namespace vantrel::test;

namespace {

// A single-part message. It has a charset for the property test to replace, no
// Content-Disposition, and Subject as its first field, which the index test reads back at position
// 0.
const std::string kPlain = "Subject: Greetings\r\n"
                           "From: a@example.org\r\n"
                           "Content-Type: text/plain; charset=us-ascii\r\n"
                           "\r\n"
                           "Hello there.\r\n";

// A nested tree: part 0 is a text leaf, part 1 a multipart/alternative holding one leaf. The line
// end before a boundary line belongs to the boundary, so the innermost body is "inner" with no
// CRLF, unlike the body of kPlain.
const std::string kMixed = "Subject: Two parts\r\n"
                           "Content-Type: multipart/mixed; boundary=\"b1\"\r\n"
                           "\r\n"
                           "--b1\r\n"
                           "Content-Type: text/plain\r\n"
                           "\r\n"
                           "first\r\n"
                           "--b1\r\n"
                           "Content-Type: multipart/alternative; boundary=\"b2\"\r\n"
                           "\r\n"
                           "--b2\r\n"
                           "Content-Type: text/plain\r\n"
                           "\r\n"
                           "inner\r\n"
                           "--b2--\r\n"
                           "--b1--\r\n";

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// a plain char above 0x7F may give.
std::string lower(std::string text) {
    for (char &c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The search resumes one character after the start of the last match, so overlapping matches count
// too: "aa" occurs twice in "aaa". Letter case matters, and the header tests rely on that to tell
// X-Tag from X-TAG.
size_t count(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Each row starts from a freshly loaded kPlain, so no setter sees the result of another. The value
// is checked twice, through the getter with its letter case intact and in the header text after
// lower-casing.
TEST(ClsMime, PropertiesGoThroughTheHeader) {
    using Get = void (ClsMime::*)(XString &);
    // The two header texts are searched for in a lower-cased header, so they must be written in
    // lower case themselves or they could never match.
    struct Case {
        const char *what;
        Get put;
        Get get;
        std::string value;
        std::string read;        // what the getter then gives
        std::string inHeader;    // what the header text then holds ("" for nothing to check)
        std::string notInHeader; // what it must not hold
    };
    // The boundary row shows the two views: " Bnd " is trimmed, the getter gives "Bnd" with its
    // capital, and the header check looks for "bnd" because the text was lower-cased first. The
    // name row keeps its capitals in the getter in the same way, while the charset and micalg rows
    // come back in lower case.
    const Case cases[] = {
        {"content type kept as given, read in lower case", &ClsMime::put_ContentTypeX,
         &ClsMime::get_ContentTypeX, "Text/HTML", "text/html", "content-type: text/html", ""},
        {"encoding trimmed", &ClsMime::put_EncodingX, &ClsMime::get_EncodingX,
         " Quoted-Printable ", "quoted-printable", "content-transfer-encoding: quoted-printable",
         ""},
        {"disposition trimmed", &ClsMime::put_DispositionX, &ClsMime::get_DispositionX,
         " inline ", "inline", "content-disposition: inline", ""},
        {"empty disposition removes the field", &ClsMime::put_DispositionX,
         &ClsMime::get_DispositionX, "", "", "", "content-disposition"},
        {"charset", &ClsMime::put_CharsetX, &ClsMime::get_CharsetX, "ISO-8859-1", "iso-8859-1",
         "charset=\"iso-8859-1\"", "us-ascii"},
        {"protocol trimmed", &ClsMime::put_ProtocolX, &ClsMime::get_ProtocolX,
         " Application/X ", "application/x", "protocol=\"application/x\"", ""},
        {"micalg", &ClsMime::put_MicalgX, &ClsMime::get_MicalgX, "SHA-256", "sha-256",
         "micalg=sha-256", ""},
        {"boundary as stored", &ClsMime::put_BoundaryX, &ClsMime::get_BoundaryX, " Bnd ", "Bnd",
         "boundary=\"bnd\"", ""},
        {"name as stored", &ClsMime::put_NameX, &ClsMime::get_NameX, "Report.TXT", "Report.TXT",
         "name=\"report.txt\"", ""},
        {"filename trimmed, making an attachment", &ClsMime::put_FilenameX,
         &ClsMime::get_FilenameX, " a b.txt ", "a b.txt",
         "content-disposition: attachment;\r\n\t filename=\"a b.txt\"", ""},
    };
    for (const Case &c : cases) {
        ClsMime m;
        ASSERT_TRUE(loadMime(m, kPlain));
        setText(m, c.put, c.value);
        EXPECT_EQ(textOf(m, c.get), c.read) << c.what;
        // The setters write the content fields under lower-case names.
        const std::string head = lower(textOf(m, &ClsMime::GetEntireHeadX));
        if (!c.inHeader.empty()) {
            EXPECT_NE(head.find(c.inHeader), std::string::npos) << c.what << "\n" << head;
        }
        // The guard is required: an empty string is found at position 0 of any text, so a row with
        // nothing to exclude would fail here.
        if (!c.notInHeader.empty()) {
            EXPECT_EQ(head.find(c.notInHeader), std::string::npos) << c.what << "\n" << head;
        }
        // Setting a content field must leave the unrelated fields in place.
        EXPECT_NE(head.find("subject: greetings"), std::string::npos) << c.what;
    }
    ClsMime m;
    ASSERT_TRUE(loadMime(m, kPlain));
    // Setting a filename alone is enough to turn a part without a disposition into an attachment.
    setText(m, &ClsMime::put_FilenameX, " photo.jpg ");
    EXPECT_TRUE(m.IsAttachment());
    EXPECT_EQ(textOf(m, &ClsMime::get_DispositionX), "attachment");
    XString version;
    m.get_VersionX(version);
    EXPECT_EQ(utf8Of(version), "3.1.2");
}

// Each type test owns one bit, so a single comparison catches a test that wrongly says no as well
// as one that wrongly says yes. For "text/HTML" the expected value is 128 + 32 = 160, and an extra
// plain-text answer would make it 176.
TEST(ClsMime, TypeTests) {
    constexpr unsigned Multi = 1, Mixed = 2, Alt = 4, Rel = 8, Plain = 16, Html = 32, Xml = 64,
                       Text = 128, App = 256, Image = 512, Audio = 1024, Video = 2048;
    struct Case {
        const char *type;
        unsigned expected;
    };
    // Mixed letter case shows that types compare without regard to case. "multipart/report" and
    // "text/csv" set only the general bit, and "textual/plain" sets none, so matching on the
    // leading letters "text" would not do.
    const Case cases[] = {
        {"Multipart/Mixed", Multi | Mixed},
        {"multipart/alternative", Multi | Alt},
        {"MULTIPART/RELATED", Multi | Rel},
        {"multipart/report", Multi},
        {"TEXT/plain", Text | Plain},
        {"text/HTML", Text | Html},
        {"text/xml", Text | Xml},
        {"text/csv", Text},
        {"application/pdf", App},
        {"image/png", Image},
        {"audio/ogg", Audio},
        {"video/mp4", Video},
        {"textual/plain", 0},
    };
    for (const Case &c : cases) {
        ClsMime m;
        ASSERT_TRUE(loadMime(m, std::string("Content-Type: ") + c.type + "\r\n\r\nx\r\n"));
        const unsigned got = (m.IsMultipart() ? Multi : 0) | (m.IsMultipartMixed() ? Mixed : 0) |
                             (m.IsMultipartAlternative() ? Alt : 0) |
                             (m.IsMultipartRelated() ? Rel : 0) | (m.IsPlainText() ? Plain : 0) |
                             (m.IsHtml() ? Html : 0) | (m.IsXml() ? Xml : 0) |
                             (m.IsText() ? Text : 0) | (m.IsApplicationData() ? App : 0) |
                             (m.IsImage() ? Image : 0) | (m.IsAudio() ? Audio : 0) |
                             (m.IsVideo() ? Video : 0);
        EXPECT_EQ(got, c.expected) << c.type;
        EXPECT_FALSE(m.IsSigned() || m.IsEncrypted() || m.ContainsSignedParts() ||
                     m.ContainsEncryptedParts())
            << c.type;
    }
    // The signed and enveloped tests look below the part as well.
    ClsMime m;
    // The two parts differ only in their smime-type parameter, so that parameter has to tell
    // enveloped from signed.
    ASSERT_TRUE(loadMime(m, "Content-Type: multipart/mixed; boundary=x\r\n\r\n--x\r\n"
                            "Content-Type: application/pkcs7-mime; smime-type=enveloped-data\r\n"
                            "\r\nAAAA\r\n--x\r\n"
                            "Content-Type: application/pkcs7-mime; smime-type=signed-data\r\n"
                            "\r\nAAAA\r\n--x--\r\n"));
    EXPECT_TRUE(m.ContainsEncryptedParts());
    EXPECT_TRUE(m.ContainsSignedParts());
    // The outer part is itself only multipart/mixed: the Contains tests search the tree, while the
    // Is tests answer for the one part they are called on.
    EXPECT_FALSE(m.IsEncrypted());
    auto first = partOf(m, 0);
    auto second = partOf(m, 1);
    EXPECT_TRUE(first->IsEncrypted());
    EXPECT_FALSE(first->IsSigned());
    EXPECT_TRUE(second->IsSigned());
    EXPECT_FALSE(second->IsEncrypted());
}

// A leaf has no room for children, so the first append wraps it: a new multipart/mixed takes its
// place, the old content becomes part 0 and the appended copy part 1.
TEST(ClsMime, AppendPartMovesANonMultipartPartDown) {
    ClsMime m;
    ASSERT_TRUE(loadMime(m, kPlain));
    ClsMime other;
    ASSERT_TRUE(loadMime(other, "Content-Type: text/plain\r\n\r\nappended\r\n"));
    ASSERT_TRUE(m.AppendPart(&other));

    EXPECT_TRUE(m.IsMultipartMixed());
    EXPECT_EQ(m.get_NumParts(), 2);
    // Only the content type stays on the new outer part, since Subject and From move down with the
    // old body. The count is asserted because index 0 is read next.
    ASSERT_EQ(m.get_NumHeaderFields(), 1);
    XString name;
    m.GetHeaderFieldNameX(0, name);
    EXPECT_EQ(utf8Of(name), "content-type");
    // The new boundary is generated and differs from anything in the input, so only its fixed
    // marker can be checked.
    EXPECT_NE(textOf(m, &ClsMime::get_BoundaryX).find("_.MIX"), std::string::npos);
    auto first = partOf(m, 0);
    EXPECT_EQ(headerOf(*first, "Subject"), "Greetings");
    EXPECT_EQ(headerOf(*first, "From"), "a@example.org");
    EXPECT_EQ(bodyOf(*first), "Hello there.\r\n");
    auto second = partOf(m, 1);
    EXPECT_EQ(bodyOf(*second), "appended\r\n");
    // The copy shares nothing with the object it came from.
    ASSERT_TRUE(setHeader(other, "X-Later", "1"));
    EXPECT_EQ(headerOf(*second, "X-Later"), "");

    // A multipart/mixed part takes further parts as they come.
    ASSERT_TRUE(m.AppendPart(&other));
    // The source now carries X-Later, and these copies are taken after that change. Two parts plus
    // two appends give four, the last at index 3.
    ASSERT_TRUE(m.AppendPart(&other));
    EXPECT_EQ(m.get_NumParts(), 4);
    EXPECT_EQ(headerOf(*partOf(m, 3), "X-Later"), "1");

    // A part appended to itself adds its content as it stood.
    ClsMime self;
    ASSERT_TRUE(loadMime(self, "Content-Type: text/plain\r\n\r\nme\r\n"));
    // The content to add must be captured before the part is wrapped. Otherwise the second child
    // would be a copy of the new multipart instead of the original leaf, which the IsMultipart
    // check below would reveal.
    ASSERT_TRUE(self.AppendPart(&self));
    ASSERT_EQ(self.get_NumParts(), 2);
    EXPECT_EQ(bodyOf(*partOf(self, 1)), "me\r\n");
    EXPECT_FALSE(partOf(self, 1)->IsMultipart());

    // A null argument is refused with a false return and a log entry, not a crash.
    EXPECT_FALSE(m.AppendPart(nullptr));
    EXPECT_NE(logText(m).find("NULL argument"), std::string::npos);
}

// The New methods reset whatever the object held, so each row begins with a loaded tree whose
// parts, subject and body must all be gone afterwards.
TEST(ClsMime, NewMultipartAndRemovePart) {
    struct Case {
        const char *what;
        bool (ClsMime::*make)();
        const char *type;
        const char *suffix;
    };
    const Case cases[] = {
        {"mixed", &ClsMime::NewMultipartMixed, "multipart/mixed", "_.MIX"},
        {"related", &ClsMime::NewMultipartRelated, "multipart/related", "_.REL"},
        {"alternative", &ClsMime::NewMultipartAlternative, "multipart/alternative", "_.ALT"},
    };
    for (const Case &c : cases) {
        ClsMime m;
        ASSERT_TRUE(loadMime(m, kMixed));
        ASSERT_TRUE((m.*c.make)());
        EXPECT_EQ(m.get_NumParts(), 0) << c.what;
        EXPECT_EQ(textOf(m, &ClsMime::get_ContentTypeX), c.type) << c.what;
        const std::string boundary = textOf(m, &ClsMime::get_BoundaryX);
        // The suffixes are five characters long. A boundary shorter than that would wrap the
        // unsigned subtraction, and substr would throw, which also fails the test.
        EXPECT_EQ(boundary.substr(boundary.size() - 5), c.suffix) << c.what;
        EXPECT_EQ(headerOf(m, "Subject"), "") << c.what;
        EXPECT_EQ(bodyOf(m), "") << c.what;
    }

    ClsMime m;
    ASSERT_TRUE(loadMime(m, kMixed));
    const std::string before = mimeOf(m);
    // An index outside the range is not an error for RemovePart: it returns true and changes
    // nothing. The tree has parts 0 and 1, so 2 is the first index past the end.
    for (int index : {-1, 2, 1000})
        EXPECT_TRUE(m.RemovePart(index)) << index;
    EXPECT_EQ(mimeOf(m), before);
    EXPECT_TRUE(m.RemovePart(0));
    ASSERT_EQ(m.get_NumParts(), 1);
    // Removing part 0 shifts the later parts down, so the alternative part that was at index 1 is
    // now at 0.
    EXPECT_TRUE(partOf(m, 0)->IsMultipartAlternative());
}

// GetPart differs from RemovePart here: an index outside the range gives null and leaves a log
// entry with both the part count and the index asked for.
TEST(ClsMime, GetPartOutOfRangeLogsTheCounts) {
    ClsMime m;
    ASSERT_TRUE(loadMime(m, kMixed));
    EXPECT_TRUE(partOf(m, 1));
    for (int index : {2, -1}) {
        EXPECT_FALSE(partOf(m, index)) << index;
        const std::string log = logText(m);
        EXPECT_TRUE(appearsInOrder(log, {"GetPart", "Failed to get MIME message part",
                                         "num_parts: 2",
                                         "requested_part_index: " + std::to_string(index)}))
            << log;
    }
}

TEST(ClsMime, HeaderFields) {
    ClsMime m;
    ASSERT_TRUE(loadMime(m, kPlain));
    // Field names are looked up without regard to letter case, and a missing field reads as empty
    // text.
    EXPECT_EQ(headerOf(m, "subject"), "Greetings");
    EXPECT_EQ(headerOf(m, "X-Missing"), "");

    // Both the name and the value are trimmed before they are stored, as the count of "X-Tag: "
    // and the value "one" show further down.
    ASSERT_TRUE(setHeader(m, " X-Tag ", "  one  "));
    XString n = xs("X-Tag"), v = xs("two");
    // Adding never replaces, so a second X-Tag now stands beside the first.
    ASSERT_TRUE(m.AddHeaderFieldX(n, v));
    XString blank = xs("   ");
    // A blank value is accepted with a true return but adds no field, which is why the count below
    // is 2 and not 3.
    ASSERT_TRUE(m.AddHeaderFieldX(n, blank));
    EXPECT_EQ(count(mimeOf(m), "X-Tag: "), 2u);
    // With duplicates present, a lookup by name gives the first one.
    EXPECT_EQ(headerOf(m, "x-tag"), "one");
    // Setting replaces the duplicates with one field that takes the new spelling of the name. The
    // case-sensitive counts confirm it: no X-Tag is left and there is one X-TAG.
    ASSERT_TRUE(setHeader(m, "X-TAG", "three"));
    EXPECT_EQ(count(mimeOf(m), "X-Tag"), 0u);
    EXPECT_EQ(count(mimeOf(m), "X-TAG: three"), 1u);
    // Setting an empty value removes the field.
    ASSERT_TRUE(setHeader(m, "x-tag", ""));
    EXPECT_EQ(count(mimeOf(m), "X-TAG"), 0u);

    // Setting a content field updates the cached value.
    ASSERT_TRUE(setHeader(m, "Content-Type", "text/html; charset=utf-8"));
    EXPECT_TRUE(m.IsHtml());
    EXPECT_EQ(textOf(m, &ClsMime::get_CharsetX), "utf-8");

    // By index in header order, empty outside the range.
    const int last = m.get_NumHeaderFields() - 1;
    XString name, value;
    m.GetHeaderFieldNameX(0, name);
    m.GetHeaderFieldValueX(0, value);
    EXPECT_EQ(utf8Of(name), "Subject");
    EXPECT_EQ(utf8Of(value), "Greetings");
    // The two strings still hold "Subject" and "Greetings" from the calls above, so an empty
    // result also proves that the getters clear their output when the index is out of range.
    for (int index : {-1, last + 1}) {
        m.GetHeaderFieldNameX(index, name);
        m.GetHeaderFieldValueX(index, value);
        EXPECT_EQ(utf8Of(name), "") << index;
        EXPECT_EQ(utf8Of(value), "") << index;
    }
}

TEST(ClsMime, HeaderSettersRefuseNamesThatBreakTheHeader) {
    // The names cover empty and blank text, the colon that ends a name, inner space and tab, line
    // breaks in their three forms, and control characters. A hex escape takes in each hex digit
    // that follows, so the letter after \x01 or \x7f must not be one; Y is not.
    const std::string names[] = {"",         "   ",      "X:Y",         "X Y",
                                 "X\r\nBcc", "X\nY",     "X\rY",        std::string("X\x01Y"),
                                 "X\tY",     "X\x7fY"};
    for (const std::string &bad : names) {
        // Adding and setting must apply the same name check, so each name is tried through both on
        // a fresh object.
        for (bool add : {false, true}) {
            ClsMime m;
            ASSERT_TRUE(loadMime(m, kPlain));
            const std::string before = mimeOf(m);
            XString n = xs(bad), v = xs("value");
            EXPECT_FALSE(add ? m.AddHeaderFieldX(n, v) : m.SetHeaderFieldX(n, v))
                << test::toHex(bad);
            EXPECT_NE(logText(m).find("Invalid header field name"), std::string::npos);
            // A refused name must leave the rendered message byte for byte as it was.
            EXPECT_EQ(mimeOf(m), before) << test::toHex(bad);
        }
    }
    // A value cannot start a field of its own.
    ClsMime m;
    ASSERT_TRUE(loadMime(m, kPlain));
    // Unlike a bad name, a value with line breaks is accepted. What matters is that the text after
    // the break does not begin a line of its own in the rendered header.
    ASSERT_TRUE(setHeader(m, "X-Note", "one\r\nBcc: evil@example.org\r\n"));
    XString n = xs("X-Other"), v = xs("two\nTo: evil@example.org");
    ASSERT_TRUE(m.AddHeaderFieldX(n, v));
    const std::string text = mimeOf(m);
    EXPECT_EQ(text.find("\r\nBcc:"), std::string::npos) << text;
    // Searching for a bare LF before the name covers both CRLF and LF line ends.
    EXPECT_EQ(text.find("\nTo:"), std::string::npos) << text;
    // Parsing the text again is the stronger check, because a reader of the message must not see
    // the extra fields either.
    ClsMime reread;
    ASSERT_TRUE(loadMime(reread, text));
    EXPECT_EQ(headerOf(reread, "Bcc"), "");
    EXPECT_EQ(headerOf(reread, "To"), "");
}

TEST(ClsMime, LoadsKeepNulBytesAndSaveWritesThem) {
    test::TempDir dir;
    // The length 6 is given explicitly, since a string built from the literal alone would stop at
    // the first NUL and hold just "A".
    const std::string bytes = std::string("Content-Type: application/octet-stream\r\n\r\n") +
                              std::string("A\0B\0\0C", 6);
    ClsMime m;
    ASSERT_TRUE(loadBinary(m, bytes));
    EXPECT_EQ(bodyOf(m), std::string("A\0B\0\0C", 6));
    XString path = xs(dir.file("saved.eml"));
    ASSERT_TRUE(m.SaveMimeX(path));
    const std::string saved = test::readFileBytes(dir.file("saved.eml"));
    EXPECT_NE(saved.find(std::string("A\0B\0\0C", 6)), std::string::npos) << test::toHex(saved);
    // The library's internal marker for NUL bytes must be turned back into real ones before the
    // file is written.
    EXPECT_EQ(saved.find(MimeMessage2::kNulMarker), std::string::npos);

    // A file is read the same way; bare LF line ends are repaired when it holds no NUL byte.
    test::writeFileBytes(dir.file("lf.eml"), "Subject: lf\nContent-Type: text/plain\n\nline\n");
    XString lf = xs(dir.file("lf.eml"));
    ASSERT_TRUE(m.LoadMimeFileX(lf));
    EXPECT_EQ(headerOf(m, "Subject"), "lf");
    // The input separated header and body with two bare LFs, so finding an empty CRLF line shows
    // that the repair took place.
    EXPECT_EQ(mimeOf(m).find("\r\n\r\n") != std::string::npos, true);
    XString nul = xs(dir.file("saved.eml"));
    // Loading the saved file replaces the message just read and completes the round trip with its
    // NUL bytes intact.
    ASSERT_TRUE(m.LoadMimeFileX(nul));
    EXPECT_EQ(bodyOf(m), std::string("A\0B\0\0C", 6));
}

TEST(ClsMime, FailedFileOperationsLeaveThePart) {
    test::TempDir dir;
    ClsMime m;
    ASSERT_TRUE(loadMime(m, kMixed));
    const std::string before = mimeOf(m);
    XString missing = xs(dir.file("missing.eml"));
    EXPECT_FALSE(m.LoadMimeFileX(missing));
    EXPECT_FALSE(m.LoadXmlFileX(missing));
    // The parent directories do not exist, so the file cannot be created.
    XString unwritable = xs(dir.file("no/such/dir/out.eml"));
    EXPECT_FALSE(m.SaveMimeX(unwritable));
    EXPECT_FALSE(m.SaveXmlX(unwritable));
    // After the last failed call the log names that operation.
    EXPECT_NE(logText(m).find("SaveXml"), std::string::npos);
    EXPECT_EQ(mimeOf(m), before);
}

TEST(ClsMime, XmlFormRoundTrips) {
    test::TempDir dir;
    ClsMime m;
    ASSERT_TRUE(loadMime(m, kMixed));
    const std::string xml = textOf(m, &ClsMime::GetXmlX);
    // Searching backwards from position 0 can match only at the start, which makes this a "begins
    // with" test.
    EXPECT_EQ(xml.rfind("<?xml", 0), 0u) << xml;

    ClsMime back;
    XString x = xs(xml);
    ASSERT_TRUE(back.LoadXmlX(x));
    EXPECT_EQ(back.get_NumParts(), 2);
    EXPECT_EQ(headerOf(back, "Subject"), "Two parts");
    // This walks to the second part and then its first child, so nesting as well as the top level
    // must survive the XML form.
    EXPECT_EQ(bodyOf(*partOf(*partOf(back, 1), 0)), "inner");

    XString file = xs(dir.file("m.xml"));
    ASSERT_TRUE(m.SaveXmlX(file));
    ClsMime fromFile;
    ASSERT_TRUE(fromFile.LoadXmlFileX(file));
    // Both objects were rebuilt from XML, one through a string and one through a file, so they are
    // compared with each other and not with the original.
    EXPECT_EQ(mimeOf(fromFile), mimeOf(back));

    // Text that holds no MIME tree leaves the part as it was.
    for (const char *bad : {"not xml at all", "<other><x/></other>"}) {
        const std::string before = mimeOf(back);
        XString b = xs(bad);
        EXPECT_FALSE(back.LoadXmlX(b)) << bad;
        EXPECT_NE(logText(back).find("Failed to create MIME from XML"), std::string::npos) << bad;
        EXPECT_EQ(mimeOf(back), before) << bad;
    }
}

TEST(ClsMime, GetMimeReadsEightBitTextInTheAnsiCodePage) {
    // The expected text of the first case holds only under code page 1252, so the test stops at
    // once under another one.
    ASSERT_EQ(platform::getAnsiCodePage(), 1252);
    struct Case {
        const char *what;
        std::string text;
        std::string expected;
    };
    // In the first case the byte E9 is read as windows-1252, giving U+00E9, which is C3 A9 in
    // UTF-8. In the second the bytes are UTF-8 already and must pass unchanged; reading them as
    // windows-1252 would turn C3 A9 into two characters.
    const Case cases[] = {
        {"8bit, no utf-8: read as windows-1252",
         "Content-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
         "caf\xE9\r\n",
         "caf\xC3\xA9\r\n"},
        {"utf-8 anywhere: read as UTF-8",
         "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
         "caf\xC3\xA9\r\n",
         "caf\xC3\xA9\r\n"},
    };
    for (const Case &c : cases) {
        ClsMime m;
        // The bytes are loaded in binary form because a lone E9 is not valid UTF-8 and could not
        // go through the text loader intact.
        ASSERT_TRUE(loadBinary(m, c.text));
        const std::string text = mimeOf(m);
        EXPECT_NE(text.find(c.expected), std::string::npos) << c.what << "\n" << text;
        // The form for other facades is the bytes themselves.
        EXPECT_NE(mimeBytesOf(m).find(c.text.substr(c.text.size() - 6)), std::string::npos)
            << c.what;
    }
}

TEST(ClsMime, PreambleFlagOfOnePart) {
    // A tree built by the facade: new parts carry the line.
    ClsMime m;
    ASSERT_TRUE(m.NewMultipartMixed());
    EXPECT_TRUE(m.get_UseMmDescription());
    ClsMime inner;
    ASSERT_TRUE(inner.NewMultipartAlternative());
    ClsMime leaf;
    ASSERT_TRUE(loadMime(leaf, "Content-Type: text/plain\r\n\r\nx\r\n"));
    // The inner part must be filled before it is appended to the outer one, because appending
    // takes a copy and later changes to the source would not arrive.
    ASSERT_TRUE(inner.AppendPart(&leaf));
    ASSERT_TRUE(m.AppendPart(&inner));
    // The line follows the header of the part whose text is written.
    const std::string preamble = "This is a multi-part message in MIME format.";
    auto sub = partOf(m, 0);
    // The tree holds two multiparts, yet the line appears once: the nested part's own line is not
    // written while it is rendered inside its parent.
    EXPECT_EQ(count(mimeOf(m), preamble), 1u) << mimeOf(m);
    EXPECT_EQ(count(mimeOf(*sub), preamble), 1u) << mimeOf(*sub);
    m.put_UseMmDescription(false);
    EXPECT_FALSE(m.get_UseMmDescription());
    // The nested part still has its flag set, but that does not bring the line back into the
    // parent's text.
    EXPECT_EQ(count(mimeOf(m), preamble), 0u) << mimeOf(m);
    // The flag belongs to one part, so clearing it on the parent leaves the child's unchanged.
    EXPECT_TRUE(sub->get_UseMmDescription());
    EXPECT_EQ(count(mimeOf(*sub), preamble), 1u) << mimeOf(*sub);
}

TEST(ClsMime, NewMessageRfc822KeepsTheRenderedBytes) {
    ClsMime source;
    ASSERT_TRUE(loadBinary(source, "Subject: inner\r\nContent-Type: text/plain; "
                                   "charset=iso-8859-1\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
                                   "caf\xE9\r\n"));
    // The raw rendering serves as the reference. GetMime would have converted the byte E9, and the
    // comparison with the new body would then fail.
    const std::string rendered = mimeBytesOf(source);
    ClsMime m;
    ASSERT_TRUE(loadMime(m, kPlain));
    // The object is rebuilt around the source: its old Subject and charset are gone, and the
    // rendered source becomes its body.
    ASSERT_TRUE(m.NewMessageRfc822(&source));
    EXPECT_EQ(textOf(m, &ClsMime::get_ContentTypeX), "message/rfc822");
    EXPECT_EQ(textOf(m, &ClsMime::get_CharsetX), "");
    EXPECT_EQ(bodyOf(m), rendered);
    EXPECT_EQ(headerOf(m, "Subject"), "");

    EXPECT_FALSE(m.NewMessageRfc822(nullptr));
    EXPECT_NE(logText(m).find("NULL argument"), std::string::npos);
    // The refused null call must leave the earlier body in place.
    EXPECT_EQ(bodyOf(m), rendered);
}

} // namespace
