/*
 * Exercises Mhtml in both directions: HTML from memory or from files becomes a MIME message, and
 * MHT text is unpacked into a directory. The archive tests give the engine a page, often with an
 * in-memory fetcher, and read the message back with parse(), which indexes the parts by Content-ID
 * and Content-Location so that the expectations can follow a reference to its part. The unpack
 * tests build MHT text by hand and read back the files written below a temporary directory.
 * Fetcher and options have to be set before mimeFromHtml, since the resources are collected during
 * that call.
 */
#include "web/mht/Mhtml.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/log/Logger.h"
#include "foundation/text/StringBuffer.h"
#include "mime/message/MimeMessage2.h"
#include "tests/support/LogText.h"
#include "tests/support/TestSupport.h"
#include "web/mht/MhtText.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace vantrel;

namespace {

// The length is given because the bytes contain zeros: built from the bare literal, the string
// would end at the first zero, after seven bytes.
const std::string kGif = std::string("GIF89a\x01\x00\x01\x00\x00\x00\x00;", 13);
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "rest-of-png";

// A site in memory: URL -> bytes; every URL asked for is recorded.
struct FakeSite {
    std::map<std::string, std::string> files;
    std::vector<std::string> asked;
    // The returned function captures `this`, so the FakeSite must stay at its address and outlive
    // the fetches of the engine. The tests keep it in a local variable declared ahead of the
    // engine.
    Mhtml::Fetcher fetcher() {
        return [this](const std::string &url, DataBuffer &out) {
            // Recorded before the lookup, so requests that fail show up in `asked` too.
            asked.push_back(url);
            auto it = files.find(url);
            if (it == files.end())
                return false;
            out.append(it->second.data(), static_cast<uint32_t>(it->second.size()));
            return true;
        };
    }
};

// What parse() returns: `html` is the body of part 0, and the maps point at parts obtained from
// `root`.
struct Parsed {
    std::string html;
    // Content-ID (without brackets) or Content-Location -> part.
    std::map<std::string, const MimeMessage2 *> byCid;
    std::map<std::string, const MimeMessage2 *> byLocation;
    // Held here so that the part pointers in the maps stay usable. The message is on the heap and
    // keeps its address when a Parsed is returned or moved.
    std::unique_ptr<MimeMessage2> root;
};

std::string header(const MimeMessage2 &part, const char *name) {
    StringBuffer sb;
    part.getHeaderFieldUtf8(name, sb);
    return sb.getString();
}

std::string body(const MimeMessage2 &part) {
    const DataBuffer &b = part.getBodyDb();
    // The size is tested first, so a body without bytes gives an empty string and its data pointer
    // is not used.
    return b.getSize() ? std::string(reinterpret_cast<const char *>(b.getData2()), b.getSize())
                       : std::string();
}

Parsed parse(const StringBuffer &mime) {
    Parsed p;
    p.root = std::make_unique<MimeMessage2>();
    p.root->loadMimeSb(mime, nullptr);
    for (int i = 0; i < p.root->getNumParts(); ++i) {
        const MimeMessage2 *part = p.root->getPart(i);
        if (i == 0)
            p.html = body(*part);
        std::string cid = header(*part, "Content-ID");
        // Strips the angle brackets: "<p1>" has size 4, so substr(1, 2) gives "p1". A missing
        // header or a bare "<>" has at most two characters and adds no entry.
        if (cid.size() > 2)
            p.byCid[cid.substr(1, cid.size() - 2)] = part;
        // A part without this header lands under the empty key. When two parts have the same
        // location, the later one replaces the earlier in the map.
        p.byLocation[header(*part, "Content-Location")] = part;
    }
    return p;
}

// Collects the identifiers in text order and keeps duplicates. A match stops at the first
// character that is not a letter, digit or hyphen, which leaves out the closing quote or bracket
// of the reference.
std::vector<std::string> cidsIn(const std::string &text) {
    std::vector<std::string> out;
    // A named object, because the iterators refer to it for as long as the loop runs.
    const std::regex cid("cid:([A-Za-z0-9-]+)");
    for (std::sregex_iterator it(text.begin(), text.end(), cid), end; it != end; ++it)
        out.push_back((*it)[1]);
    return out;
}

// The images get different suffixes so that their bytes differ. The page also links print.css,
// which has no entry here, so a request for it would fail.
FakeSite sampleSite() {
    FakeSite site;
    site.files["http://h/d/a.gif"] = kGif;
    site.files["http://h/d/pic.dat"] = kPng;
    site.files["http://h/d/s.css"] = "body { background: url(\"bg.gif\"); }";
    site.files["http://h/d/bg.gif"] = kGif + "bg";
    site.files["http://h/d/x.js"] = "var x = 1;";
    site.files["http://h/d/f.htm"] = "<html><body><img src=\"b.gif\">frame</body></html>";
    site.files["http://h/d/b.gif"] = kGif + "b";
    return site;
}

// Its pieces feed the expectations: a.gif appears unquoted and quoted, the inline script has an
// onclick inside a string, the paragraph has words containing "onstop", and the title attribute
// has onclick=1 as its value. A change of quotes or wording changes what the searches in the tests
// find.
const char *kSamplePage =
    "<html><head><title>t</title>"
    "<link rel=\"stylesheet\" href=\"s.css\">"
    "<link rel=\"stylesheet\" media=\"print\" href=\"print.css\">"
    "<script src=\"x.js\"></script><script>var y = '<b onclick=z>';</script>"
    "</head><body onLoad=\"init()\">"
    "<p>nonstop onstop words</p><img src=a.gif><img src=\"a.gif\"><img src=\"pic.dat\">"
    "<a href=\"javascript:go()\">j</a> <a href=\"mailto:x@y\">m</a>"
    "<iframe src=\"f.htm\"></iframe><!-- note --><!--[if IE]>ie<![endif]-->"
    "<div onclick='a()' title=\"onclick=1\">d</div></body></html>";

} // namespace

