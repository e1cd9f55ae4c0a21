// Checks of the XML parser and writer against xmllint, Python's xml.etree and iconv, on the
// XML files the system ships.
#include "foundation/text/StringBuffer.h"
#include "foundation/text/XString.h"
#include "include/markup/ClsXml.h"
#include "markup/xml/TreeNode.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include "tests/support/LogText.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using vantrel::ClsXml;
using vantrel::StringBuffer;
using vantrel::TreeNode;
using vantrel::test::runCommand;

namespace {

namespace fs = std::filesystem;

// At most this many files are checked; a larger set is sampled evenly.
constexpr size_t kMaxFiles = 120;

// The XML files of the system (*.xml and fontconfig's *.conf), sorted. Empty files hold no
// document and are left out.
std::vector<std::string> systemXmlFiles() {
    std::vector<std::string> files;
    for (const char *root : {"/usr/share/xml", "/usr/share/mime/packages", "/etc/fonts"}) {
        std::error_code ec;
        if (!fs::is_directory(root, ec))
            continue;
        for (auto it = fs::recursive_directory_iterator(
                 root, fs::directory_options::skip_permission_denied, ec);
             it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (ec)
                break;
            const fs::path &p = it->path();
            if (!it->is_regular_file(ec) || it->file_size(ec) == 0)
                continue;
            if (p.extension() == ".xml" || p.extension() == ".conf")
                files.push_back(p.string());
        }
    }
    std::sort(files.begin(), files.end());
    if (files.size() > kMaxFiles) {
        std::vector<std::string> sample;
        for (size_t i = 0; i < kMaxFiles; ++i)
            sample.push_back(files[i * files.size() / kMaxFiles]);
        files.swap(sample);
    }
    return files;
}

using vantrel::test::logText;

// The element tree below the node: depth, tag, attributes in order and content, one line per
// element in document order (an explicit stack: the documents may be deep).
std::string dumpTree(TreeNode *root) {
    std::string out;
    std::vector<std::pair<TreeNode *, int>> stack{{root, 0}};
    while (!stack.empty()) {
        auto [node, depth] = stack.back();
        stack.pop_back();
        out += std::to_string(depth) + " <" + node->getTag();
        for (int i = 0; i < node->getNumAttributes(); ++i) {
            StringBuffer name, value;
            node->getAttributeName(i, name);
            node->getAttributeValue(i, value);
            out += std::string(" ") + name.getString() + "=" + value.getString();
        }
        out += std::string("> ") + node->getContent() + "\n";
        for (int i = node->getNumChildren() - 1; i >= 0; --i)
            stack.push_back({node->getChild(i), depth + 1});
    }
    return out;
}

// The UTF-8 text with its XML declaration naming `encoding` (one is added when it has none).
std::string declare(const std::string &text, const std::string &encoding) {
    const std::string decl = "<?xml version=\"1.0\" encoding=\"" + encoding + "\"?>";
    if (text.rfind("<?xml", 0) != 0)
        return decl + "\n" + text;
    const size_t end = text.find("?>");
    if (end == std::string::npos)
        return text;
    return decl + text.substr(end + 2);
}

// Prints, per line "original<TAB>saved" of standard input, SAME or the first line where the
// two documents differ as ElementTree sees them (a bare '&' in an original, which is not
// well-formed, is read as the literal character): each element's tag, sorted attributes and its
// text runs (text and tails, comments and processing instructions splitting runs) joined by
// blanks with whitespace normalised. Holding mixed content as one text is what the tree model
// does, so the order of text relative to child elements is not compared.
const char kEtreeCompare[] = R"PY(
import re, sys, xml.etree.ElementTree as ET
def parse(data):
    parser = ET.XMLParser(target=ET.TreeBuilder(insert_comments=True, insert_pis=True))
    parser.feed(data)
    return parser.close()
def dump(path, tolerant):
    data = open(path, 'rb').read()
    try:
        root = parse(data)
    except ET.ParseError:
        if not tolerant:
            raise
        # A bare '&' (some shipped files have one) is read as a literal character.
        root = parse(re.sub(rb'&(?!#|[A-Za-z][A-Za-z0-9]*;)', b'&amp;', data))
    out, stack = [], [(root, 0)]
    while stack:
        e, depth = stack.pop()
        runs = [e.text or '']
        kids = []
        for c in e:
            runs.append(c.tail or '')
            if c.tag is not ET.Comment and c.tag is not ET.ProcessingInstruction:
                kids.append(c)
        text = ' '.join(' '.join(runs).split())
        out.append('%d %s %r %s' % (depth, e.tag, sorted(e.attrib.items()), text))
        for c in reversed(kids):
            stack.append((c, depth + 1))
    return out
for line in sys.stdin:
    orig, saved = line.rstrip('\n').split('\t')
    try:
        a, b = dump(orig, True), dump(saved, False)
    except Exception as ex:
        print('ERROR %s %s' % (orig, ex))
        continue
    if a == b:
        print('SAME')
        continue
    for i in range(max(len(a), len(b))):
        x = a[i] if i < len(a) else '<none>'
        y = b[i] if i < len(b) else '<none>'
        if x != y:
            print('DIFF %s line %d: %s | %s' % (orig, i, x[:200], y[:200]))
            break
)PY";

