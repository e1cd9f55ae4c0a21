// The HTML converter and link tools on a fixed list of the HTML pages under /usr/share/doc,
// checked against xmllint, Python's html.parser and urllib.parse, and html5lib.
#include <Vantrel/HtmlToXml.h>
#include <Vantrel/HtmlUtil.h>
#include <Vantrel/StringArray.h>

#include "foundation/charsets/CharsetNaming.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/text/HtmlHelp.h"
#include "foundation/text/StringBuffer.h"
#include "foundation/text/XString.h"
#include "include/markup/ClsHtmlUtil.h"
#include "include/foundation/ClsStringArray.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using vantrel::test::runCommand;

namespace {

namespace fs = std::filesystem;

// The pages of tests/data/html/documentation-pages.txt (the documentation packages .ci/run
// installs; documentation-pages.sh makes the list), so that what the test reads does not
// change with what else a machine has installed. `missing` gets the packages of the pages
// that are not there.
std::vector<std::string> documentationPages(std::set<std::string> &missing) {
    std::vector<std::string> pages;
    std::ifstream list(vantrel::test::dataPath("html/documentation-pages.txt"));
    std::string package, path;
    while (list >> package >> path) {
        std::error_code ec;
        if (fs::is_regular_file(path, ec))
            pages.push_back(path);
        else
            missing.insert(package);
    }
    return pages;
}

// Debian's own interpreter has the html5lib that python3-html5lib installs; another python3
// first on the PATH may not.
std::string pythonWithHtml5lib() {
    for (const char *python : {"/usr/bin/python3", "python3"}) {
        if (!vantrel::test::findTool(python).empty() &&
            runCommand({python, "-c", "import html5lib"}).exitCode == 0)
            return python;
    }
    return {};
}

// The charset the converter reads the page in: the one its META tag names when known, else
// ISO-8859-1; a wide charset named in 8-bit text is read as UTF-8.
std::string readingCharset(const std::string &page) {
    vantrel::DataBuffer bytes;
    bytes.loadFileUtf8(page.c_str(), nullptr);
    bytes.appendChar(0);
    vantrel::StringBuffer meta;
    vantrel::HtmlHelp::getCharsetFromHtml(reinterpret_cast<const char *>(bytes.getData2()), meta);
    meta.trimWhitespace();
    const int cp =
        meta.getSize() > 0 ? vantrel::CharsetNaming::charsetToCodePage(meta.getString()) : 0;
    if (cp == 1200 || cp == 1201 || cp == 12000 || cp == 12001 || cp == 65005 || cp == 65006)
        return "utf-8";
    const char *name = cp != 0 ? vantrel::CharsetNaming::canonicalName(cp) : nullptr;
    return name ? name : "iso-8859-1";
}

void addRecord(std::string &out, char kind, const std::string &value) {
    out += kind;
    out += '\t';
    out += vantrel::test::toHex(value);
    out += '\n';
}

void addList(std::string &out, char kind, Vantrel::StringArray *list) {
    for (int i = 0; list && i < list->get_Count(); ++i)
        addRecord(out, kind, list->GetString(i).utf8());
}

// The oracle: reads lines "page TAB charset TAB converted TAB text-xml TAB results TAB base"
// and prints "SAME" or "DIFF ..." per check. The page is read in the charset that html5lib's
// HTML5 prescan of its META tags finds (over the whole page, as the converter looks), else in
// ISO-8859-1, the converter's choice for pages that name none. The converter's deliberate
// differences from an HTML5 reading are applied to the page before html.parser sees it
// (as_converter_reads), and references in the XML's texts are decoded with html.unescape:
// texts that hold references or escaped ampersands are CDATA, so the decoding gives the
// page's text. Link values are the page's text; html.unescape decodes
// their references for the comparison with html.parser's values, and with urljoin's results.
// Title, description and keywords are compared with html5lib's after decoding their
// references and collapsing whitespace.
const char kOracle[] = R"PY(
import sys, re, html, multiprocessing, urllib.parse
import xml.parsers.expat
from html.parser import HTMLParser
import html5lib
from html5lib._inputstream import EncodingParser

MARKUP = re.compile(r'<[A-Za-z/!?]')

def page_charset(data):
    encoding = EncodingParser(data).getEncoding()
    if encoding is None:
        return 'iso-8859-1'
    # A wide charset named in 8-bit text means UTF-8.
    return 'utf-8' if encoding.name in ('utf-16be', 'utf-16le') else encoding.name

def as_converter_reads(text):
    # The page ends at its first zero byte.
    text = text.split('\0')[0]
    # Text before the first tag is not kept; a '<' that no letter, '/', '!' or '?' follows is
    # text, as html.parser reads it.
    first = MARKUP.search(text)
    if not first:
        return text
    text = text[first.start():]
    # A "<!" construct other than a DOCTYPE or a comment runs through the next "-->".
    text = re.sub(r'<!(?!--|[Dd][Oo][Cc][Tt][Yy][Pp][Ee])[^\0]*?-->', '<!---->', text)
    # A tag that does not end before the text does ends the page.
    cut = MARKUP.search(text, text.rfind('>') + 1)
    return text[:cut.start()] if cut else text

def words_of_xml(path):
    # The words of the "text" elements not inside a script or style, references decoded.
    parser = xml.parsers.expat.ParserCreate()
    stack, words, current = [], [], []
    def start(name, attrs):
        stack.append(name)
        current.clear()
    def end(name):
        stack.pop()
        if name == 'text' and 'script' not in stack and 'style' not in stack:
            words.extend(html.unescape(''.join(current)).split())
        current.clear()
    parser.StartElementHandler = start
    parser.EndElementHandler = end
    parser.CharacterDataHandler = current.append
    with open(path, 'rb') as f:
        parser.ParseFile(f)
    return words

class Words(HTMLParser):
    # Text that html.parser hands over in pieces ("a ", "<", " b") is one text until markup
    # comes between.
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.words, self.skip, self.text = [], False, []
    def flush(self):
        if not self.skip:
            self.words.extend(''.join(self.text).split())
        self.text.clear()
    def handle_starttag(self, tag, attrs):
        self.flush()
        if tag in ('script', 'style'):
            self.skip = True
    def handle_endtag(self, tag):
        self.flush()
        if tag in ('script', 'style'):
            self.skip = False
    def handle_comment(self, data):
        self.flush()
    def handle_decl(self, decl):
        self.flush()
    def handle_pi(self, data):
        self.flush()
    def unknown_decl(self, data):
        self.flush()
    def handle_data(self, data):
        self.text.append(data)
    def close(self):
        super().close()
        self.flush()

def part_rules(value):
    # The tag cleaner's and attribute reader's rules: CR removed, LF as a blank, trimmed,
    # backslashes as slashes.
    return value.replace('\r', '').replace('\n', ' ').strip(' \t\r\n').replace('\\', '/')

class Anchors(HTMLParser):
    # The first non-empty href of every "<a" followed by a blank (a TAB or line end after the
    # name does not make an anchor for the link tools). The link tools read the page as text,
    # so anchors inside comments count too.
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.hrefs = []
    def handle_comment(self, data):
        inner = Anchors()
        inner.feed(data)
        inner.close()
        self.hrefs.extend(inner.hrefs)
    def handle_starttag(self, tag, attrs):
        if tag != 'a' or self.get_starttag_text()[2:3] != ' ':
            return
        for name, value in attrs:
            if name == 'href':
                value = part_rules(value or '')
                if value:
                    self.hrefs.append(value)
                break

def unique(items):
    seen, out = set(), []
    for item in items:
        if item not in seen:
            seen.add(item)
            out.append(item)
    return out

def meta_content(doc, wanted):
    for meta in doc.iter('meta'):
        content = part_rules(meta.get('content') or '')
        if content and ((meta.get('name') or '').lower() == wanted or
                        (meta.get('http-equiv') or '').lower() == wanted):
            return content
    return ''

def head_values(text):
    # The part before "<body" first; the whole page only when a value is missing and a later
    # tag could give it.
    body = re.search(r'<body', text, re.I)
    parts = ([text[:body.start()]] if body else []) + [text]
    for i, part in enumerate(parts):
        doc = html5lib.parse(part, namespaceHTMLElements=False)
        title = doc.find('.//title')
        # The title ends at "</title>" written so (in any case); "</title >" does not end it.
        start = re.search(r'<title', text, re.I)
        if start is None or not re.search(r'</title>', text[start.start():], re.I):
            title = None
        values = [(title.text or '') if title is not None else '',
                  meta_content(doc, 'description'), meta_content(doc, 'keywords')]
        if all(values) or i == len(parts) - 1 or \
           not re.search(r'<(meta|title)', text[len(part):], re.I):
            return values

def first_difference(a, b):
    i = 0
    while i < min(len(a), len(b)) and a[i] == b[i]:
        i += 1
    return i

def check(line):
    page, ours_charset, converted, text_xml, results, base = line.rstrip('\n').split('\t')
    out = []
    with open(page, 'rb') as f:
        data = f.read().split(b'\0')[0]
    charset = page_charset(data)
    text = data.decode(charset, 'replace')
    w = Words()
    w.feed(as_converter_reads(text))
    w.close()
    for name, path in (('ConvertFile', converted), ('ToXml', text_xml)):
        ours = words_of_xml(path)
        i = first_difference(ours, w.words)
        out.append('SAME' if ours == w.words else
                   'DIFF %s %s words at %d (read as %s, html5lib names %s): ours %r, '
                   'html.parser %r' % (page, name, i, ours_charset, charset,
                                       ours[max(0, i - 3):i + 4], w.words[max(0, i - 3):i + 4]))
    lists = {kind: [] for kind in 'HNRTDK'}
    with open(results) as f:
        for record in f:
            kind, value = record.rstrip('\n').split('\t')
            lists[kind].append(bytes.fromhex(value).decode('utf-8'))
    a = Anchors()
    a.feed(text)
    a.close()
    relative = [h for h in a.hrefs if not h.startswith('#')]
    expected = {
        'H': unique(relative),
        'N': unique(h for h in a.hrefs if h.startswith('http')),
        'R': [j for j in (urllib.parse.urljoin(base, h) for h in relative)
              if j.lower().startswith('http')],
    }
    for kind, want in expected.items():
        got = [html.unescape(v) for v in lists[kind]]
        if kind != 'R':
            got = unique(got)
        i = first_difference(got, want)
        out.append('SAME' if got == want else 'DIFF %s links %s at %d: ours %r, oracle %r' %
                   (page, kind, i, got[i:i + 2], want[i:i + 2]))
    for kind, want in zip('TDK', head_values(text)):
        got = html.unescape(lists[kind][0]) if lists[kind] else ''
        out.append('SAME' if ' '.join(got.split()) == ' '.join(want.split()) else
                   'DIFF %s %s: ours %r, html5lib %r' % (page, kind, got[:200], want[:200]))
    return out

if __name__ == '__main__':
    with multiprocessing.Pool() as pool:
        for result in pool.imap(check, sys.stdin.readlines(), chunksize=2):
            for r in result:
                print(r)
)PY";

