#include "include/markup/ClsXml.h"

#include "foundation/containers/DataBuffer.h"
#include "foundation/text/ContentCoding.h"
#include "foundation/text/StringBuffer.h"
#include "foundation/text/XString.h"
#include "markup/xml/TreeNode.h"
#include "markup/xml/XmlParser.h"
#include "tests/support/BufferHelpers.h"
#include "tests/support/LogText.h"
#include "tests/support/MemoryCap.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ZlibReference.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

using vantrel::ClsXml;
using vantrel::DataBuffer;
using vantrel::StringBuffer;
using vantrel::XString;
namespace vt = vantrel::test;

namespace {

using Handle = std::unique_ptr<ClsXml>;

XString x(const std::string &utf8) {
    XString s;
    s.setFromUtf8N(utf8.data(), static_cast<int>(utf8.size()));
    return s;
}

std::string contentOf(ClsXml &h) {
    StringBuffer sb;
    h.get_Content(sb);
    return vt::bytesOf(sb);
}

void setContent(ClsXml &h, const std::string &bytes) {
    h.getCurrentNode()->setContentBytes(bytes.data(), static_cast<int>(bytes.size()));
}

std::string xmlOf(ClsXml &h) {
    StringBuffer sb;
    h.GetXml(sb);
    return vt::bytesOf(sb);
}

std::string logOf(ClsXml &h) {
    return vt::logText(h);
}

Handle loaded(const char *xml) {
    Handle h(new ClsXml());
    EXPECT_TRUE(h->LoadXml(xml, true)) << xml;
    return h;
}

// Leaves an entry in the log, to see which members leave the log alone.
void markLog(ClsXml &h) {
    XString none = x("");
    h.LoadXmlFileX(none);
}

std::string randomBytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char &c : s)
        c = static_cast<char>(rng());
    return s;
}

// Whether the text is base64 in CR LF lines of at most 72 characters, the last one ended too
// (and followed by one more CR LF when it is full).
bool isBase64Lines(const std::string &text) {
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find("\r\n", at);
        if (end == std::string::npos || end - at > 72 || (end == at && end + 2 != text.size()))
            return false;
        for (size_t i = at; i < end; ++i) {
            const char c = text[i];
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '/' && c != '=')
                return false;
        }
        at = end + 2;
    }
    return !text.empty();
}

std::string base64Decoded(const std::string &text) {
    DataBuffer out;
    EXPECT_TRUE(vantrel::ContentCoding::decodeBase64ToDb(text.data(),
                                                         static_cast<uint32_t>(text.size()), out));
    return vt::bytesOf(out);
}

} // namespace

// ZipContent stores the base64 of the content's raw deflate stream in CR LF lines with the
// CDATA flag set; zlib inflates what it stored and UnzipContent gives the content back.
TEST(ClsXmlContent, ZipContentStoresRawDeflateAndUnzipContentRestores) {
    const std::string cases[] = {
        "a",
        "Gr\xc3\xbc\xc3\x9f"
        "e <not markup> & more",
        std::string(100000, 'z') + "tail",
        randomBytes(5000, 7),
    };
    for (const std::string &content : cases) {
        ClsXml h;
        setContent(h, content);
        ASSERT_TRUE(h.ZipContent()) << logOf(h);
        const std::string stored = contentOf(h);
        EXPECT_TRUE(isBase64Lines(stored)) << stored.substr(0, 100);
        EXPECT_TRUE(h.get_Cdata());
        EXPECT_EQ(vt::zlibRawInflate(base64Decoded(stored), true), content);
        ASSERT_TRUE(h.UnzipContent()) << logOf(h);
        EXPECT_EQ(contentOf(h), content);
        EXPECT_TRUE(h.get_Cdata());
    }

    // zlib's own streams unzip too.
    ClsXml h;
    const std::string plain = "from zlib, level 1 " + std::string(3000, 'q');
    StringBuffer b64;
    const std::string deflated = vt::zlibRawDeflate(plain, 1);
    vantrel::ContentCoding().encodeBase64(deflated.data(), static_cast<uint32_t>(deflated.size()),
                                          b64);
    h.put_Content(b64.getString());
    ASSERT_TRUE(h.UnzipContent()) << logOf(h);
    EXPECT_EQ(contentOf(h), plain);
    EXPECT_FALSE(h.get_Cdata());
}