class XmlInterop : public ::testing::Test {
protected:
    void SetUp() override {
        m_files = systemXmlFiles();
        if (m_files.empty())
            GTEST_SKIP() << "no XML files under /usr/share/xml, /usr/share/mime/packages or "
                            "/etc/fonts";
    }

    std::vector<std::string> m_files;
    vantrel::test::TempDir m_dir;
};

} // namespace

// Every system file loaded and saved again is well-formed for xmllint, and ElementTree sees
// the same elements, attributes and texts in it as in the original. Differences the tree model
// intends: comments and processing instructions inside elements are dropped, text runs are
// joined into one content per element, empty files (no document) are not loaded, and a bare
// '&' of a malformed original is written as "&amp;".
TEST_F(XmlInterop, SavedSystemFilesMatchTheOriginals) {
    VT_REQUIRE_TOOL("xmllint", "libxml2-utils");
    VT_REQUIRE_TOOL("python3", "python3");
    std::vector<std::string> saved;
    std::string pairs;
    for (size_t i = 0; i < m_files.size(); ++i) {
        SCOPED_TRACE(m_files[i]);
        ClsXml xml;
        ASSERT_TRUE(xml.LoadXmlFile(m_files[i].c_str())) << logText(xml);
        const std::string out = m_dir.file("saved" + std::to_string(i) + ".xml");
        ASSERT_TRUE(xml.SaveXml(out.c_str())) << logText(xml);
        saved.push_back(out);
        pairs += m_files[i] + "\t" + out + "\n";
    }

    std::vector<std::string> lint{"xmllint", "--noout", "--nonet"};
    lint.insert(lint.end(), saved.begin(), saved.end());
    EXPECT_EQ(runCommand(lint).exitCode, 0) << "xmllint rejected a saved file";

    const auto result = runCommand({"python3", "-c", kEtreeCompare}, pairs);
    ASSERT_EQ(result.exitCode, 0);
    std::istringstream lines(result.output);
    std::string line;
    size_t same = 0;
    while (std::getline(lines, line)) {
        if (line == "SAME")
            ++same;
        else
            ADD_FAILURE() << line;
    }
    EXPECT_EQ(same, m_files.size());
}

// The files re-encoded as UTF-16 with a byte-order mark, and declared and encoded as
// ISO-8859-1, load to the same tree as the UTF-8 originals.
TEST_F(XmlInterop, ReencodedSystemFilesLoadToTheSameTree) {
    VT_REQUIRE_TOOL("iconv", "libc-bin");
    size_t latin1Files = 0;
    for (size_t i = 0; i < m_files.size(); ++i) {
        SCOPED_TRACE(m_files[i]);
        ClsXml original;
        ASSERT_TRUE(original.LoadXmlFile(m_files[i].c_str())) << logText(original);
        StringBuffer originalXml;
        original.GetXml(originalXml);
        const std::string originalTree = dumpTree(original.getCurrentNode());

        const auto wide = runCommand({"iconv", "-f", "UTF-8", "-t", "UTF-16", m_files[i]});
        ASSERT_EQ(wide.exitCode, 0);
        ASSERT_TRUE(wide.output.rfind("\xFF\xFE", 0) == 0 || wide.output.rfind("\xFE\xFF", 0) == 0)
            << "iconv wrote no byte-order mark";
        const std::string widePath = m_dir.file("wide" + std::to_string(i) + ".xml");
        vantrel::test::writeFileBytes(widePath, wide.output);
        ClsXml fromWide;
        ASSERT_TRUE(fromWide.LoadXmlFile(widePath.c_str())) << logText(fromWide);
        StringBuffer wideXml;
        fromWide.GetXml(wideXml);
        EXPECT_TRUE(wideXml.equalsSb(originalXml));

        // Files with characters beyond Latin-1 cannot be encoded so; iconv refuses them.
        const std::string utf8 = vantrel::test::readFileBytes(m_files[i]);
        const auto latin1 = runCommand({"sh", "-c", "iconv -f UTF-8 -t ISO-8859-1 2>/dev/null"},
                                       declare(utf8, "iso-8859-1"));
        if (latin1.exitCode != 0)
            continue;
        ++latin1Files;
        const std::string latinPath = m_dir.file("latin" + std::to_string(i) + ".xml");
        vantrel::test::writeFileBytes(latinPath, latin1.output);
        ClsXml fromLatin1;
        ASSERT_TRUE(fromLatin1.LoadXmlFile(latinPath.c_str())) << logText(fromLatin1);
        EXPECT_EQ(dumpTree(fromLatin1.getCurrentNode()), originalTree);
    }
    EXPECT_GT(latin1Files, 0u);
}

