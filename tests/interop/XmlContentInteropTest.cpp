// The Xml content encodings against Python's zlib (RFC 1951 raw deflate) and email.header
// (RFC 2047), openssl enc (AES-128-CBC); HttpGet against nginx from tests/servers/nginx.sh.
#include "include/markup/ClsXml.h"

#include "foundation/containers/DataBuffer.h"
#include "foundation/text/StringBuffer.h"
#include "foundation/text/XString.h"
#include "markup/xml/TreeNode.h"
#include "platform/tls/TlsPeerChain.h"
#include "tests/support/BufferHelpers.h"
#include "tests/support/HttpServers.h"
#include "tests/support/LogText.h"
#include "tests/support/TestServers.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using vantrel::ClsXml;
using vantrel::DataBuffer;
using vantrel::StringBuffer;
using vantrel::XString;
namespace vt = vantrel::test;

namespace {

// Drives ClsXml's content encoders and its HTTP fetch, and compares what they yield with
// independent tools. The encoding tests put raw bytes into a fresh handle, encode them, read the
// content back with contentOf and let Python or openssl undo the work; the unzip check runs the
// other way, from Python's stream to the handle. Binary data reaches Python as hexadecimal lines,
// so results match their inputs by position. The fetch tests share a fixture that writes one
// document into nginx's web root and removes it afterwards, and they compare serialised trees
// instead of bytes.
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

// The standard fixes mt19937's output for a given seed, so the same arguments give the same bytes
// on each run and platform. The cast keeps the low 8 bits of each draw, which means zero bytes can
// occur.
std::string randomBytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char &c : s)
        c = static_cast<char>(rng());
    return s;
}

// Runs the Python script with one hexadecimal argument per line on its standard input and
// returns its output lines.
std::vector<std::string> python(const std::string &script, const std::vector<std::string> &args) {
    // Hexadecimal keeps newlines and zero bytes in an argument from breaking the
    // one-line-per-argument protocol.
    std::string input;
    for (const std::string &a : args)
        input += vt::toHex(a) + "\n";
    const vt::CommandResult r = vt::runCommand({"python3", "-c", script}, input);
    // An ASSERT cannot be used in a function that returns a value, so a failing script is recorded
    // here and the function still returns the lines it got. Callers assert the line count before
    // they index into the result.
    EXPECT_EQ(r.exitCode, 0) << script;
    std::vector<std::string> lines;
    std::istringstream in(r.output);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// A single byte, UTF-8 with markup characters, a long run that compresses very well, and random
// bytes that hardly compress. The 70000 random bytes exceed the 65535 that one stored deflate
// block can hold. The literal is split before "e" because e is a hexadecimal digit and would
// otherwise become part of the \x9f escape.
const std::string kContents[] = {
    "x",
    "Gr\xc3\xbc\xc3\x9f"
    "e & <markup> in text",
    std::string(200000, 'a') + "end",
    randomBytes(70000, 5),
};

} // namespace