TEST(MhtText, CaseInsensitiveSearch) {
    struct Case {
        const char *text;
        const char *needle;
        size_t from;
        size_t want;
    };
    // "<IMG src=a>" takes 11 characters, so a search from 1 finds the second tag at 11, and
    // "src=b" starts 5 further on, at 16. A start at the end of the text finds nothing for "c" in
    // "abc", while the empty needle is found at the start position itself, 4 in "tail".
    const Case cases[] = {
        {"<IMG src=a><img SRC=b>", "<img", 0, 0},
        {"<IMG src=a><img SRC=b>", "<img", 1, 11},
        {"<IMG src=a><img SRC=b>", "src=b", 0, 16},
        {"xX<baSe", "<BASE", 0, 2},
        {"abc", "abcd", 0, mhttext::npos},
        {"abc", "c", 3, mhttext::npos},
        {"aAaA", "aa", 1, 1},
        {"1=2", "=", 0, 1},
        {"tail", "", 4, 4},
        {"ss", "S", 1, 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(mhttext::ifind(c.text, c.needle, c.from), c.want) << c.text << " " << c.needle;
}

TEST(Mhtml, ResolvesReferencesAgainstThePage) {
    struct Case {
        const char *page;
        const char *ref;
        const char *want;
    };
    const Case cases[] = {
        {"http://h/dir/page.html?x=1", "img/a.gif", "http://h/dir/img/a.gif"},
        {"http://h/dir/page.html?x=1", "/img/a.gif", "http://h/img/a.gif"},
        {"http://h/dir/page.html?x=1", "//c/a.gif", "http://c/a.gif"},
        {"http://h/dir/page.html?x=1", "a.gif?v=2", "http://h/dir/a.gif"},
        {"http://h/dir/page.html?x=1", "a.css?v=2", "http://h/dir/a.css?v=2"},
        {"http://h/dir/page.html?x=1", "#top", "#top"},
        {"http://h/dir/page.html?x=1", "", "http://h/dir/"},
        {"http://h/dir/page.html?x=1", "https://o/x.png", "https://o/x.png"},
        {"http://h/docs", "a.gif", "http://h/a.gif"},
        {"http://h/dir/page.html#frag", "../up.gif", "http://h/up.gif"},
    };
    for (const Case &c : cases) {
        // A new engine for each row keeps the root and base of one page out of the next.
        Mhtml engine;
        Logger log;
        engine.setRootAndBaseUrls(c.page, log);
        EXPECT_EQ(engine.resolveUrl(c.ref), c.want) << c.page << " + " << c.ref;
    }
}

// Only the fetcher is set, so this shows the defaults: MHT form, scripts kept, images embedded, no
// X-Unsent header. The email test uses the same page with other settings.
TEST(Mhtml, MhtFormPackagesEachResourceOnceAndDropsPrintSheets) {
    FakeSite site = sampleSite();
    Mhtml engine;
    engine.setFetcher(site.fetcher());
    StringBuffer html(kSamplePage), mime;
    Logger log;
    ASSERT_TRUE(engine.mimeFromHtml("http://h/d", html, mime, &log)) << test::logText(log);
    const Parsed p = parse(mime);
    // Every cid: of the page and its style blocks names a part.
    const auto cids = cidsIn(p.html);
    // Without this check the loop below would also pass on a page that has no cid: reference.
    EXPECT_FALSE(cids.empty());
    for (const std::string &cid : cids)
        EXPECT_TRUE(p.byCid.count(cid)) << cid << "\n" << p.html;
    // a.gif twice in the page is one part; pic.dat is a PNG by its bytes.
    int gifs = 0;
    for (const auto &[location, part] : p.byLocation)
        gifs += location == "http://h/d/a.gif";
    EXPECT_EQ(gifs, 1);
    // Has to stop the test on failure, since map::at on the next line throws when the part is
    // missing.
    ASSERT_TRUE(p.byLocation.count("http://h/d/pic.dat"));
    EXPECT_STREQ(p.byLocation.at("http://h/d/pic.dat")->getContentType(), "image/png");
    // The screen sheet is inline with its background a part; the print sheet is gone.
    EXPECT_NE(p.html.find("<STYLE TYPE=\"text/css\">"), std::string::npos);
    EXPECT_EQ(p.html.find("print.css"), std::string::npos);
    EXPECT_TRUE(p.byLocation.count("http://h/d/bg.gif"));
    // Scripts stay with their source a part; the iframe is a sub-page with its own image.
    EXPECT_NE(p.html.find("var y"), std::string::npos);
    EXPECT_TRUE(p.byLocation.count("http://h/d/x.js"));
    // The frame page becomes a part whose own image reference is rewritten to cid:, while the
    // image b.gif is listed among the parts of the outer message.
    ASSERT_TRUE(p.byLocation.count("http://h/d/f.htm"));
    EXPECT_NE(body(*p.byLocation.at("http://h/d/f.htm")).find("cid:"), std::string::npos);
    EXPECT_TRUE(p.byLocation.count("http://h/d/b.gif"));
    // MHT form with scripts: event attributes stay.
    EXPECT_NE(p.html.find("onLoad"), std::string::npos);
    // header() gives an empty string for an absent field, so this expects that no X-Unsent was
    // written.
    EXPECT_EQ(header(*p.root, "X-Unsent"), "");
}

// A background in an imported sheet is relative to that sheet, as browsers read it; the
// page's own blocks stay relative to the page.
TEST(Mhtml, ImportedSheetsResolveTheirBackgroundsAgainstThemselves) {
    FakeSite site;
    site.files["http://h/d/css/i.css"] = ".x { background: url(img/a.gif); }";
    site.files["http://h/d/css/img/a.gif"] = kGif;
    site.files["http://h/d/b.gif"] = kGif + "b";
    for (bool embed : {true, false}) {
        SCOPED_TRACE(embed);
        // One site serves both rounds, so the record is emptied for the final count to cover a
        // single round.
        site.asked.clear();
        Mhtml engine;
        engine.setFetcher(site.fetcher());
        engine.setEmbedImages(embed);
        StringBuffer html(
            "<html><head><style>@import \"css/i.css\";\n"
            "p { background-image: url(b.gif); }</style></head><body>x</body></html>"),
            mime;
        Logger log;
        ASSERT_TRUE(engine.mimeFromHtml("http://h/d", html, mime, &log));
        const Parsed p = parse(mime);
        EXPECT_EQ(p.byLocation.count("http://h/d/css/img/a.gif"), embed ? 1u : 0u) << p.html;
        EXPECT_EQ(p.byLocation.count("http://h/d/b.gif"), embed ? 1u : 0u) << p.html;
        // With embedding off the backgrounds are not parts. The sheet is still inlined into the
        // page, so its URLs have to be absolute to keep their meaning there.
        if (!embed) {
            EXPECT_NE(p.html.find("url(http://h/d/css/img/a.gif)"), std::string::npos) << p.html;
            EXPECT_NE(p.html.find("url(http://h/d/b.gif)"), std::string::npos) << p.html;
        }
        EXPECT_EQ(std::count(site.asked.begin(), site.asked.end(), "http://h/d/img/a.gif"), 0);
    }
}

TEST(Mhtml, EmailFormRemovesScriptsFramesCommentsAndEventAttributesOnly) {
    FakeSite site = sampleSite();
    Mhtml engine;
    engine.setFetcher(site.fetcher());
    engine.setMhtForm(false);
    engine.setPreferMhtScripts(false);
    engine.setUnsentHeader(true);
    StringBuffer html(kSamplePage), mime;
    Logger log;
    ASSERT_TRUE(engine.mimeFromHtml("http://h/d", html, mime, &log));
    const Parsed p = parse(mime);
    // rfind with position 0 can match only at the start of the text, so a result of 0 means that
    // the doctype comes first.
    EXPECT_EQ(p.html.rfind("<!DOCTYPE HTML PUBLIC", 0), 0u) << p.html.substr(0, 80);
    EXPECT_EQ(header(*p.root, "X-Unsent"), "1");
    // "onclick='" with its single quote matches the event attribute of the div but not the title's
    // onclick=1, which must survive. "var y" and "note" are contents of the script and of the
    // comment, which have to go along with their tags.
    for (const char *gone :
         {"<script", "var y", "<iframe", "note", "onLoad", "onclick='", "javascript:", "init()"})
        EXPECT_EQ(p.html.find(gone), std::string::npos) << gone << "\n" << p.html;
    // Visible text and attribute values keep what merely looks like an event name.
    for (const char *kept : {"nonstop onstop words", "title=\"onclick=1\"", "<!--[if IE]>",
                             "mailto:x@y", "href=\"http://h/d/\""})
        EXPECT_NE(p.html.find(kept), std::string::npos) << kept << "\n" << p.html;
    // What was removed from the text must not travel along as a part either.
    EXPECT_FALSE(p.byLocation.count("http://h/d/x.js"));
    EXPECT_FALSE(p.byLocation.count("http://h/d/f.htm"));
}

TEST(Mhtml, UnclosedIframeOrCommentEndsTheEmailText) {
    // Neither tail is ever closed, so the text from its start to the end of the page is dropped:
    // "kept" stands before it and stays, "secret" comes after it and goes.
    for (const char *tail : {"<iframe src=x.htm>never closed", "<!-- never closed"}) {
        Mhtml engine;
        // Refuses every request, so the test needs no network.
        engine.setFetcher([](const std::string &, DataBuffer &) { return false; });
        engine.setMhtForm(false);
        StringBuffer html((std::string("<html><body>kept ") + tail + " secret").c_str());
        StringBuffer mime;
        ASSERT_TRUE(engine.mimeFromHtml("", html, mime, nullptr));
        const Parsed p = parse(mime);
        EXPECT_NE(p.html.find("kept"), std::string::npos);
        EXPECT_EQ(p.html.find("secret"), std::string::npos) << p.html;
    }
}

TEST(Mhtml, RemotePagesFetchNoLocalReferences) {
    // The site has no files; it only records what the engine asks for.
    FakeSite site;
    Mhtml engine;
    engine.setFetcher(site.fetcher());
    StringBuffer html("<html><body><img src=\"file:///etc/passwd\"><img src=\"c:/boot.ini\">"
                      "<style>@import \"file:///etc/hosts\";</style>"
                      "<link rel=stylesheet href=\"file:///etc/group\"></body></html>");
    StringBuffer mime;
    Logger log;
    ASSERT_TRUE(engine.mimeFromHtml("http://h/d", html, mime, &log));
    // Anything that was asked for must be an http URL. An empty record passes as well.
    for (const std::string &url : site.asked)
        EXPECT_EQ(url.rfind("http", 0), 0u) << url;
    const Parsed p = parse(mime);
    // The one part is the HTML itself, so none of the four local references was packed.
    EXPECT_EQ(p.root->getNumParts(), 1);
    for (const char *kept :
         {"file:///etc/passwd", "c:/boot.ini", "file:///etc/hosts", "file:///etc/group"})
        EXPECT_NE(p.html.find(kept), std::string::npos) << kept;
    EXPECT_NE(test::logText(log).find("left as written"), std::string::npos);
}

TEST(Mhtml, IncludesExpandAndStopAtTheNestingLimit) {
    test::TempDir dir;
    test::writeFileBytes(dir.file("menu.inc"), "MENU");
    // Includes itself, so the nesting limit is what ends the expansion. Each expanded level leaves
    // one X, which makes the count of X equal to kMaxNesting.
    test::writeFileBytes(dir.file("self.inc"), "X<!--#include file=\"self.inc\" -->");
    test::writeFileBytes(dir.file("page.html"), "<html><body><!--#INCLUDE file=\"menu.inc\" -->"
                                                "<!--#include file=\"missing.inc\" -->|"
                                                "<!--#include file=\"self.inc\" --></body></html>");
    Mhtml engine;
    StringBuffer mime;
    Logger log;
    ASSERT_TRUE(engine.mimeFromFile(dir.file("page.html").c_str(), "", mime, &log));
    const Parsed p = parse(mime);
    EXPECT_NE(p.html.find("MENU"), std::string::npos);
    EXPECT_EQ(p.html.find("#include"), std::string::npos);
    // The bar stands right before the include of self.inc, so the earlier text of the page is not
    // counted. Were it missing, npos + 1 would wrap to 0 and the count would cover the whole text.
    const std::string after = p.html.substr(p.html.find('|') + 1);
    EXPECT_EQ(std::count(after.begin(), after.end(), 'X'), Mhtml::kMaxNesting) << after;
    EXPECT_NE(test::logText(log).find("nest too deep"), std::string::npos);
}

TEST(Mhtml, LocalPagesReadTheirFilesFromTheirOwnDirectory) {
    test::TempDir dir;
    std::filesystem::create_directories(dir.file("img"));
    test::writeFileBytes(dir.file("img/a.gif"), kGif);
    test::writeFileBytes(dir.file("page.html"),
                         "<html><body><img src=\"img/a.gif\"><frame src=\"f.htm\"></body></html>");
    test::writeFileBytes(dir.file("f.htm"), "<html><body><img src=\"img/a.gif\">f</body></html>");
    // No fetcher is set: the files are read from the directory of page.html. With an empty base
    // URL the parts keep the relative names of the page as their Content-Location, which the
    // lookups below rely on.
    Mhtml engine;
    StringBuffer mime;
    Logger log;
    ASSERT_TRUE(engine.mimeFromFile(dir.file("page.html").c_str(), "", mime, &log));
    const Parsed p = parse(mime);
    ASSERT_TRUE(p.byLocation.count("img/a.gif")) << test::logText(log);
    EXPECT_EQ(body(*p.byLocation.at("img/a.gif")), kGif);
    EXPECT_TRUE(p.byLocation.count("f.htm"));
}

namespace {

// Builds an HTML part and seven image parts, p1 to p7, with the contents body1 to body7. A name
// added to the list needs its own img tag here and a new count in the tests that expect 7.
std::string hostileMht() {
    std::string m = "MIME-Version: 1.0\r\nContent-Type: multipart/related; boundary=\"B\"\r\n\r\n";
    m += "--B\r\nContent-Type: text/html\r\n\r\n<html><body>"
         "<img src=\"cid:p1\"><img src=\"cid:p2\"><img src=\"cid:p3\"><img src=\"cid:p4\">"
         "<img src=\"cid:p5\"><img src=\"cid:p6\"><img src=\"cid:p7\"></body></html>\r\n";
    // Covers climbing and absolute paths, the same name twice, a name that a numbered copy of
    // a.gif could take, the parent directory and a control character.
    const char *names[] = {"../x", "/etc/y", "a.gif", "a.gif", "a_1.gif", "..", "c\x01.gif"};
    int n = 1;
    for (const char *name : names) {
        m += "--B\r\nContent-Type: image/gif; name=\"" + std::string(name) +
             "\"\r\nContent-ID: <p" + std::to_string(n) + ">\r\n\r\nbody" + std::to_string(n) +
             "\r\n";
        ++n;
    }
    m += "--B--\r\n";
    return m;
}

} // namespace

TEST(Mhtml, UnpackKeepsEveryPartInsideTheTarget) {
    test::TempDir root;
    // The target lies one level below the temporary root and the walk below starts at the root, so
    // a file written beside the target is seen.
    const std::string target = root.file("out");
    Mhtml engine;
    Logger log;
    StringBuffer text(hostileMht().c_str());
    ASSERT_TRUE(engine.unpackMhtText(text, target.c_str(), "index.html", "html_parts", &log))
        << test::logText(log);
    std::set<std::string> bodies;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(root.path())) {
        const std::string path = entry.path().string();
        // The slash matters: without it a sibling such as "out2" would count as lying inside
        // "out".
        EXPECT_TRUE(path == target || path.rfind(target + "/", 0) == 0) << path;
        if (entry.is_regular_file() && path.find("/html_parts/") != std::string::npos)
            bodies.insert(test::readFileBytes(path));
    }
    // The set holds contents, and the seven bodies all differ. If one part overwrote another of
    // the same name, fewer would be left.
    EXPECT_EQ(bodies.size(), 7u);
    // Every src of the HTML names a written file.
    const std::string html = test::readFileBytes(target + "/index.html");
    const std::regex src("src=\"([^\"]+)\"");
    // Counted so that the loop cannot pass because the pattern matched nothing.
    int seen = 0;
    for (std::sregex_iterator it(html.begin(), html.end(), src), end; it != end; ++it, ++seen)
        EXPECT_TRUE(std::filesystem::is_regular_file(target + "/" + (*it)[1].str())) << (*it)[1];
    EXPECT_EQ(seen, 7);
    // Names that escape or are not names are refused before anything is written.
    for (const char *bad : {"../escape.html", "/tmp/abs.html"})
        EXPECT_FALSE(engine.unpackMhtText(text, target.c_str(), bad, "html_parts", &log)) << bad;
    EXPECT_FALSE(engine.unpackMhtText(text, target.c_str(), "i.html", "../parts", &log));
    // Seen from `target`, ../escape.html is this path in the root.
    EXPECT_FALSE(std::filesystem::exists(root.file("escape.html")));
}

// The unpacked page refers to its parts by relative paths, so it must not keep a <base> URL
// that would send them to the web server; same-named parts keep their own files. Both kinds of
// document: the general steps and those of Internet Explorer's form.
TEST(Mhtml, UnpackedPagesOpenFromDiskWithEveryPart) {
    for (bool ie : {false, true}) {
        SCOPED_TRACE(ie ? "Internet Explorer" : "general");
        // A reference to the image of `dir` (or to the frame) as each kind writes it.
        auto ref = [ie](const std::string &dir) {
            return ie ? "http://h/d/" + dir + (dir == "f" ? "/frame.html" : "/x.gif")
                      : "cid:" + dir;
        };
        auto part = [ie](const std::string &dir, const char *type, const std::string &body) {
            return "--B\r\nContent-Type: " + std::string(type) + "\r\n" +
                   (ie ? "" : "Content-ID: <" + dir + ">\r\n") + "Content-Location: http://h/d/" +
                   dir + (dir == "f" ? "/frame.html" : "/x.gif") + "\r\n\r\n" + body + "\r\n";
        };
        std::string m = "MIME-Version: 1.0\r\n";
        if (ie)
            m += "From: <Saved by Microsoft Internet Explorer 5>\r\n";
        // Two base tags, one in upper case with double quotes and a target, one in lower case with
        // single quotes. The URLs of both must go, but target="_top" must stay.
        m += "Content-Type: multipart/related; boundary=\"B\"\r\n\r\n--B\r\n"
             "Content-Type: text/html\r\n\r\n<html><head><BASE href=\"http://h/d/\" "
             "target=\"_top\"><base href='http://h/'></head><body><img src=\"" +
             ref("a") + "\"><img src=\"" + ref("b") + "\"><iframe src=\"" + ref("f") +
             "\"></iframe></body></html>\r\n";
        m += part("a", "image/gif", "body-a") + part("b", "image/gif", "body-b");
        // The frame shows image b, as the outer page does, so the same image is reached from two
        // pages.
        m += part("f", "text/html",
                  "<html><head><base href=\"http://h/d/f/\"></head><body><img src=\"" + ref("b") +
                      "\"></body></html>");
        m += "--B--\r\n";
        test::TempDir root;
        Mhtml engine;
        Logger log;
        ASSERT_TRUE(engine.unpackMhtText(StringBuffer(m.c_str()), root.path().c_str(), "index.html",
                                         "html_parts", &log));
        const std::string html = test::readFileBytes(root.file("index.html"));
        EXPECT_EQ(html.find("http://h/"), std::string::npos) << html;
        EXPECT_NE(html.find("target=\"_top\""), std::string::npos) << html;
        const std::regex src("<img src=\"([^\"]+)\"");
        std::vector<std::string> bodies;
        // The files are read through the paths in the page, so these contents in this order mean
        // that each img leads to its own part. The iframe does not match the pattern and is
        // followed separately.
        for (std::sregex_iterator it(html.begin(), html.end(), src), end; it != end; ++it)
            bodies.push_back(test::readFileBytes(root.file((*it)[1].str())));
        EXPECT_EQ(bodies, (std::vector<std::string>{"body-a", "body-b"})) << html;
        // The frame's image is named relative to the frame, which lies among the parts.
        std::smatch frame;
        ASSERT_TRUE(std::regex_search(html, frame, std::regex("<iframe src=\"([^\"]+)\"")));
        const std::string framePath = root.file(frame[1].str());
        const std::string frameHtml = test::readFileBytes(framePath);
        std::smatch image;
        ASSERT_TRUE(std::regex_search(frameHtml, image, src)) << frameHtml;
        EXPECT_EQ(frameHtml.find("http://h/"), std::string::npos) << frameHtml;
        // The image path is joined to the directory of the frame file, not to the root, because a
        // browser resolves it that way.
        EXPECT_EQ(test::readFileBytes(std::filesystem::path(framePath).parent_path().string() +
                                      "/" + image[1].str()),
                  "body-b")
            << frameHtml;
    }
}

// Each job runs once alone to get the expected value, then twenty times in its own thread beside
// the other job. Every call makes its own engine, so a differing result would point to state
// shared between engines.
TEST(Mhtml, FilePagesAndUnpacksRunSideBySide) {
    test::TempDir dir;
    test::writeFileBytes(dir.file("a.gif"), kGif);
    test::writeFileBytes(dir.file("page.html"), "<html><body><img src=\"a.gif\"></body></html>");
    auto archive = [&]() {
        Mhtml engine;
        StringBuffer mime;
        engine.mimeFromFile(dir.file("page.html").c_str(), "", mime, nullptr);
        return parse(mime).byLocation.count("a.gif");
    };
    auto unpack = [&](int i) {
        Mhtml engine;
        StringBuffer text(hostileMht().c_str());
        // A directory for each run, u0 for the one alone and u1 to u20 in the thread, so that no
        // run counts the files of another.
        const std::string out = dir.file("u" + std::to_string(i));
        engine.unpackMhtText(text, out.c_str(), "index.html", "parts", nullptr);
        return std::distance(std::filesystem::directory_iterator(out + "/parts"),
                             std::filesystem::directory_iterator());
    };
    const size_t alone = archive();
    const long alonePartCount = unpack(0);
    ASSERT_EQ(alone, 1u);
    ASSERT_EQ(alonePartCount, 7);
    // Sized beforehand, with one vector for each thread, so the threads write to separate elements
    // without a lock. The values are read after both joins.
    std::vector<size_t> archived(20);
    std::vector<long> unpacked(20);
    std::thread a([&] {
        for (auto &r : archived)
            r = archive();
    });
    std::thread b([&] {
        for (size_t i = 0; i < unpacked.size(); ++i)
            unpacked[i] = unpack(static_cast<int>(i) + 1);
    });
    a.join();
    b.join();
    for (size_t r : archived)
        EXPECT_EQ(r, alone);
    for (long r : unpacked)
        EXPECT_EQ(r, alonePartCount);
}