// The reading members succeed at once on a node without content and leave the log as it was;
// content that is not what they expect fails with the reason logged and nothing changed.
TEST(ClsXmlContent, EmptyAndBadContent) {
    XString pw = x("pw");
    {
        ClsXml h;
        markLog(h);
        const std::string before = logOf(h);
        DataBuffer out;
        EXPECT_TRUE(h.ZipContent());
        EXPECT_TRUE(h.UnzipContent());
        EXPECT_TRUE(h.UnzipTree());
        EXPECT_TRUE(h.EncryptContentX(pw));
        EXPECT_TRUE(h.DecryptContentX(pw));
        EXPECT_TRUE(h.GetBinaryContentX(true, true, pw, out));
        EXPECT_EQ(out.getSize(), 0u);
        h.DecodeContent(out);
        EXPECT_EQ(out.getSize(), 0u);
        EXPECT_EQ(logOf(h), before);
        EXPECT_EQ(contentOf(h), "");
    }

    DataBuffer raw = vt::fromBytes("not deflate data at all");
    StringBuffer notDeflate;
    vantrel::ContentCoding().encodeBase64(raw.getData2(), raw.getSize(), notDeflate);
    struct Case {
        const char *what;
        std::string content;
        std::function<bool(ClsXml &)> run;
        const char *logged;
    };
    XString wrong = x("wrong");
    const Case cases[] = {
        {"UnzipContent of text", "not base64!", [](ClsXml &h) { return h.UnzipContent(); },
         "Failed to decode base64 data"},
        {"UnzipContent of base64 that is no deflate stream", notDeflate.getString(),
         [](ClsXml &h) { return h.UnzipContent(); }, "Failed to append compressed data"},
        {"UnzipTree of text", "<a/>", [](ClsXml &h) { return h.UnzipTree(); },
         "Failed to decode base64 data"},
        {"UnzipTree of base64 that is no deflate stream", notDeflate.getString(),
         [](ClsXml &h) { return h.UnzipTree(); }, "Failed to append compressed data"},
        {"DecryptContent of text", "%%%", [&](ClsXml &h) { return h.DecryptContentX(pw); },
         "Failed to decrypt data, Base64 data is invalid"},
        {"DecryptContent of a block that does not unpad", "AAAAAAAAAAAAAAAAAAAAAA==",
         [&](ClsXml &h) { return h.DecryptContentX(wrong); }, "Failed to decrypt data"},
        {"GetBinaryContent of text", "x y z!",
         [&](ClsXml &h) {
             DataBuffer out;
             out.append("stale", 5);
             const bool ok = h.GetBinaryContentX(false, false, pw, out);
             EXPECT_EQ(out.getSize(), 0u);
             return ok;
         },
         "Failed to decode base64 data"},
        {"GetBinaryContent unzipping base64 that is no deflate stream", notDeflate.getString(),
         [&](ClsXml &h) {
             DataBuffer out;
             const bool ok = h.GetBinaryContentX(true, false, pw, out);
             EXPECT_EQ(out.getSize(), 0u);
             return ok;
         },
         "Failed append compressed data"},
    };
    for (const Case &c : cases) {
        Handle h = loaded("<r a=\"1\"><child/></r>");
        setContent(*h, c.content);
        const std::string before = xmlOf(*h);
        EXPECT_FALSE(c.run(*h)) << c.what;
        EXPECT_EQ(xmlOf(*h), before) << c.what;
        EXPECT_NE(logOf(*h).find(c.logged), std::string::npos) << c.what << "\n" << logOf(*h);
    }
}