// What one page gave: the two XML files, the manifest line for the oracle, or an error.
struct PageRun {
    std::string converted;
    std::string textXml;
    std::string manifestLine;
    std::string error;
};

PageRun runPage(const std::string &page, const std::string &stem) {
    PageRun run;
    run.converted = stem + "c.xml";
    run.textXml = stem + "t.xml";
    const std::string results = stem + "r.txt";

    Vantrel::HtmlToXml file;
    if (!file.ConvertFile(page, run.converted)) {
        run.error = "ConvertFile failed: " + file.get_LastErrorText().utf8();
        return run;
    }
    Vantrel::HtmlToXml text;
    if (!text.SetHtmlFromFile(page)) {
        run.error = "SetHtmlFromFile failed";
        return run;
    }
    text.put_XmlCharset("utf-8");
    const Vantrel::String xml = text.ToXml();
    if (xml.isNullOrEmpty()) {
        run.error = "ToXml failed: " + text.get_LastErrorText().utf8();
        return run;
    }
    vantrel::test::writeFileBytes(run.textXml, xml.utf8());

    // The links and head values of the page's text, as SetHtmlFromFile read it.
    const Vantrel::String html = text.get_Html();
    Vantrel::HtmlUtil util;
    std::string records;
    addList(records, 'H', util.GetHyperlinkedUrls(html).get());
    addList(records, 'N', util.GetNonRelativeHrefUrls(html).get());
    const std::string base = "https://docs.vantrel.test" + page;
    vantrel::XString nativeHtml;
    nativeHtml.setFromUtf8(html.utf8().c_str());
    vantrel::ClsStringArray resolved;
    vantrel::ClsHtmlUtil().getResolvedHttpUrls(base.c_str(), nativeHtml, resolved, nullptr);
    for (int k = 0; k < resolved.get_Count(); ++k)
        addRecord(records, 'R', resolved.stringAt(k));
    addRecord(records, 'T', util.GetTitle(html).utf8());
    addRecord(records, 'D', util.GetDescription(html).utf8());
    addRecord(records, 'K', util.GetKeywords(html).utf8());
    vantrel::test::writeFileBytes(results, records);

    run.manifestLine = page + "\t" + readingCharset(page) + "\t" + run.converted + "\t" +
                       run.textXml + "\t" + results + "\t" + base + "\n";
    return run;
}