// ZipContent's base64 is a raw deflate stream that zlib.decompress(d, -15) inflates to the
// content; Python's raw deflate streams of every level unzip to their data.
TEST(XmlContentInterop, ZipContentIsRawDeflateForPythonZlib) {
    VT_REQUIRE_TOOL("python3", "python3");
    std::vector<std::string> stored;
    for (const std::string &content : kContents) {
        ClsXml h;
        // The length goes in explicitly because the random content can hold zero bytes, where a C
        // string would end.
        h.getCurrentNode()->setContentBytes(content.data(), static_cast<int>(content.size()));
        ASSERT_TRUE(h.ZipContent()) << vt::logText(h);
        stored.push_back(contentOf(h));
    }
    const auto inflated = python("import sys, base64, zlib\n"
                                 "for line in sys.stdin:\n"
                                 "    d = base64.b64decode(bytes.fromhex(line.strip()))\n"
                                 "    print(zlib.decompress(d, -15).hex())\n",
                                 stored);
    ASSERT_EQ(inflated.size(), std::size(kContents));
    for (size_t i = 0; i < inflated.size(); ++i)
        EXPECT_EQ(vt::fromHex(inflated[i]), kContents[i]) << i;

    std::vector<std::string> inputs(std::begin(kContents), std::end(kContents));
    // An empty input still has a deflate stream, a final block without data, and must unzip to
    // empty content.
    inputs.push_back("");
    // The line index picks the compression level: "x" gets level 0, which stores without
    // compressing, and the empty last input gets level 4. encodebytes breaks its base64 into lines
    // of 76 characters, so UnzipContent also has to cope with newlines inside the base64.
    const auto deflated = python("import sys, base64, zlib\n"
                                 "for i, line in enumerate(sys.stdin):\n"
                                 "    c = zlib.compressobj(i % 10, zlib.DEFLATED, -15)\n"
                                 "    d = c.compress(bytes.fromhex(line.strip())) + c.flush()\n"
                                 "    print(base64.encodebytes(d).hex())\n",
                                 inputs);
    ASSERT_EQ(deflated.size(), inputs.size());
    for (size_t i = 0; i < deflated.size(); ++i) {
        ClsXml h;
        const std::string b64 = vt::fromHex(deflated[i]);
        h.getCurrentNode()->setContentBytes(b64.data(), static_cast<int>(b64.size()));
        ASSERT_TRUE(h.UnzipContent()) << i << "\n" << vt::logText(h);
        EXPECT_EQ(contentOf(h), inputs[i]) << i;
    }
}

// SetBinaryContent with both flags stores AES-128-CBC (key MD5 of the password, or zeros for
// none; zero IV; PKCS#7 padding) of the raw deflate stream: openssl enc -d opens it and zlib
// inflates what comes out.
TEST(XmlContentInterop, ZippedEncryptedBinaryContentOpensWithOpensslAndZlib) {
    VT_REQUIRE_TOOL("openssl", "openssl");
    VT_REQUIRE_TOOL("python3", "python3");
    // The third password is not ASCII. The same UTF-8 bytes go to the handle and to openssl's
    // digest, so the key must come from the UTF-8 form.
    const char *passwords[] = {"secret", "", "p\xc3\xa4sswort"};
    for (const char *password : passwords) {
        for (const std::string &data : kContents) {
            ClsXml h;
            XString pw = x(password);
            ASSERT_TRUE(h.SetBinaryContentX(vt::fromBytes(data), true, true, pw));
            const std::string b64 = contentOf(h);
            const auto decoded = python("import sys, base64\n"
                                        "print(base64.b64decode(bytes.fromhex(input())).hex())\n",
                                        {b64});
            ASSERT_EQ(decoded.size(), 1u);
            std::string key(16, '\0');
            if (*password) {
                // An MD5 digest is 16 bytes, exactly an AES-128 key, so it goes to -K as it is;
                // with -K openssl derives no key of its own.
                const vt::CommandResult md5 =
                    vt::runCommand({"openssl", "dgst", "-md5", "-binary"}, password);
                ASSERT_EQ(md5.exitCode, 0);
                key = md5.output;
            }
            const vt::CommandResult plain =
                vt::runCommand({"openssl", "enc", "-d", "-aes-128-cbc", "-K", vt::toHex(key), "-iv",
                                std::string(32, '0')},
                               vt::fromHex(decoded[0]));
            // openssl checks and strips the padding when it decrypts, so a wrong key usually fails
            // here, before zlib sees the data.
            ASSERT_EQ(plain.exitCode, 0) << "password '" << password << "'";
            const auto inflated =
                python("import sys, zlib\n"
                       "print(zlib.decompress(bytes.fromhex(input()), -15).hex())\n",
                       {plain.output});
            ASSERT_EQ(inflated.size(), 1u);
            EXPECT_EQ(vt::fromHex(inflated[0]), data) << "password '" << password << "'";
        }
    }
}