// ZipTree folds the subtree into one element whose content is a CDATA section; UnzipTree
// brings back the children and the content after the children the node has by then, and the
// node's tag and attributes never change. Handles into removed children keep their nodes.
TEST(ClsXmlContent, ZipTreeAndUnzipTreeRoundTrip) {
    Handle root = loaded("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
                         "<doc id=\"7\"><rec n=\"1\"><name>one &amp; two</name></rec>"
                         "<rec n=\"2\">text</rec>doc text</doc>");
    Handle rec(root->FirstChild());
    ASSERT_TRUE(rec);
    const std::string original = xmlOf(*root);
    const std::string recXml = xmlOf(*rec);

    ASSERT_TRUE(rec->ZipTree()) << logOf(*rec);
    EXPECT_EQ(rec->get_NumChildren(), 0);
    EXPECT_TRUE(rec->get_Cdata());
    XString attr = x("n");
    XString n;
    EXPECT_TRUE(rec->GetAttrValueX(attr, n));
    EXPECT_STREQ(n.getUtf8(), "1");
    // One element: the start tag, the CDATA section, the end tag.
    const std::string folded = xmlOf(*rec);
    EXPECT_EQ(folded.find("<rec n=\"1\"><![CDATA["), 2u) << folded;
    EXPECT_EQ(folded.find('<', 20), folded.find("]]></rec>") + 3) << folded;
    EXPECT_EQ(vt::zlibRawInflate(base64Decoded(contentOf(*rec))), recXml);

    ASSERT_TRUE(rec->UnzipTree()) << logOf(*rec);
    EXPECT_EQ(xmlOf(*root), original);

    // The root, declaration and all; a handle on a removed child keeps it alive.
    Handle name(root->SearchForTag(nullptr, "name"));
    ASSERT_TRUE(name);
    ASSERT_TRUE(root->ZipTree()) << logOf(*root);
    EXPECT_EQ(root->get_NumChildren(), 0);
    EXPECT_EQ(contentOf(*name), "one & two");
    root->NewChild2("added", "first");
    ASSERT_TRUE(root->UnzipTree()) << logOf(*root);
    EXPECT_EQ(contentOf(*root), "doc text");
    ASSERT_EQ(root->get_NumChildren(), 3);
    XString tag;
    root->GetChildTagByIndex(0, tag);
    EXPECT_STREQ(tag.getUtf8(), "added");
    Handle last(root->LastChild());
    EXPECT_EQ(contentOf(*last), "text");

    // Zipped XML that does not parse.
    ClsXml bad;
    setContent(bad, "no element here");
    ASSERT_TRUE(bad.ZipContent());
    const std::string before = contentOf(bad);
    EXPECT_FALSE(bad.UnzipTree());
    EXPECT_EQ(contentOf(bad), before);
    EXPECT_NE(logOf(bad).find("Failed to parse unzipped XML"), std::string::npos) << logOf(bad);
}

// Moving the unzipped children costs about what parsing them does (taking them one by one
// from the front was quadratic: minutes for this many).
TEST(ClsXmlContent, UnzipTreeMovesManyChildrenInLinearTime) {
    using vantrel::test::threadCpuSeconds;
    constexpr int kCount = 200000;
    std::string text = "<r>";
    for (int i = 0; i < kCount; ++i)
        text += "<c>" + std::to_string(i) + "</c>";
    text += "</r>";
    Handle h(new ClsXml());
    ASSERT_TRUE(h->LoadXml(text.c_str(), true));
    ASSERT_TRUE(h->ZipTree());

    const double t0 = threadCpuSeconds();
    vantrel::TreeNode *raw = nullptr;
    StringBuffer sb(text.c_str());
    ASSERT_TRUE(vantrel::parseXmlString(sb, nullptr, nullptr, &raw, true));
    delete raw;
    const double parsed = threadCpuSeconds() - t0;

    const double t1 = threadCpuSeconds();
    ASSERT_TRUE(h->UnzipTree()) << logOf(*h);
    const double unzipped = threadCpuSeconds() - t1;
    ASSERT_EQ(h->get_NumChildren(), kCount);
    XString last;
    h->GetChildContentByIndex(kCount - 1, last);
    EXPECT_STREQ(last.getUtf8(), std::to_string(kCount - 1).c_str());
    EXPECT_LT(unzipped, 5 * parsed + 2) << "parse " << parsed << " s, unzip " << unzipped << " s";
}