// Checks per page: two word comparisons, three link lists, title, description and keywords.
constexpr size_t kChecksPerPage = 8;

} // namespace

// Every listed page converts (ConvertFile, and ToXml of its text with XmlCharset "utf-8") to
// XML that xmllint accepts and whose text equals what html.parser reads; the link lists, the
// title, the description and the keywords equal what html.parser, urljoin and html5lib find.
TEST(HtmlInterop, DocumentationPages) {
    VT_REQUIRE_TOOL("xmllint", "libxml2-utils");
    std::set<std::string> missing;
    const std::vector<std::string> pages = documentationPages(missing);
    if (!missing.empty()) {
        std::string names;
        for (const std::string &name : missing)
            names += " " + name;
        GTEST_SKIP() << "pages of the list are missing; install the Debian packages" << names;
    }
    ASSERT_FALSE(pages.empty());
    const std::string python = pythonWithHtml5lib();
    if (python.empty())
        GTEST_SKIP() << "python3 with html5lib not found; install the Debian packages python3 "
                        "and python3-html5lib";

    // Batches of pages keep the written files few; the pages of a batch are independent, so
    // threads share them, each with objects of its own.
    constexpr size_t kBatch = 120;
    const unsigned threads = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
    size_t same = 0;
    for (size_t first = 0; first < pages.size(); first += kBatch) {
        const size_t last = std::min(pages.size(), first + kBatch);
        vantrel::test::TempDir dir;
        std::vector<PageRun> runs(last - first);
        std::atomic<size_t> next{first};
        std::vector<std::thread> workers;
        for (unsigned t = 0; t < threads; ++t) {
            workers.emplace_back([&] {
                for (size_t i = next++; i < last; i = next++)
                    runs[i - first] = runPage(pages[i], dir.file(std::to_string(i)));
            });
        }
        for (std::thread &w : workers)
            w.join();

        std::string manifest;
        std::vector<std::string> lint{"xmllint", "--noout", "--nonet"};
        for (size_t i = first; i < last; ++i) {
            const PageRun &run = runs[i - first];
            ASSERT_TRUE(run.error.empty()) << pages[i] << ": " << run.error;
            manifest += run.manifestLine;
            lint.push_back(run.converted);
            lint.push_back(run.textXml);
        }
        EXPECT_EQ(runCommand(lint).exitCode, 0) << "xmllint rejected a file converted from "
                                                << pages[first] << " ... " << pages[last - 1];

        const auto result = runCommand({python, "-c", kOracle}, manifest);
        ASSERT_EQ(result.exitCode, 0) << result.output;
        std::istringstream lines(result.output);
        std::string line;
        while (std::getline(lines, line)) {
            if (line == "SAME")
                ++same;
            else
                ADD_FAILURE() << line;
        }
    }
    EXPECT_EQ(same, pages.size() * kChecksPerPage);
}