// QEncodeContent and BEncodeContent make words that Python's decode_header reads back to the
// bytes and the charset.
TEST(XmlContentInterop, EncodedWordsDecodeInPython) {
    VT_REQUIRE_TOOL("python3", "python3");
    struct Case {
        bool q;
        const char *charset;
        std::string bytes;
    };
    // The first two texts hold a blank, '_', '=' and '?', which have a meaning of their own in Q
    // encoding: '_' stands for a blank there, so a literal one must be escaped. The bytes are
    // already in the named charset and have to come back unchanged, not transcoded.
    const Case cases[] = {
        {true, "utf-8",
         "Gr\xc3\xbc\xc3\x9f"
         "e, a_b=c? (x) \"q\""},
        {false, "utf-8",
         "Gr\xc3\xbc\xc3\x9f"
         "e, a_b=c? (x) \"q\""},
        {true, "iso-8859-1", "caf\xe9 \t tab"},
        {false, "iso-8859-1", "caf\xe9"},
        {true, "windows-1252", randomBytes(40, 9)},
        {false, "shift_jis", "\x93\xfa\x96\x7b"},
    };
    std::vector<std::string> words;
    for (const Case &c : cases) {
        ClsXml h;
        XString charset = x(c.charset);
        const DataBuffer data = vt::fromBytes(c.bytes);
        ASSERT_TRUE(c.q ? h.QEncodeContentX(charset, data) : h.BEncodeContentX(charset, data));
        words.push_back(contentOf(h));
    }
    // decode_header gives one pair for each run of text with the same charset, so the assert
    // catches stray text around the word. Its charset comes back in lower case, which is why the
    // cases spell theirs that way.
    const auto decoded = python("import sys\n"
                                "from email.header import decode_header\n"
                                "for line in sys.stdin:\n"
                                "    parts = decode_header(bytes.fromhex(line.strip()).decode())\n"
                                "    assert len(parts) == 1, parts\n"
                                "    print(parts[0][0].hex(), parts[0][1])\n",
                                words);
    ASSERT_EQ(decoded.size(), std::size(cases));
    for (size_t i = 0; i < decoded.size(); ++i) {
        const std::string &line = decoded[i];
        // A line such as "636166e9 iso-8859-1" splits at its first blank into the bytes and the
        // charset; hexadecimal holds no blank.
        const size_t blank = line.find(' ');
        EXPECT_EQ(vt::fromHex(line.substr(0, blank)), cases[i].bytes) << words[i];
        EXPECT_EQ(line.substr(blank + 1), cases[i].charset) << words[i];
    }
}

namespace {

class XmlHttpGetNginx : public ::testing::Test {
protected:
    void SetUp() override {
        VT_REQUIRE_NGINX();
        vantrel::platform::setTlsExtraTrustFile(vt::testCaPath().c_str());
        // The unique tag keeps tests that share this web root from overwriting each other's
        // document.
        m_name = "xmlcontent-" + vt::uniqueTag() + ".xml";
        m_path = vt::nginxDir() + "/www/" + m_name;
        // The byte 0xE9 followed by a blank is not valid UTF-8, so the text is right only if the
        // reader honours the declared iso-8859-1. The 200 items are the child count the tree test
        // expects, and they take the document past 8000 bytes, well over the inflate limit set in
        // the failure test.
        std::string doc = "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n<catalog>\n";
        for (int i = 0; i < 200; ++i)
            doc += "  <item id=\"" + std::to_string(i) + "\">caf\xe9 &amp; more " +
                   std::to_string(i * 7) + "</item>\n";
        doc += "</catalog>\n";
        vt::writeFileBytes(m_path, doc);
        // nginx serves the file as another user.
        chmod(m_path.c_str(), 0644);
    }
    void TearDown() override {
        vantrel::platform::setTlsExtraTrustFile(nullptr);
        // googletest runs TearDown even when SetUp ended early, and then no path was set.
        if (!m_path.empty())
            std::remove(m_path.c_str());
    }

    // The path must start with '/', as it follows the port directly.
    std::string url(vt::NginxServer server, const std::string &path) const {
        const bool tls = server == vt::NginxServer::Tls;
        return std::string(tls ? "https://" : "http://") +
               "localhost:" + std::to_string(vt::nginxPort(server)) + path;
    }

    static std::string xmlOf(ClsXml &h) {
        StringBuffer sb;
        h.GetXml(sb);
        return vt::bytesOf(sb);
    }

    std::string m_name;
    std::string m_path;
};

} // namespace