// A document saved as ISO-8859-1 is read by Python as the same text.
TEST(XmlInteropLatin1, SavedLatin1DocumentReadsBackInPython) {
    VT_REQUIRE_TOOL("python3", "python3");
    vantrel::test::TempDir dir;
    const std::string text = "Gr\xC3\xBC\xC3\x9F"
                             "e \xC3\xA7\xC3\xA0 \xC3\xBF & <\xC2\xA9>";
    const std::string attr = "\xC3\xA9t\xC3\xA9 \"q\" 'a'";
    ClsXml xml;
    xml.put_Tag("r");
    xml.put_Content(text.c_str());
    xml.AddAttribute("k", attr.c_str());
    xml.NewChild2("c", "\xC3\x91");
    vantrel::XString enc;
    enc.setFromUtf8("iso-8859-1");
    xml.put_EncodingX(enc);
    const std::string path = dir.file("latin1.xml");
    ASSERT_TRUE(xml.SaveXml(path.c_str())) << logText(xml);
    // Latin-1 on disk: one byte per character.
    EXPECT_NE(vantrel::test::readFileBytes(path).find("Gr\xFC\xDF"
                                                      "e"),
              std::string::npos);

    const auto result =
        runCommand({"python3", "-c",
                    "import sys, xml.etree.ElementTree as ET\n"
                    "r = ET.parse(sys.argv[1]).getroot()\n"
                    "sys.stdout.buffer.write(('%s\\n%s\\n%s\\n' % (r.text.strip(), r.get('k'), "
                    "r.find('c').text)).encode('utf-8'))\n",
                    path});
    ASSERT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output, text + "\n" + attr + "\n\xC3\x91\n");
}

// A million levels deep and a million children wide: both load, write and free without
// exhausting the stack.
TEST(XmlInteropLimits, MillionDeepAndWideDocuments) {
    constexpr int kCount = 1000000;
    struct Case {
        const char *what;
        std::string xml;
        int children; // of the root
    };
    std::string deep;
    deep.reserve(kCount * 7);
    for (int i = 0; i < kCount; ++i)
        deep += "<a>";
    for (int i = 0; i < kCount; ++i)
        deep += "</a>";
    std::string wide = "<r>";
    wide.reserve(kCount * 4 + 8);
    for (int i = 0; i < kCount; ++i)
        wide += "<c/>";
    wide += "</r>";
    const Case cases[] = {
        {"deep", std::move(deep), 1},
        {"wide", std::move(wide), kCount},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        auto xml = std::make_unique<ClsXml>();
        ASSERT_TRUE(xml->LoadXml(c.xml.c_str(), true)) << logText(*xml);
        EXPECT_EQ(xml->get_NumChildren(), c.children);
        StringBuffer out;
        xml->GetXml(out);
        // Every element is written with its start and end tag.
        EXPECT_GT(out.getSize(), static_cast<int>(c.xml.size()));
        xml.reset();
    }
}

