/*
 * Tests the log that a facade keeps for its last method call, using a small facade whose single
 * method opens a context, logs a value and can fail. The helpers fetch that log as text, XML or
 * HTML through the XString getters and return it as UTF-8, so tests can compare whole strings.
 * Work has to run before the getters to put anything under the root. One test also saves the XML
 * form to disk and compares the bytes.
 */
#include "foundation/core/ClsBase.h"
#include "foundation/text/StringBuffer.h"
#include "foundation/text/XString.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

using vantrel::ClsBase;
using vantrel::FacadeContext;
using vantrel::XString;

namespace {

// A facade with one method that follows the facade-method frame.
class SampleFacade : public ClsBase {
public:
    bool Work(const char *name, const char *value, bool fail) {
        // The context comes before any logging: it starts a fresh log and opens the element called
        // name, under which the lines below are nested. Logging done earlier would not survive it.
        FacadeContext ctx(*this, name);
        getLog().logData("value", value);
        if (fail) {
            getLog().logError("The work failed.");
            return false;
        }
        return true;
    }
};

std::string textOf(ClsBase &facade, bool crlf) {
    XString x;
    facade.GetTextLogX(x, crlf);
    return x.getUtf8();
}

std::string xmlOf(ClsBase &facade, bool crlf) {
    XString x;
    facade.GetXmlLogX(x, crlf);
    return x.getUtf8();
}

std::string htmlOf(ClsBase &facade, bool crlf) {
    XString x;
    facade.GetHtmlLogX(x, crlf);
    return x.getUtf8();
}

TEST(ClsBase, NewFacadeHasTheEmptyRootInEveryForm) {
    SampleFacade f;
    EXPECT_EQ(textOf(f, true), "VantrelLog:\r\n");
    EXPECT_EQ(xmlOf(f, true), "<VantrelLog>\r\n</VantrelLog>\r\n");
    EXPECT_EQ(htmlOf(f, true), "VantrelLog:<blockquote>\r\n</blockquote>\r\n");
}

TEST(ClsBase, LineEndsOfLoggedValues) {
    // The crlf flag changes only line ends inside logged values. The log's own lines end in CR LF
    // either way, as the last case shows: the value keeps its lone CR, yet the line still closes
    // with CR LF.
    struct Case {
        const char *what;
        const char *value;
        bool crlf;
        const char *line;
    };
    const Case cases[] = {
        {"lone LF becomes CR LF", "a\nb", true, "    value: a\r\nb\r\n"},
        {"lone CR disappears", "a\rb", true, "    value: ab\r\n"},
        {"CR LF stays CR LF", "a\r\nb", true, "    value: a\r\nb\r\n"},
        {"without the flag the value is untouched", "a\rb", false, "    value: a\rb\r\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        SampleFacade f;
        f.Work("Work", c.value, false);
        EXPECT_EQ(textOf(f, c.crlf), std::string("VantrelLog:\r\n  Work:\r\n") + c.line);
    }
}

// The first call fails on purpose, so its error line would show up in the second log if anything
// were carried over.
TEST(ClsBase, EachMethodClearsTheLogFirst) {
    SampleFacade f;
    EXPECT_FALSE(f.Work("FirstMethod", "1", true));
    EXPECT_NE(textOf(f, true).find("The work failed."), std::string::npos);
    EXPECT_TRUE(f.Work("SecondMethod", "2", false));
    const std::string text = textOf(f, true);
    EXPECT_EQ(text, "VantrelLog:\r\n  SecondMethod:\r\n    value: 2\r\n");
}

TEST(ClsBase, RawFormsMatchTheLogger) {
    SampleFacade f;
    f.Work("Work", "x", true);
    vantrel::StringBuffer text, xml, html;
    vantrel::Logger &log = f.getLog();
    vantrel::StringBuffer expectText, expectXml, expectHtml;
    log.getTextLog(expectText);
    log.getXmlLog(expectXml);
    log.getHtmlLog(expectHtml);
    // Old content in the target shows that the getter replaces the buffer: if it appended, the
    // result would start with "stale" and differ from the logger's own text.
    text.append("stale");
    f.getTextLog(text);
    f.getXmlLog(xml);
    f.getHtmlLog(html);
    EXPECT_STREQ(text.getString(), expectText.getString());
    EXPECT_STREQ(xml.getString(), expectXml.getString());
    EXPECT_STREQ(html.getString(), expectHtml.getString());
    EXPECT_EQ(xmlOf(f, false), expectXml.getString());
}

TEST(ClsBase, SaveXmlLog) {
    vantrel::test::TempDir dir;
    SampleFacade f;
    f.Work("Work", "saved", true);

    XString path;
    // Blanks and a tab surround the path, and the file is then read under the bare name, so
    // SaveXmlLogX must trim both ends. The é also checks a name outside ASCII.
    path.setFromUtf8(("  " + dir.file("log é.xml") + " \t").c_str());
    ASSERT_TRUE(f.SaveXmlLogX(path));
    EXPECT_EQ(vantrel::test::readFileBytes(dir.file("log é.xml")), xmlOf(f, false));

    struct Case {
        const char *what;
        std::u16string path;
    };
    const std::u16string inDir(dir.path().begin(), dir.path().end());
    // A path cut at the zero character would create a file named "cut", which the count at the end
    // would reveal.
    const Case refused[] = {
        {"empty path", u""},
        {"blanks only", u"   \t "},
        {"zero character inside", inDir + u"/cut" + std::u16string(1, u'\0') + u"rest.xml"},
        {"missing directory", inDir + u"/no/such/dir/log.xml"},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.what);
        XString p;
        // The length is passed explicitly because a zero-terminated read would lose everything
        // after the embedded zero.
        p.setFromUnicode2(c.path.data(), static_cast<int>(c.path.size()));
        EXPECT_FALSE(f.SaveXmlLogX(p));
    }
    EXPECT_FALSE(f.SaveXmlLog(nullptr));
    // Only the one good file was written.
    int files = 0;
    for (const auto &entry : std::filesystem::directory_iterator(dir.path())) {
        (void)entry;
        ++files;
    }
    EXPECT_EQ(files, 1);
}

} // namespace
