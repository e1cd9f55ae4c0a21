/*
 * Checks that the XML log can be read back by an independent parser, Python's ElementTree,
 * whatever values and tag names were logged. The test writes awkward entries to one Logger and,
 * beside each call, appends the element it should produce to a list. The parser's elements are
 * then compared with that list by position, so calls and expectations must stay in the same order.
 * Text travels back from Python as hex, which keeps tabs and line feeds in values from breaking
 * the tab-separated lines.
 */
#include "foundation/log/Logger.h"
#include "foundation/text/StringBuffer.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

using vantrel::Logger;
using vantrel::StringBuffer;

namespace {

// Parses standard input with ElementTree and prints one line per element in document order:
// "E", tag, hex of text and hex of tail (UTF-8), separated by tabs; or "ERROR" and the reason.
const char kParseScript[] = R"(import sys, xml.etree.ElementTree as ET
try:
    root = ET.fromstring(sys.stdin.buffer.read())
except Exception as e:
    print("ERROR\t" + str(e))
    sys.exit(0)
for el in root.iter():
    print("\t".join(["E", el.tag, (el.text or "").encode("utf-8").hex(),
                     (el.tail or "").encode("utf-8").hex()]))
)";

// As in ElementTree, tail is the text between an element's end tag and the next tag; in this log
// that is the line break after the element.
struct Element {
    std::string tag, text, tail;
};

// Runs the parser over the document; fails the test when it does not parse.
std::vector<Element> parseWithPython(const std::string &xml) {
    vantrel::test::CommandResult r =
        vantrel::test::runCommand({"python3", "-c", kParseScript}, xml);
    // The script exits with 0 even when the XML is rejected, so this catches only a failure of
    // Python itself; a rejection arrives as an ERROR line.
    EXPECT_EQ(r.exitCode, 0);
    std::vector<Element> elements;
    std::istringstream lines(r.output);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> f;
        std::istringstream fields(line);
        std::string part;
        while (std::getline(fields, part, '\t'))
            f.push_back(part);
        if (!f.empty() && f[0] == "ERROR") {
            ADD_FAILURE() << "ElementTree rejected the log: " << line << "\n" << xml;
            return {};
        }
        // getline yields no field after a final tab, so an element with an empty tail, such as the
        // root, splits into three parts. Resizing restores the empty fourth.
        f.resize(4);
        elements.push_back({f[1], vantrel::test::fromHex(f[2]), vantrel::test::fromHex(f[3])});
    }
    return elements;
}