// The fetched document is the tree LoadXmlFile makes of the same file, over plain HTTP and TLS
// (nginx gzips it); the handle HttpGet was called on keeps its own document.
TEST_F(XmlHttpGetNginx, GivesTheTreeLoadXmlFileGives) {
    ClsXml local;
    ASSERT_TRUE(local.LoadXmlFile(m_path.c_str())) << vt::logText(local);
    for (vt::NginxServer server : {vt::NginxServer::Plain, vt::NginxServer::Tls}) {
        ClsXml h;
        h.put_Tag("mine");
        XString u = x(url(server, "/" + m_name));
        // The caller owns the handle that HttpGetX returns, so the unique_ptr frees it.
        std::unique_ptr<ClsXml> got(h.HttpGetX(&u));
        ASSERT_NE(got, nullptr) << vt::logText(h);
        EXPECT_EQ(xmlOf(*got), xmlOf(local));
        // A fixed count, so that two equally incomplete trees cannot pass as a match.
        EXPECT_EQ(got->get_NumChildren(), 200);
        StringBuffer tag;
        h.get_Tag(tag);
        EXPECT_STREQ(tag.getString(), "mine");
        EXPECT_NE(h.get_TreeId(), got->get_TreeId());
    }
}

// A 404, an empty body and a body over the inflate limit give null, with the reason in the log;
// a blank URL sends nothing, so nginx's access log gains no line.
TEST_F(XmlHttpGetNginx, FailuresGiveNull) {
    const std::string tag = vt::uniqueTag();
    ClsXml h;
    XString missing = x(url(vt::NginxServer::Plain, "/missing-" + tag + ".xml"));
    EXPECT_EQ(std::unique_ptr<ClsXml>(h.HttpGetX(&missing)), nullptr);
    EXPECT_NE(vt::logText(h).find("statusCode: 404"), std::string::npos) << vt::logText(h);
    // The tag is part of the requested path, so a log line holding it shows that the request
    // reached nginx.
    EXPECT_FALSE(vt::logLinesWith(vt::nginxDir() + "/access.log", tag, 1).empty());

    // An empty body is no XML.
    const std::string emptyPath = vt::nginxDir() + "/www/empty-" + tag + ".xml";
    vt::writeFileBytes(emptyPath, "");
    chmod(emptyPath.c_str(), 0644);
    XString empty = x(url(vt::NginxServer::Plain, "/empty-" + tag + ".xml"));
    EXPECT_EQ(std::unique_ptr<ClsXml>(h.HttpGetX(&empty)), nullptr);
    std::remove(emptyPath.c_str());
    EXPECT_NE(vt::logText(h).find("Failed to convert XML data to utf-8 internal representation"),
              std::string::npos)
        << vt::logText(h);

    // The limit stays on this handle for the remaining calls. The blank URL below is not affected,
    // as it has to fail before anything is fetched.
    h.setInflateLimit(1000);
    for (vt::NginxServer server : {vt::NginxServer::Plain, vt::NginxServer::Tls}) {
        XString big = x(url(server, "/" + m_name));
        EXPECT_EQ(std::unique_ptr<ClsXml>(h.HttpGetX(&big)), nullptr);
        EXPECT_NE(vt::logText(h).find("Failed to fetch the XML document"), std::string::npos)
            << vt::logText(h);
    }

    // Other tests use the server at the same time; a blank URL that sent a request would grow
    // the log on every try.
    const std::string log = vt::nginxDir() + "/access.log";
    bool unchanged = false;
    for (int attempt = 0; attempt < 3 && !unchanged; ++attempt) {
        const std::string before = vt::readFileBytes(log);
        XString blank = x("  \t ");
        EXPECT_EQ(std::unique_ptr<ClsXml>(h.HttpGetX(&blank)), nullptr);
        // The whole log is compared, so a line from another test also counts as a change; one
        // quiet attempt out of three is enough.
        unchanged = vt::readFileBytes(log) == before;
    }
    EXPECT_TRUE(unchanged);
    EXPECT_NE(vt::logText(h).find("URL parameter is empty"), std::string::npos);
}