// Every zip and encrypt combination gives the data back with the same flags and password; the
// content is base64 and its CDATA flag stays. Another password fails or gives other bytes.
TEST(ClsXmlContent, BinaryContentRoundTrips) {
    const std::string datas[] = {std::string("\0\1\2 binary\xff", 12), randomBytes(65536, 3),
                                 std::string(20000, 'a'), ""};
    const char *passwords[] = {"secret", "", "p\xc3\xa4sswort"};
    for (const std::string &data : datas) {
        for (int flags = 0; flags < 4; ++flags) {
            const bool zip = flags & 1, encrypt = flags & 2;
            for (const char *password : passwords) {
                const std::string what = "size " + std::to_string(data.size()) + " zip " +
                                         std::to_string(zip) + " encrypt " +
                                         std::to_string(encrypt) + " password '" + password + "'";
                ClsXml h;
                h.put_Cdata(true);
                XString pw = x(password);
                ASSERT_TRUE(h.SetBinaryContentX(vt::fromBytes(data), zip, encrypt, pw))
                    << what << "\n"
                    << logOf(h);
                EXPECT_TRUE(h.get_Cdata()) << what;
                EXPECT_TRUE(data.empty() || isBase64Lines(contentOf(h))) << what;
                DataBuffer back;
                ASSERT_TRUE(h.GetBinaryContentX(zip, encrypt, pw, back)) << what << logOf(h);
                EXPECT_EQ(vt::bytesOf(back), data) << what;
                if (encrypt && !data.empty()) {
                    XString other = x(std::string(password) + "!");
                    DataBuffer wrong;
                    const bool ok = h.GetBinaryContentX(zip, encrypt, other, wrong);
                    EXPECT_TRUE(!ok || vt::bytesOf(wrong) != data) << what;
                    EXPECT_TRUE(ok || wrong.getSize() == 0) << what;
                }
            }
        }
    }
}

// An empty password encrypts under the all-zero key, and the cipher's warning shows in the
// member's log; a wrong password is refused by the pad check with the content unchanged.
TEST(ClsXmlContent, EncryptContentWarnsOnTheZeroKeyAndDecryptRefusesAWrongPassword) {
    XString empty = x("");
    XString secret = x("secret");
    XString wrong = x("wrong");
    ClsXml h;
    h.put_Content("plain text");
    ASSERT_TRUE(h.EncryptContentX(empty));
    EXPECT_NE(logOf(h).find("all-zero key"), std::string::npos) << logOf(h);
    ASSERT_TRUE(h.DecryptContentX(empty));
    EXPECT_EQ(contentOf(h), "plain text");

    ASSERT_TRUE(h.EncryptContentX(secret));
    EXPECT_EQ(logOf(h).find("all-zero key"), std::string::npos) << logOf(h);
    const std::string encrypted = contentOf(h);
    EXPECT_TRUE(isBase64Lines(encrypted));
    EXPECT_FALSE(h.DecryptContentX(wrong));
    EXPECT_EQ(contentOf(h), encrypted);
    EXPECT_TRUE(vt::appearsInOrder(logOf(h), {"DecryptContent", "decryptData",
                                              "padding of the decrypted data is not valid",
                                              "Failed to decrypt data"}))
        << logOf(h);
    ASSERT_TRUE(h.DecryptContentX(secret)) << logOf(h);
    EXPECT_EQ(contentOf(h), "plain text");
}

// The unzipping members stop at the inflate limit, whatever the data would expand to, and
// change nothing.
TEST(ClsXmlContent, InflationStopsAtTheLimit) {
    const std::string zeros(4u << 20, '\0');
    XString pw = x("");
    struct Case {
        const char *what;
        std::function<bool(ClsXml &)> run;
    };
    const Case cases[] = {
        {"UnzipContent", [](ClsXml &h) { return h.UnzipContent(); }},
        {"UnzipTree", [](ClsXml &h) { return h.UnzipTree(); }},
        {"GetBinaryContent",
         [&](ClsXml &h) {
             DataBuffer out;
             return h.GetBinaryContentX(true, false, pw, out);
         }},
    };
    for (const Case &c : cases) {
        ClsXml h;
        ASSERT_TRUE(h.SetBinaryContentX(vt::fromBytes(zeros), true, false, pw));
        const std::string stored = contentOf(h);
        h.setInflateLimit(zeros.size() - 1);
        EXPECT_FALSE(c.run(h)) << c.what;
        EXPECT_EQ(contentOf(h), stored) << c.what;
        EXPECT_NE(logOf(h).find("passes the size limit"), std::string::npos) << c.what << "\n"
                                                                             << logOf(h);
        h.setInflateLimit(zeros.size());
        DataBuffer out;
        ASSERT_TRUE(h.GetBinaryContentX(true, false, pw, out)) << c.what;
        EXPECT_EQ(out.getSize(), zeros.size()) << c.what;
    }
}