TEST(LogXmlInterop, HostileValuesAndTagsParseBack) {
    VT_REQUIRE_TOOL("python3", "python3");

    struct ValueCase {
        const char *what;
        const char *value;
        const char *readBack; // what a parser reads, after the '?' replacement
    };
    // Replacement goes by byte for broken UTF-8 and by character otherwise: the ten invalid bytes
    // give ten question marks, the two three-byte non-characters give two. The control 0x7f is
    // legal in XML 1.0 and stays. The expected text for "controls" is in two pieces because two
    // question marks followed by "!" can be read as a trigraph.
    const ValueCase values[] = {
        {"plain", "Send failed.", "Send failed."},
        {"CDATA end", "a]]>b", "a]]>b"},
        {"both CDATA markers and '<'", "<![CDATA[ x ]]> <", "<![CDATA[ x ]]> <"},
        {"CDATA ends in a row", "]]>]]>]]]>", "]]>]]>]]]>"},
        {"ampersand and entity text", "&amp; & &#0; &bogus;", "&amp; & &#0; &bogus;"},
        {"markup", "</error><x a=\"1\">", "</error><x a=\"1\">"},
        {"tabs", "\ta\tb\t", "\ta\tb\t"},
        {"line feeds", "line1\nline2\n", "line1\nline2\n"},
        {"quotes", "\"double\" 'single'", "\"double\" 'single'"},
        {"controls", "c\x01\x02\x0b\x0c\x1b\x1f!",
         "c??????"
         "!"},
        {"controls with markup", "\x01<\x7f>", "?<\x7f>"},
        {"valid UTF-8", "\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
         "\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"invalid UTF-8", "x\xff\xfe\x80\xc0\xaf\xed\xa0\x80\xe2\x82", "x??????????"},
        {"non-characters", "\xef\xbf\xbe\xef\xbf\xbf", "??"},
        {"processing instruction text", "<?xml version=\"1.0\"?>", "<?xml version=\"1.0\"?>"},
        {"comment text", "<!-- c -->", "<!-- c -->"},
    };
    struct TagCase {
        const char *what;
        const char *tag;
        const char *xmlName;
    };
    // Each byte that a name may not hold becomes "_", and a name that does not begin with a letter
    // also gets one in front. So "<evil>" gains one and has two replaced, and the two bytes of the
    // non-ASCII name end as three underscores.
    const TagCase tags[] = {
        {"blanks", "a b c", "a_b_c"},
        {"angle brackets", "<evil>", "__evil_"},
        {"colon", "ns:tag", "ns_tag"},
        {"leading digit", "1st", "_1st"},
        {"empty", "", "_"},
        {"non-ASCII", "\xc3\xa9", "___"},
        {"quote", "a\"b", "a_b"},
        {"ampersand", "a&b", "a_b"},
        {"xml prefix", "xmlish", "xmlish"},
    };

    Logger log;
    // The root is the first element in document order; nothing follows it, hence its empty tail.
    std::vector<Element> expected{{"VantrelLog", "\n", ""}};
    log.enterContext("Values");
    expected.push_back({"Values", "\n", "\n"});
    for (size_t i = 0; i < std::size(values); ++i) {
        std::string tag = "v" + std::to_string(i);
        // A numbered tag tells the rows apart in the parsed output and needs no replacement
        // itself.
        log.logData(tag.c_str(), values[i].value);
        log.logError(values[i].value);
        log.logInfo(values[i].value);
        expected.push_back({tag, values[i].readBack, "\n"});
        expected.push_back({"error", values[i].readBack, "\n"});
        expected.push_back({"info", values[i].readBack, "\n"});
    }
    log.leaveContext();
    for (const auto &t : tags) {
        // Each tag is tried both as a context and as a named value, since both become element
        // names.
        log.enterContext(t.tag);
        log.logData(t.tag, "named");
        log.leaveContext();
        expected.push_back({t.xmlName, "\n", "\n"});
        if (t.tag[0]) // an empty name adds no named value
            expected.push_back({t.xmlName, "named", "\n"});
    }
    // Raw text becomes the character content of its context.
    log.enterContext("Raw");
    log.logRaw("raw <b>&</b> ]]> \x01");
    log.leaveContext();
    // The raw text is escaped like any value, with the control replaced, and sits between the line
    // breaks that the context writes.
    expected.push_back({"Raw", "\nraw <b>&</b> ]]> ?\n", "\n"});

    StringBuffer xml;
    log.getXmlLog(xml);
    std::vector<Element> got = parseWithPython(std::string(xml.getString(), xml.getSize()));
    // Stops the test on a different count, because the loop below indexes both lists with the same
    // number.
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("element " + std::to_string(i) + " <" + expected[i].tag + ">");
        EXPECT_EQ(got[i].tag, expected[i].tag);
        EXPECT_EQ(got[i].text, expected[i].text);
        EXPECT_EQ(got[i].tail, expected[i].tail);
    }

    // The same document saved to a file parses the same way.
    vantrel::test::TempDir dir;
    std::string path = dir.file("log.xml");
    ASSERT_TRUE(log.saveXmlLog(path.c_str()));
    // Only the count is compared. A rejected file gives an empty list, so it fails here too.
    EXPECT_EQ(parseWithPython(vantrel::test::readFileBytes(path)).size(), expected.size());
}

} // namespace
