/*
 * Checks a logger that collects entries in a tree of contexts and renders it as XML, text or HTML.
 * Most tests drive a fresh logger, directly or through a small script language, render it, and
 * compare the whole output with the expected body wrapped in the root lines, so stray output fails
 * as well. The tables fix the rules for escaping, tag names, value names and the dropping of empty
 * contexts. Later tests cover clearing, saving, passing one log into another, deep nesting and use
 * from several threads, and the last one a logger that discards its input.
 */
#include "foundation/log/Logger.h"
#include "foundation/log/LogNull.h"
#include "foundation/text/StringBuffer.h"
#include "platform/time/SysTime.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

using vantrel::LogBase;
using vantrel::LogContextExitor;
using vantrel::Logger;
using vantrel::LogNull;
using vantrel::StringBuffer;

namespace {

// Copies by size instead of stopping at a zero byte, so the comparison covers the whole buffer.
std::string bytesOf(const StringBuffer &sb) {
    return std::string(sb.getString(), sb.getSize());
}

std::string xmlOf(Logger &log) {
    StringBuffer sb;
    log.getXmlLog(sb);
    return bytesOf(sb);
}

std::string textOf(Logger &log) {
    StringBuffer sb;
    log.getTextLog(sb);
    return bytesOf(sb);
}

std::string htmlOf(Logger &log) {
    StringBuffer sb;
    log.getHtmlLog(sb);
    return bytesOf(sb);
}

// The three forms of a log whose root holds exactly `body`.
std::string xmlRoot(const std::string &body) {
    // The body must carry its own line ends. An empty body gives the form of a log without
    // entries.
    return "<VantrelLog>\r\n" + body + "</VantrelLog>\r\n";
}
std::string textRoot(const std::string &body) {
    // Text has no closing line, and the body must bring its own indentation, two blanks for an
    // entry directly under the root.
    return "VantrelLog:\r\n" + body;
}
std::string htmlRoot(const std::string &body) {
    return "VantrelLog:<blockquote>\r\n" + body + "</blockquote>\r\n";
}

// Runs a script of log calls: "+Tag" enters a context, "-" leaves one, "iText" logs an info.
void runScript(Logger &log, const std::string &script) {
    // Words are split at white space, so a script cannot express tags or texts with blanks. "+A ix
    // -" enters A, logs "x" and leaves A; a word of another form is skipped.
    std::istringstream words(script);
    std::string w;
    while (words >> w) {
        if (w[0] == '+')
            log.enterContext(w.c_str() + 1);
        else if (w == "-")
            log.leaveContext();
        else if (w[0] == 'i')
            log.logInfo(w.c_str() + 1);
    }
}

TEST(Logger, SendEmailExampleInAllThreeForms) {
    Logger log;
    EXPECT_TRUE(log.clearLog());
    EXPECT_TRUE(log.enterContext("SendEmail", true));
    EXPECT_TRUE(log.logError("Send failed."));
    EXPECT_TRUE(log.leaveContext());

    EXPECT_EQ(xmlOf(log), "<VantrelLog>\r\n"
                          "<SendEmail>\r\n"
                          "<error>Send failed.</error>\r\n"
                          "</SendEmail>\r\n"
                          "</VantrelLog>\r\n");
    // Text and HTML do not show the kind of an entry: an error looks just like an info there. Just
    // the XML form names it.
    EXPECT_EQ(textOf(log), "VantrelLog:\r\n"
                           "  SendEmail:\r\n"
                           "    Send failed.\r\n");
    EXPECT_EQ(htmlOf(log), "VantrelLog:<blockquote>\r\n"
                           "SendEmail:<blockquote>\r\n"
                           "Send failed.<br>\r\n"
                           "</blockquote>\r\n"
                           "</blockquote>\r\n");
}

TEST(Logger, EntryKindsInEachForm) {
    struct Case {
        const char *what;
        std::function<void(Logger &)> act;
        std::string xml, text, html;
    };
    const Case cases[] = {
        {"error with a less-than sign", [](Logger &l) { l.logError("a < b"); },
         "<error><![CDATA[a < b]]></error>\r\n", "  a < b\r\n", "a &lt; b<br>\r\n"},
        {"info", [](Logger &l) { l.logInfo("Connected."); }, "<info>Connected.</info>\r\n",
         "  Connected.\r\n", "Connected.<br>\r\n"},
        {"tagged value with all four escaped characters",
         [](Logger &l) { l.logData("filename", "a&b \"<c>\""); },
         "<filename><![CDATA[a&b \"<c>\"]]></filename>\r\n", "  filename: a&b \"<c>\"\r\n",
         "filename: a&amp;b &quot;&lt;c&gt;&quot;<br>\r\n"},
        {"integer value", [](Logger &l) { l.logDataInt("count", -42); }, "<count>-42</count>\r\n",
         "  count: -42\r\n", "count: -42<br>\r\n"},
        {"plain raw text", [](Logger &l) { l.logRaw("raw line"); }, "raw line\r\n",
         "  raw line\r\n", "raw line<br>\r\n"},
        {"raw text with markup characters", [](Logger &l) { l.logRaw("<b>x</b>"); },
         "<![CDATA[<b>x</b>]]>\r\n", "  <b>x</b>\r\n", "&lt;b&gt;x&lt;/b&gt;<br>\r\n"},
        {"null texts add nothing",
         [](Logger &l) {
             // A null text counts as success although nothing is added. This differs from logData,
             // which answers false for a null name or value.
             EXPECT_TRUE(l.logError(nullptr));
             EXPECT_TRUE(l.logInfo(nullptr));
             EXPECT_TRUE(l.logRaw(nullptr));
         },
         "", "", ""},
        {"nested contexts indent by two blanks per level",
         [](Logger &l) { runScript(l, "+Outer +Inner ideep - iback -"); },
         "<Outer>\r\n<Inner>\r\n<info>deep</info>\r\n</Inner>\r\n<info>back</info>\r\n"
         "</Outer>\r\n",
         "  Outer:\r\n    Inner:\r\n      deep\r\n    back\r\n",
         "Outer:<blockquote>\r\nInner:<blockquote>\r\ndeep<br>\r\n</blockquote>\r\n"
         "back<br>\r\n</blockquote>\r\n"},
        {"tags are written as they are in text and HTML",
         [](Logger &l) {
             // The context is still open when the log is rendered, and its closing line is written
             // all the same. Rendering does not depend on matching leaveContext calls.
             l.enterContext("a<b");
             l.logData("x<y", "1");
         },
         "<a_b>\r\n<x_y>1</x_y>\r\n</a_b>\r\n", "  a<b:\r\n    x<y: 1\r\n",
         "a<b:<blockquote>\r\nx<y: 1<br>\r\n</blockquote>\r\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Logger log;
        c.act(log);
        EXPECT_EQ(xmlOf(log), xmlRoot(c.xml));
        EXPECT_EQ(textOf(log), textRoot(c.text));
        EXPECT_EQ(htmlOf(log), htmlRoot(c.html));
    }
}

// Every value comes out as element content that an XML parser reads back as the value (with
// forbidden characters and broken UTF-8 as '?'); the text form keeps the bytes.
TEST(Logger, XmlValueEncoding) {
    // Each value is logged twice, as an error and as a tagged value, so both must go through the
    // same encoding.
    struct Case {
        const char *what;
        const char *value;
        const char *content;
    };
    const Case cases[] = {
        {"plain text stays bare", "Send failed.", "Send failed."},
        {"quotes stay bare", "say \"hi\" 'x'", "say \"hi\" 'x'"},
        {"LF wraps", "a\nb", "<![CDATA[a\nb]]>"},
        {"TAB wraps", "a\tb", "<![CDATA[a\tb]]>"},
        {"ampersand wraps", "x & y", "<![CDATA[x & y]]>"},
        {"greater-than wraps", "x > y", "<![CDATA[x > y]]>"},
        {"CDATA end is split", "a]]>b", "<![CDATA[a]]]]><![CDATA[>b]]>"},
        {"value with both CDATA markers and '<' is still wrapped", "<![CDATA[ x ]]> <",
         "<![CDATA[<![CDATA[ x ]]]]><![CDATA[> <]]>"},
        {"two CDATA ends in a row", "]]>]]>", "<![CDATA[]]]]><![CDATA[>]]]]><![CDATA[>]]>"},
        {"three brackets before '>'", "]]]>", "<![CDATA[]]]]]><![CDATA[>]]>"},
        {"brackets without '>' stay bare", "ends ]]", "ends ]]"},
        {"CR is allowed and stays bare", "cr\rkept", "cr\rkept"},
        {"DEL is allowed", "del \x7f", "del \x7f"},
        {"controls become '?'", "bell \x07 unit \x1f", "bell ? unit ?"},
        {"control next to markup", "\x01<", "<![CDATA[?<]]>"},
        {"valid UTF-8 is kept", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf",
         "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf"},
        {"byte that never starts UTF-8", "bad \xff", "bad ?"},
        {"lone continuation byte", "lone \x80", "lone ?"},
        {"truncated sequence inside the text", "t \xe2\x82 x", "t ?? x"},
        {"truncated sequence at the end", "end \xe2\x82", "end ??"},
        {"overlong two-byte form", "\xc0\xaf", "??"},
        {"overlong three-byte form", "\xe0\x80\xaf", "???"},
        {"UTF-16 surrogate", "\xed\xa0\x80", "???"},
        {"above U+10FFFF", "\xf4\x90\x80\x80", "????"},
        {"non-character U+FFFE is one '?'", "n\xef\xbf\xbe", "n?"},
        {"broken UTF-8 next to markup", "\xff&", "<![CDATA[?&]]>"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Logger log;
        log.logError(c.value);
        log.logData("v", c.value);
        EXPECT_EQ(xmlOf(log), xmlRoot(std::string("<error>") + c.content + "</error>\r\n" + "<v>" +
                                      c.content + "</v>\r\n"));
        // The text form must return the original bytes, including those that XML replaced by '?'.
        EXPECT_EQ(textOf(log),
                  textRoot(std::string("  ") + c.value + "\r\n  v: " + c.value + "\r\n"));
    }
}

TEST(Logger, XmlTagNamesAreSanitised) {
    struct Case {
        const char *what;
        const char *tag;
        const char *xmlName;
        const char *textTag;
    };
    // ASCII letters, digits, '_', '-' and '.' are kept, and each other byte becomes '_'. A name
    // whose first byte is neither a letter nor '_' also gets a '_' in front. So c3 a9 't' c3 a9
    // turns into "__t__" and then "___t__". An empty tag ends up as "_", since an XML element
    // needs a name.
    const Case cases[] = {
        {"valid name kept", "SendEmail", "SendEmail", "SendEmail"},
        {"name characters kept", "_ok-1.2", "_ok-1.2", "_ok-1.2"},
        {"empty tag", "", "_", ""},
        {"null tag", nullptr, "_", ""},
        {"blank", "a b", "a_b", "a b"},
        {"angle brackets", "a<b>", "a_b_", "a<b>"},
        {"colon", "ns:tag", "ns_tag", "ns:tag"},
        {"quote and slash", "x\"y/z", "x_y_z", "x\"y/z"},
        {"leading digit", "9lives", "_9lives", "9lives"},
        {"leading dash", "-x", "_-x", "-x"},
        {"leading dot", ".x", "_.x", ".x"},
        {"non-ASCII bytes", "\xc3\xa9t\xc3\xa9", "___t__", "\xc3\xa9t\xc3\xa9"},
        {"control byte", "a\x01", "a_", "a\x01"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Logger log;
        // A null tag still opens a context and behaves like an empty one. The leaveContext below
        // must therefore have something to leave.
        log.enterContext(c.tag);
        log.logInfo("x");
        log.leaveContext();
        // The same cleaned name has to appear in the opening and the closing element, or the XML
        // would not be well formed.
        std::string name = c.xmlName;
        EXPECT_EQ(xmlOf(log), xmlRoot("<" + name + ">\r\n<info>x</info>\r\n</" + name + ">\r\n"));
        EXPECT_EQ(textOf(log), textRoot(std::string("  ") + c.textTag + ":\r\n    x\r\n"));
        EXPECT_EQ(htmlOf(log),
                  htmlRoot(std::string(c.textTag) + ":<blockquote>\r\nx<br>\r\n</blockquote>\r\n"));
    }
}

TEST(Logger, NameRuleForNamedValues) {
    struct Case {
        const char *what;
        const char *name;
        const char *value;
        bool added;
        const char *line; // the text-form line when added
    };
    // The name is trimmed of white space at both ends first, then each blank inside becomes '_': "
    // my name  " gives "my_name", and "a  b c" gives "a__b_c" with runs kept at their length. A
    // tab inside stays. If nothing is left after trimming, no entry is made and the call returns
    // false. An empty value is logged, a null one is not.
    const Case cases[] = {
        {"blanks around and inside", "  my name  ", "v", true, "  my_name: v\r\n"},
        {"every inner blank", "a  b c", "v", true, "  a__b_c: v\r\n"},
        {"other white space trimmed", "\t x y\r\n", "v", true, "  x_y: v\r\n"},
        {"inner tab is no blank", "x\ty", "v", true, "  x\ty: v\r\n"},
        {"empty value is a value", "name", "", true, "  name: \r\n"},
        {"blanks only", "   ", "v", false, ""},
        {"empty name", "", "v", false, ""},
        {"null name", nullptr, "v", false, ""},
        {"null value", "name", nullptr, false, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Logger log;
        EXPECT_EQ(log.logData(c.name, c.value), c.added);
        EXPECT_EQ(textOf(log), textRoot(c.line));
    }

    Logger log;
    // The integer and tick count calls follow the same name rule. Four of these five calls have an
    // unusable name, so a single line remains.
    EXPECT_TRUE(log.logDataInt(" n m ", 7));
    EXPECT_FALSE(log.logDataInt("  ", 7));
    EXPECT_FALSE(log.logDataInt(nullptr, 7));
    log.logTickCount(" \t ");
    log.logTickCount(nullptr);
    EXPECT_EQ(textOf(log), textRoot("  n_m: 7\r\n"));
}

TEST(Logger, EmptyContextsVanishUnlessTheirParentIsTheRoot) {
    struct Case {
        const char *what;
        const char *script;
        const char *text; // below the root line
    };
    // Leaving an empty context removes it unless its parent is the root. In "+A +B +C - - -" C
    // goes first, which empties B, so B goes as well; A is then empty too but sits under the root
    // and stays. The check happens on leaving, so a context that was never left is not dropped.
    // Extra leaves at the root are ignored, and later entries still land in the root.
    const Case cases[] = {
        {"B left empty is dropped, A kept", "+A +B -", "  A:\r\n"},
        {"A left empty under the root stays", "+A +B - -", "  A:\r\n"},
        {"emptiness cascades up to the root's child", "+A +B +C - - -", "  A:\r\n"},
        {"a context with an entry stays", "+A +B ix - -", "  A:\r\n    B:\r\n      x\r\n"},
        {"an empty sibling of a filled context is dropped", "+A +B ix - +C - -",
         "  A:\r\n    B:\r\n      x\r\n"},
        {"extra leaves at the root do nothing", "- - +A - - - iroot", "  A:\r\n  root\r\n"},
        {"a context never left stays current", "+A +B ix", "  A:\r\n    B:\r\n      x\r\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Logger log;
        runScript(log, c.script);
        EXPECT_EQ(textOf(log), textRoot(c.text));
    }
}

TEST(Logger, ScopeGuardLeavesOnEveryPath) {
    Logger log;
    {
        // The guard enters the context when constructed and leaves it when destroyed, so the block
        // sets the extent. Inner closes without entries below Outer and vanishes by the rule for
        // empty contexts.
        LogContextExitor outer(log, "Outer");
        { LogContextExitor inner(log, "Inner"); }
        log.logInfo("x");
    }
    // Logged after the guard is gone; the indentation of two blanks proves that Outer was left.
    log.logInfo("after");
    EXPECT_EQ(textOf(log), textRoot("  Outer:\r\n    x\r\n  after\r\n"));
}

TEST(Logger, TickCountInLowerCaseHex) {
    Logger log;
    // The two readings bracket the logged one, so the test needs no fixed time.
    uint32_t before = vantrel::platform::getTickCount();
    log.logTickCount(" start time ");
    uint32_t after = vantrel::platform::getTickCount();

    std::string text = textOf(log);
    std::smatch m;
    // This must be fatal, because the next step converts the captured group. The text is kept in a
    // named variable since the match refers into it.
    ASSERT_TRUE(
        std::regex_match(text, m, std::regex("VantrelLog:\r\n  start_time: ([0-9a-f]+)\r\n")))
        << text;
    uint32_t logged = static_cast<uint32_t>(std::stoul(m[1].str(), nullptr, 16));
    // Unsigned differences stay right when the counter wraps: with before 0xfffffff0, logged 0x5
    // and after 0x10 this compares 0x15 with 0x20, where a direct comparison of the readings would
    // fail.
    EXPECT_LE(logged - before, after - before); // holds across a wrap too
}

TEST(Logger, TimestampIsTheUtcTimeOfDay) {
    Logger log;
    // The number passed in becomes the suffix of the name. The pattern takes an hour up to 23 with
    // one or two digits, two digits each for minutes and seconds, and three digits after the dot.
    log.logTimestamp(3);
    std::string text = textOf(log);
    EXPECT_TRUE(std::regex_match(
        text, std::regex("VantrelLog:\r\n  Timestamp-3: ([01]?[0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9]"
                         "\\.[0-9]{3}\r\n")))
        << text;
}

TEST(Logger, ClearLogReturnsToTheInitialState) {
    Logger fresh;
    Logger log;
    // Three contexts are left open on purpose, so clearing has to reset the current position as
    // well as the entries.
    runScript(log, "+A +B ix +C iy");
    log.logData("k", "v");
    EXPECT_TRUE(log.clearLog());
    EXPECT_EQ(xmlOf(log), xmlOf(fresh));
    EXPECT_EQ(xmlOf(log), "<VantrelLog>\r\n</VantrelLog>\r\n");
    EXPECT_EQ(textOf(log), "VantrelLog:\r\n");
    EXPECT_EQ(htmlOf(log), "VantrelLog:<blockquote>\r\n</blockquote>\r\n");

    // The stack starts over too: new entries go into the root.
    log.logInfo("after");
    // At the root this must do nothing. If clearing had kept the old stack, the entry would not
    // sit directly in the root.
    log.leaveContext();
    EXPECT_EQ(xmlOf(log), xmlRoot("<info>after</info>\r\n"));
}

TEST(Logger, RenderersReplaceTheTarget) {
    Logger log;
    log.logInfo("x");
    // The list needs a single element type, so the three render methods must keep the same
    // signature.
    for (auto render : {&Logger::getXmlLog, &Logger::getTextLog, &Logger::getHtmlLog}) {
        StringBuffer out("old contents");
        (log.*render)(out);
        StringBuffer again;
        (log.*render)(again);
        // One target began with old text and the other empty. Equal results mean that the old text
        // was replaced, not appended to.
        EXPECT_EQ(bytesOf(out), bytesOf(again));
    }
}

TEST(Logger, SaveXmlLogWritesTheXmlForm) {
    vantrel::test::TempDir dir;
    Logger log;
    // The context stays open, so saving is tested on an unfinished log; the file must still hold
    // the closing elements.
    runScript(log, "+SaveLastError ix");
    log.logData("path", "a <b> & c");

    std::string path = dir.file("log.xml");
    EXPECT_TRUE(log.saveXmlLog(path.c_str()));
    EXPECT_EQ(vantrel::test::readFileBytes(path), xmlOf(log));

    // A second save replaces the file.
    log.clearLog();
    // The second form is shorter than the first, so a file that was not cut down would keep a tail
    // of the old bytes.
    EXPECT_TRUE(log.saveXmlLog(path.c_str()));
    EXPECT_EQ(vantrel::test::readFileBytes(path), "<VantrelLog>\r\n</VantrelLog>\r\n");

    // Saving does not create a missing directory; it reports failure, as it does for a null path.
    EXPECT_FALSE(log.saveXmlLog(dir.file("missing/log.xml").c_str()));
    EXPECT_FALSE(log.saveXmlLog(nullptr));
}

// Contexts are opened by code, so depth follows the call depth; a few hundred levels must
// render and be destroyed cleanly.
// An inner facade's log passed on into the log of the member that used it keeps every kind
// of entry and the nesting, below the receiving log's open context.
TEST(Logger, PassOnCopiesEntriesBelowTheOpenContext) {
    Logger inner;
    inner.enterContext("encryptData");
    inner.logInfo("Warning: no key");
    inner.logData("key length", "128");
    inner.enterContext("inner");
    inner.logError("failed <here>");
    inner.logRaw("raw text");
    inner.leaveContext();
    inner.leaveContext();

    Logger outer;
    outer.enterContext("EncryptContent");
    // The copied tree goes below EncryptContent, and that context must still be current
    // afterwards: "after" has to land beside encryptData, not inside it.
    inner.passOn(outer);
    outer.logInfo("after");
    outer.leaveContext();
    inner.passOn(inner);

    // Built by direct calls in the order the merged log should show. The comparison uses XML
    // because that form tells infos from errors.
    Logger expected;
    expected.enterContext("EncryptContent");
    expected.enterContext("encryptData");
    expected.logInfo("Warning: no key");
    expected.logData("key length", "128");
    expected.enterContext("inner");
    expected.logError("failed <here>");
    expected.logRaw("raw text");
    expected.leaveContext();
    expected.leaveContext();
    expected.logInfo("after");
    expected.leaveContext();
    EXPECT_EQ(xmlOf(outer), xmlOf(expected));
    // Checks one copied value by its text, so the test does not rest solely on two logs being
    // equal.
    EXPECT_NE(xmlOf(outer).find("<key_length>128</key_length>"), std::string::npos);
    // Passing a log on into itself changes nothing.
    EXPECT_EQ(textOf(inner).find("encryptData"), textOf(inner).rfind("encryptData"));
}

TEST(Logger, DeepNesting) {
    const int depth = 300;
    Logger log;
    for (int i = 0; i < depth; ++i)
        log.enterContext("c");
    log.logInfo("bottom");
    std::string xml = xmlOf(log);
    std::string text = textOf(log);
    size_t opens = 0;
    // Counts opening elements: "</c>" does not contain "<c>", so closing ones are not counted.
    // Stepping p past each hit keeps the search from finding it again.
    for (size_t p = 0; (p = xml.find("<c>\r\n", p)) != std::string::npos; ++p)
        ++opens;
    EXPECT_EQ(opens, static_cast<size_t>(depth));
    // The entry lies one level below the 300th context, so it has 2 * 301 = 602 blanks. The line
    // break in front makes this an exact count.
    EXPECT_NE(text.find("\r\n" + std::string(2 * (depth + 1), ' ') + "bottom\r\n"),
              std::string::npos);
    // Five leaves more than there are contexts. The surplus must be ignored, so that the next
    // entry goes into the root with two blanks.
    for (int i = 0; i < depth + 5; ++i)
        log.leaveContext();
    log.logInfo("root again");
    EXPECT_NE(textOf(log).find("\r\n  root again\r\n"), std::string::npos);
}

// Two writers and a reader on one logger; run under the sanitizers this catches unguarded slots.
TEST(Logger, ConcurrentWritersAndReader) {
    const int perThread = 400;
    Logger log;
    std::atomic<bool> done{false};
    // The closure is copied into each thread but refers to the one shared logger, which outlives
    // both because the threads are joined below.
    auto writer = [&log](const char *tag) {
        for (int i = 0; i < perThread; ++i) {
            log.enterContext(tag);
            log.logInfo("step");
            log.logDataInt("i", i);
            // Entering and leaving an empty context makes the logger delete nodes while the other
            // writer and the reader are at work.
            log.enterContext("empty");
            log.leaveContext();
            log.leaveContext();
        }
    };
    std::thread reader([&] {
        // A bounded number of renders, spaced out: rendering holds the lock for the whole
        // tree, and an unpaced reader starves the writers on a loaded machine.
        StringBuffer out;
        for (int r = 0; r < 50 && !done.load(); ++r) {
            log.getXmlLog(out);
            log.getTextLog(out);
            log.getHtmlLog(out);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    std::thread a(writer, "A");
    std::thread b(writer, "B");
    a.join();
    b.join();
    // Set after both writers have ended, so the reader may stop before its 50 rounds. It is joined
    // before the final render, which then runs with no other thread on the log.
    done = true;
    reader.join();

    std::string xml = xmlOf(log);
    size_t infos = 0;
    for (size_t p = 0; (p = xml.find("<info>step</info>", p)) != std::string::npos; ++p)
        ++infos;
    // Just the number of infos is compared, 2 * 400 = 800. How the contexts of the two writers
    // nest is not checked, so the test does not depend on scheduling.
    EXPECT_EQ(infos, static_cast<size_t>(2 * perThread));
}

TEST(LogNull, DiscardsEverything) {
    LogNull null;
    LogBase plain;
    // The cast gives both list elements the type LogBase pointer, without which the list has no
    // common type. The base class itself is expected to discard just as LogNull does.
    for (LogBase *log : {static_cast<LogBase *>(&null), &plain}) {
        EXPECT_TRUE(log->logError("e"));
        EXPECT_TRUE(log->logInfo("i"));
        EXPECT_TRUE(log->logRaw("r"));
        EXPECT_TRUE(log->enterContext("c"));
        EXPECT_TRUE(log->leaveContext());
        EXPECT_TRUE(log->logData("n", "v"));
        // Answers true where a Logger returns false for a null name, so code must not use this
        // result to learn whether an entry was stored.
        EXPECT_TRUE(log->logData(nullptr, nullptr));
        EXPECT_TRUE(log->logDataInt("n", 1));
        EXPECT_TRUE(log->clearLog());
        // Reports success without writing, even for a directory that a real save would fail on.
        EXPECT_TRUE(log->saveXmlLog("/nonexistent/dir/x.xml"));
        log->logTickCount("t");
        log->logTimestamp(1);
        for (auto render : {&LogBase::getXmlLog, &LogBase::getTextLog, &LogBase::getHtmlLog}) {
            StringBuffer out("untouched");
            (log->*render)(out);
            // The target keeps its old text here, whereas Logger replaces it. A caller that reuses
            // a buffer would still see the earlier contents.
            EXPECT_EQ(bytesOf(out), "untouched");
        }
    }
}

} // namespace