// A compression bomb of 1 GiB of zeros stops at the default limit of 256 MiB, well before the
// memory it would take.
TEST(ClsXmlContent, ABombStopsAtTheDefaultLimit) {
    VT_RUN_WITH_MEMORY_CAP(uint64_t{640} << 20);
    const std::string bomb = vt::zlibRawDeflateZeros(uint64_t{1} << 30);
    StringBuffer b64;
    ASSERT_TRUE(vantrel::ContentCoding().encodeBase64(bomb.data(),
                                                      static_cast<uint32_t>(bomb.size()), b64));
    ClsXml h;
    EXPECT_EQ(h.getInflateLimit(), uint64_t{256} << 20);
    h.put_Content(b64.getString());
    EXPECT_FALSE(h.UnzipContent());
    EXPECT_EQ(h.getCurrentNode()->getContentLength(), b64.getSize());
    EXPECT_NE(logOf(h).find("sizeLimit: 268435456"), std::string::npos) << logOf(h);
}

// Binary content through files: SetBinaryContentFromFile reads what SaveBinaryContent wrote;
// a node without content saves an empty file and a missing file changes nothing.
TEST(ClsXmlContent, BinaryContentFiles) {
    vt::TempDir dir;
    const std::string data = randomBytes(3000, 11);
    vt::writeFileBytes(dir.file("in.bin"), data);
    XString in = x(dir.file("in.bin"));
    XString out = x(dir.file("out.bin"));
    XString pw = x("pw");
    ClsXml h;
    ASSERT_TRUE(h.SetBinaryContentFromFileX(in, true, true, pw)) << logOf(h);
    ASSERT_TRUE(h.SaveBinaryContentX(out, true, true, pw)) << logOf(h);
    EXPECT_EQ(vt::readFileBytes(dir.file("out.bin")), data);

    const std::string stored = contentOf(h);
    XString missing = x(dir.file("missing.bin"));
    EXPECT_FALSE(h.SetBinaryContentFromFileX(missing, false, false, pw));
    EXPECT_EQ(contentOf(h), stored);
    EXPECT_NE(logOf(h).find("SetBinaryContent"), std::string::npos) << logOf(h);

    // The wrong password fails before anything is written.
    XString wrong = x("other");
    XString second = x(dir.file("second.bin"));
    const bool decrypted = h.SaveBinaryContentX(second, true, true, wrong);
    EXPECT_FALSE(decrypted);
    EXPECT_NE(logOf(h).find("GetBinaryContent"), std::string::npos) << logOf(h);

    ClsXml empty;
    ASSERT_TRUE(empty.SaveBinaryContentX(out, false, false, pw)) << logOf(empty);
    EXPECT_EQ(vt::readFileBytes(dir.file("out.bin")), "");
}