namespace {

// Loads each document, saves it, and has ElementTree compare what it sees in the original and
// in the saved file (kEtreeCompare); returns the saved files.
std::vector<std::string> saveAndCompare(const std::vector<std::string> &originals,
                                        vantrel::test::TempDir &dir) {
    std::vector<std::string> saved;
    std::string pairs;
    for (size_t i = 0; i < originals.size(); ++i) {
        SCOPED_TRACE(originals[i]);
        ClsXml xml;
        EXPECT_TRUE(xml.LoadXmlFile(originals[i].c_str())) << logText(xml);
        const std::string out = dir.file("saved-" + std::to_string(i) + ".xml");
        EXPECT_TRUE(xml.SaveXml(out.c_str())) << logText(xml);
        saved.push_back(out);
        pairs += originals[i] + "\t" + out + "\n";
    }
    const auto result = runCommand({"python3", "-c", kEtreeCompare}, pairs);
    EXPECT_EQ(result.exitCode, 0);
    std::istringstream lines(result.output);
    std::string line;
    size_t same = 0;
    while (std::getline(lines, line)) {
        if (line == "SAME")
            ++same;
        else
            ADD_FAILURE() << line;
    }
    EXPECT_EQ(same, originals.size());
    return saved;
}

} // namespace

// An internal subset whose entity values, attribute default, comment and processing instruction
// hold '<', '>', '[' and ']' (XML's own DTDs declare <!ENTITY gt ">">): the
// DOCTYPE is kept whole and the saved file is well-formed and reads the same.
TEST(XmlInteropDoctype, InternalSubsetWithMarkupCharactersInsideLiterals) {
    VT_REQUIRE_TOOL("xmllint", "libxml2-utils");
    VT_REQUIRE_TOOL("python3", "python3");
    vantrel::test::TempDir dir;
    const std::string fixture = vantrel::test::dataPath("markup/internal-subset.xml");
    const std::vector<std::string> saved = saveAndCompare({fixture}, dir);
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(runCommand({"xmllint", "--noout", "--nonet", saved[0]}).exitCode, 0)
        << vantrel::test::readFileBytes(saved[0]);
    // The subset is written as it was read, up to its "]>".
    const std::string original = vantrel::test::readFileBytes(fixture);
    const size_t begin = original.find("<!DOCTYPE");
    const size_t end = original.find("]>\n<doc");
    ASSERT_NE(end, std::string::npos);
    EXPECT_NE(vantrel::test::readFileBytes(saved[0]).find(original.substr(begin, end + 2 - begin)),
              std::string::npos);
}

// Text runs keep character references as written; joined with CDATA text in one element, the
// saved element reads the same for ElementTree as the original.
TEST(XmlInteropCdata, ReferencesJoinedWithCdataReadTheSame) {
    VT_REQUIRE_TOOL("python3", "python3");
    vantrel::test::TempDir dir;
    const char *const documents[] = {
        "<d>A&#32;B<![CDATA[C]]></d>",         "<d>&#x41;&#x1F600;&#233;<![CDATA[B]]></d>",
        "<d><![CDATA[x]]><e/>&#65;&#x3C;</d>", "<d>y<![CDATA[&#65; stays text]]></d>",
        "<d>&#93;&#93;&#62;<![CDATA[z]]></d>", "<d>&lt;&amp;<![CDATA[&lt;]]></d>",
    };
    std::vector<std::string> originals;
    for (const char *text : documents) {
        originals.push_back(dir.file("cdata-" + std::to_string(originals.size()) + ".xml"));
        vantrel::test::writeFileBytes(originals.back(), text);
    }
    saveAndCompare(originals, dir);
}

// Loaded and saved, documents with references to the entities their DOCTYPE declares (in
// content and attributes), escaped text ("&amp;lt;") and references between CDATA sections read
// the same for xmllint: the canonical form of the saved file, entities expanded, equals the
// original's. The fixtures are laid out as the writer lays out elements, so that the
// whitespace between elements compares too.
TEST(XmlInteropEntities, SavedDocumentsExpandAsTheOriginals) {
    VT_REQUIRE_TOOL("xmllint", "libxml2-utils");
    vantrel::test::TempDir dir;
    for (const char *name :
         {"entity-references.xml", "escaped-text.xml", "entity-between-cdata.xml"}) {
        SCOPED_TRACE(name);
        const std::string original = vantrel::test::dataPath(std::string("markup/") + name);
        ClsXml xml;
        ASSERT_TRUE(xml.LoadXmlFile(original.c_str())) << logText(xml);
        const std::string saved = dir.file(name);
        ASSERT_TRUE(xml.SaveXml(saved.c_str())) << logText(xml);
        const auto expected = runCommand({"xmllint", "--nonet", "--noent", "--c14n", original});
        ASSERT_EQ(expected.exitCode, 0) << expected.output;
        const auto got = runCommand({"xmllint", "--nonet", "--noent", "--c14n", saved});
        EXPECT_EQ(got.exitCode, 0) << got.output;
        EXPECT_EQ(got.output, expected.output) << vantrel::test::readFileBytes(saved);
    }
}