// Q and B words of the bytes under the charset name; DecodeContent gives the bytes back and
// passes other content through. A charset that is no RFC 2047 token is refused, logged.
TEST(ClsXmlContent, EncodedWordsAndDecodeContent) {
    struct Case {
        const char *what;
        bool q;
        const char *charset;
        std::string bytes;
        std::optional<std::string> word;
    };
    const Case cases[] = {
        {"Q utf-8", true, "utf-8",
         "Gr\xc3\xbc\xc3\x9f"
         "e a_b=c?",
         "=?utf-8?Q?Gr=C3=BC=C3=9Fe_a=5Fb=3Dc=3F?="},
        {"Q empty charset is utf-8", true, "", "hi", "=?utf-8?Q?hi?="},
        {"B iso-8859-1", false, "iso-8859-1", "caf\xe9", "=?iso-8859-1?B?Y2Fm6Q==?="},
        {"Q with a language suffix", true, "us-ascii*en", "x", "=?us-ascii*en?Q?x?="},
        {"Q charset with a blank", true, "utf 8", "x", std::nullopt},
        {"Q charset with a question mark", true, "utf-8?Q?x", "x", std::nullopt},
        {"B empty charset", false, "", "x", std::nullopt},
        {"B charset with CR LF", false, "utf-8\r\nX: y", "x", std::nullopt},
    };
    for (const Case &c : cases) {
        ClsXml h;
        h.put_Content("old");
        markLog(h);
        const std::string before = logOf(h);
        XString charset = x(c.charset);
        const DataBuffer data = vt::fromBytes(c.bytes);
        const bool ok = c.q ? h.QEncodeContentX(charset, data) : h.BEncodeContentX(charset, data);
        EXPECT_EQ(ok, c.word.has_value()) << c.what;
        if (c.word) {
            EXPECT_EQ(contentOf(h), *c.word) << c.what;
            EXPECT_EQ(logOf(h), before) << c.what;
            DataBuffer decoded;
            h.DecodeContent(decoded);
            EXPECT_EQ(vt::bytesOf(decoded), c.bytes) << c.what;
        } else {
            EXPECT_EQ(contentOf(h), "old") << c.what;
            EXPECT_NE(logOf(h).find("Invalid charset name"), std::string::npos) << c.what << "\n"
                                                                                << logOf(h);
        }
    }

    // No bytes: false, nothing changed, the log untouched.
    ClsXml h;
    h.put_Content("old");
    markLog(h);
    const std::string before = logOf(h);
    XString utf8 = x("utf-8");
    EXPECT_FALSE(h.QEncodeContentX(utf8, DataBuffer()));
    EXPECT_FALSE(h.BEncodeContentX(utf8, DataBuffer()));
    EXPECT_EQ(contentOf(h), "old");
    EXPECT_EQ(logOf(h), before);

    // Words among text, in either case; content without words comes back as it is.
    const std::pair<std::string, std::string> decodes[] = {
        {"pre =?utf-8?q?a=3Db?= mid =?UTF-8?b?w6k=?= post", "pre a=b mid \xc3\xa9 post"},
        {"no words here =? ?=", "no words here =? ?="},
    };
    for (const auto &[content, bytes] : decodes) {
        h.put_Content(content.c_str());
        DataBuffer out;
        out.append("stale", 5);
        h.DecodeContent(out);
        EXPECT_EQ(vt::bytesOf(out), bytes) << content;
    }
}

// Entities decode into the characters they name in Windows-1252; characters outside that code
// page stay as they are (they were lost as '?' when the whole text went through it).
TEST(ClsXmlContent, DecodeEntities) {
    const std::pair<const char *, const char *> cases[] = {
        {"a &amp; b", "a & b"},
        {"caf&eacute; &lt;tag&gt; &nbsp;x", "caf\xc3\xa9 <tag>  x"},
        {"&#65;&#x42;&#8364; &euro;", "AB\xe2\x82\xac \xe2\x82\xac"},
        {"&amp;lt;", "&lt;"},
        {"\xce\x95\xce\xbb &amp; \xe6\x97\xa5\xe6\x9c\xac&eacute;!",
         "\xce\x95\xce\xbb & \xe6\x97\xa5\xe6\x9c\xac\xc3\xa9!"},
        {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80&quot;", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\""},
        {"", ""},
    };
    ClsXml h;
    markLog(h);
    const std::string before = logOf(h);
    for (const auto &[in, expected] : cases) {
        XString text = x(in);
        XString out;
        out.setFromUtf8("stale");
        h.DecodeEntitiesX(text, out);
        EXPECT_STREQ(out.getUtf8(), expected) << in;
    }
    EXPECT_EQ(logOf(h), before);
}

// HttpGet refuses a null and a blank URL before any network traffic.
TEST(ClsXmlContent, HttpGetRefusesMissingUrls) {
    ClsXml h;
    std::unique_ptr<ClsXml> got(h.HttpGetX(nullptr));
    EXPECT_EQ(got, nullptr);
    EXPECT_NE(logOf(h).find("URL parameter is NULL"), std::string::npos) << logOf(h);
    XString blank = x(" \t\r\n ");
    got.reset(h.HttpGetX(&blank));
    EXPECT_EQ(got, nullptr);
    EXPECT_NE(logOf(h).find("URL parameter is empty"), std::string::npos) << logOf(h);
}
